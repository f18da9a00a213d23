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
    do {
        const auto digit = static_cast<int>(value % number_base);
        buffer[length++] = static_cast<char>(digit + (digit < 10 ? '0' : ten - 10));
        value /= number_base;
    } while (value != 0);

    const auto fill = static_cast<char>(fill_char);
    const int32_t right_justified_width = left_justify ? 0 : field_width;
    if (is_negative) {
        while (fill == '0' && length + 1 < right_justified_width) {
            buffer[length++] = '0';
        }
        buffer[length++] = '-';
    }
    while (length < right_justified_width) {
        buffer[length++] = fill;
    }
    reverse(buffer, buffer + length - 1);

    while (length < field_width) {
        buffer[length++] = ' ';
    }
    return length;
}
