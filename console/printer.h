// The formatted printer, the loader's one way of writing text.
//
// A conversion is  % [l] [-] [0] [width] [.precision] character,  in just that order; the l and the
// precision change nothing. Each of these characters takes one argument word:
//
//   b  binary      o O  octal      d D  signed decimal      u U  unsigned decimal
//   x X  hexadecimal, in lower or upper case      c  character      s  text
//
// Any other character is printed as itself. A literal run or a field longer than FIELD_BUFFER_SIZE
// is fatal: the printer says so and stops the processor.
#pragma once

#include <stdarg.h>
#include <stdint.h>

constexpr uint32_t FIELD_BUFFER_SIZE = 256;

extern "C" {

void print_formatted(const char* format, ...);

// On MIPS32 a va_list is just the address of the first of the consecutive argument words.
void lp_Print(const char* format, va_list arguments);
}
