/*
 * Feeds a run to the UART byte by byte, waiting for each to be taken; a length of zero or less
 * sends nothing.
 */
#include "console/console.h"

#include "console/uart.h"

void console_write(uint32_t /*context*/, const char* bytes, int32_t length) {
    if (length == 1 && bytes[0] == '\0') {
        return;
    }
    for (; length > 0; --length) {
        const auto byte = static_cast<int8_t>(*bytes++);  // reaches the register sign-extended
        uart_write_byte(static_cast<uint32_t>(byte));
        if (byte == '\n') {
            uart_write_byte('\r');
        }
    }
}
