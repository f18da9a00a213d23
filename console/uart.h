// The SoC's 16550-compatible UART, used as the board's boot loader set it up.
#pragma once

#include <stdint.h>

// Sends the low 8 bits of `character`, and waits, without a time-out, until the UART has taken it.
void uart_write_byte(uint32_t character);
