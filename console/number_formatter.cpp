/*
 * Turns a magnitude and a separate sign flag into padded text, working wholly inside the caller's
 * buffer.
 */
#include "console/number_formatter.h"

namespace {

void reverse(char* first, char* last) {
    for (; first < last; ++first, --last) {
        const char held = *first;
        *first = *last;
        *last = held;
    }
}

}  // namespace

// The digits come lowest first, so the field is built backwards and then turned round.
int32_t format_number(char* buffer, uint32_t value, uint32_t number_base, uint32_t is_negative,
                      int32_t field_width, uint32_t left_justify, uint32_t fill_char,
                      uint32_t upper_case_digits) {
    const char ten = upper_case_digits ? 'A' : 'a';
    int32_t length = 0;
    // The test comes last, so that 0 still yields one digit.
    do {
        const auto digit = static_cast<int>(value % number_base);
        buffer[length++] = static_cast<char>(digit + (digit < 10 ? '0' : ten - 10));
        value /= number_base;
    } while (value != 0);

    const int32_t digit_count = length;
    if (is_negative) {
        buffer[length++] = '-';
    }
    const int32_t number_length = length;

    const char fill = left_justify ? ' ' : static_cast<char>(fill_char);
    while (length < field_width) {
        buffer[length++] = fill;
    }
    // For -42 in a width of 5 the buffer holds "24-00" here and becomes "2400-", which reverses to
    // "-0042". Without any fill both stores hit the same cell, and the minus, written last, stays.
    if (is_negative && fill == '0') {  // the sign goes before the zeros
        buffer[digit_count] = '0';
        buffer[length - 1] = '-';
    }
    // When left-justified, only the digits and sign are turned, so the fill stays behind them.
    reverse(buffer, buffer + (left_justify ? number_length : length) - 1);
    return length;
}
