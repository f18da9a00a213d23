#include "console/printer.h"

#include "boot/processor.h"
#include "console/console.h"
#include "console/number_formatter.h"

namespace {

struct Conversion {
    bool left_justify;
    char fill_char;
    int32_t field_width;  // negative if its digits overflowed
    char character;       // NUL if the format ended first
};

// A negative length counts as too long.
void require_fit(int32_t length) {
    if (static_cast<uint32_t>(length) > FIELD_BUFFER_SIZE) {
        static constexpr char MESSAGE[] = "fatal error in lp_Print!";
        console_write(0, MESSAGE, sizeof MESSAGE - 1);
        spin_forever();
    }
}

int32_t length_until(const char* text, char stop) {
    int32_t length = 0;
    while (text[length] != '\0' && text[length] != stop) {
        ++length;
    }
    return length;
}

bool skip(const char*& format, char expected) {
    const bool found = *format == expected;
    format += found;
    return found;
}

// Unsigned, so that too many digits wrap: after a signed overflow no test of the result would hold.
uint32_t parse_digits(const char*& format) {
    uint32_t number = 0;
    for (; *format >= '0' && *format <= '9'; ++format) {
        number = number * 10 + static_cast<uint32_t>(*format - '0');
    }
    return number;
}

// Starts after the '%', and leaves `format` at the conversion character.
Conversion parse_conversion(const char*& format) {
    skip(format, 'l');
    const bool left_justify = skip(format, '-');
    const char fill_char = skip(format, '0') ? '0' : ' ';
    const auto field_width = static_cast<int32_t>(parse_digits(format));
    if (skip(format, '.')) {
        parse_digits(format);
    }
    return {left_justify, fill_char, field_width, *format};
}

// 0 if the character is no numeric conversion.
uint32_t number_base_of(char character) {
    switch (character) {
    case 'b':
        return 2;
    case 'o':
    case 'O':
        return 8;
    case 'd':
    case 'D':
    case 'u':
    case 'U':
        return 10;
    case 'x':
    case 'X':
        return 16;
    default:
        return 0;
    }
}

int32_t format_word(char* field_buffer, uint32_t word, uint32_t number_base,
                    const Conversion& conversion) {
    if (conversion.field_width > 0) {
        require_fit(conversion.field_width);
    }
    const bool is_signed = conversion.character == 'd' || conversion.character == 'D';
    const bool is_negative = is_signed && static_cast<int32_t>(word) < 0;
    return format_number(field_buffer, is_negative ? 0 - word : word, number_base, is_negative,
                         conversion.field_width, conversion.left_justify,
                         static_cast<uint32_t>(conversion.fill_char), conversion.character == 'X');
}

int32_t justify(char* field_buffer, const char* text, int32_t length, int32_t field_width,
                bool left_justify) {
    const int32_t total = field_width > length ? field_width : length;
    require_fit(total);
    const int32_t start = left_justify ? 0 : total - length;
    for (int32_t i = 0; i < total; ++i) {
        field_buffer[i] = i >= start && i - start < length ? text[i - start] : ' ';
    }
    return total;
}

int32_t format_char(char* field_buffer, char character, const Conversion& conversion) {
    require_fit(conversion.field_width);
    return justify(field_buffer, &character, 1, conversion.field_width, conversion.left_justify);
}

int32_t format_text(char* field_buffer, const char* text, const Conversion& conversion) {
    return justify(field_buffer, text, length_until(text, '\0'), conversion.field_width,
                   conversion.left_justify);
}

}  // namespace

void lp_Print(const char* format, va_list arguments) {
    char field_buffer[FIELD_BUFFER_SIZE];
    for (;;) {
        const int32_t run_length = length_until(format, '%');
        require_fit(run_length);
        console_write(0, format, run_length);
        format += run_length;
        if (*format == '\0') {
            break;
        }

        const Conversion conversion = parse_conversion(++format);
        if (conversion.character == '\0') {
            break;
        }
        ++format;

        int32_t length = 1;
        if (const uint32_t number_base = number_base_of(conversion.character); number_base != 0) {
            length =
                format_word(field_buffer, va_arg(arguments, uint32_t), number_base, conversion);
        } else if (conversion.character == 'c') {
            length =
                format_char(field_buffer, static_cast<char>(va_arg(arguments, int)), conversion);
        } else if (conversion.character == 's') {
            length = format_text(field_buffer, va_arg(arguments, const char*), conversion);
        } else {
            field_buffer[0] = conversion.character;
        }
        console_write(0, field_buffer, length);
    }
    console_write(0, format, 1);  // the format's own NUL closes the message
}

void print_formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    lp_Print(format, arguments);
    va_end(arguments);
}
