// Turns a number into the text of a field.
#pragma once

#include <stdint.h>

// Writes the magnitude `value` in base 2, 8, 10 or 16, filled up to `field_width`, and returns the
// field's length; no NUL follows. `buffer` must hold `field_width` bytes, and at least 33. A flag
// is set by any value but 0. For -42 in a width of 5:
//
//   "-42  "   with `left_justify`, whatever `fill_char` is
//   "-0042"   with `fill_char` '0'
//   "**-42"   with any other, here '*'
[[nodiscard]] int32_t format_number(char* buffer, uint32_t value, uint32_t number_base,
                                    uint32_t is_negative, int32_t field_width,
                                    uint32_t left_justify, uint32_t fill_char,
                                    uint32_t upper_case_digits);
