#include "console/uart.h"

#include "boot/memory_map.h"
#include "boot/processor.h"

namespace {

constexpr uint32_t UART_REGISTER_STRIDE = 4;
constexpr uint32_t UART_THR_OFFSET = 0 * UART_REGISTER_STRIDE;  // transmit holding register
constexpr uint32_t UART_LSR_OFFSET = 5 * UART_REGISTER_STRIDE;  // line status register
constexpr uint32_t UART_THR_EMPTY_BIT = 0x20;

void wait_until_empty() {
    constexpr uint32_t LINE_STATUS = CONSOLE_UART_ADDRESS + UART_LSR_OFFSET;
    while ((read_device_register(LINE_STATUS) & UART_THR_EMPTY_BIT) == 0) {
    }
}

}  // namespace

// One copy is smaller than the two that inlining would make.
[[gnu::noinline]] void uart_write_byte(uint32_t character) {
    wait_until_empty();
    write_device_register(CONSOLE_UART_ADDRESS + UART_THR_OFFSET, character);
    wait_until_empty();
}
