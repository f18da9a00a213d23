/*
 * Walks a printf-like format and sends it to the console in pieces: a literal run goes out
 * straight from the format, while a converted field is first built in one stack buffer. lp_Print
 * parses each conversion, takes its argument word, and lets format_word, format_char or
 * format_text fill the buffer and return the length to send. Literal runs and field widths pass
 * through require_fit, which halts the processor instead of returning when they are too long.
 */
#include "console/printer.h"

#include "boot/processor.h"
#include "console/console.h"
#include "console/number_formatter.h"

namespace {

struct Conversion {
    bool left_justify = false;
    uint32_t fill_char = ' ';
    int32_t field_width = 0;  // may be negative, if its digits overflowed
};

// A negative length counts as too long.
void require_fit(int32_t length) {
    // As unsigned, -1 becomes 4294967295 and fails the same test as 257, while 256 still passes.
    if (static_cast<uint32_t>(length) > FIELD_BUFFER_SIZE) {
        // Written straight to the console, because going through lp_Print would enter the printer
        // again from within itself.
        console_write(0, "fatal error in lp_Print!", 24);
        spin_forever();
    }
}

int32_t length_until(const char* text, char stop) {
    const char* end = text;
    while (*end != '\0' && *end != stop) {
        ++end;
    }
    return static_cast<int32_t>(end - text);
}

// Unsigned, so that too many digits wrap: after a signed overflow no test of the result would hold.
uint32_t parse_digits(const char*& format) {
    uint32_t number = 0;
    // One unsigned comparison finds the digits, since a character below '0' wraps to a huge value.
    // Without any digits the result is 0 and `format` stays where it was.
    for (uint32_t digit = 0; (digit = static_cast<uint32_t>(*format - '0')) < 10; ++format) {
        number = number * 10 + digit;
    }
    return number;
}

// Starts after the '%', and leaves `format` at the conversion character.
Conversion parse_conversion(const char*& format) {
    Conversion conversion;
    if (*format == 'l') {
        ++format;
    }
    if (*format == '-') {
        conversion.left_justify = true;
        ++format;
    }
    if (*format == '0') {
        conversion.fill_char = '0';  // left in place, to be read as a leading zero of the width
    }
    conversion.field_width = static_cast<int32_t>(parse_digits(format));
    if (*format == '.') {
        // Parsed only to step over the digits; the value is dropped.
        parse_digits(++format);
    }
    return conversion;
}

constexpr int lower_case(char letter) {
    return letter | 0x20;
}

// 0 if the character is no numeric conversion.
uint32_t number_base_of(char character) {
    const int letter = lower_case(character);
    if (letter == 'd' || letter == 'u') {
        return 10;
    }
    if (letter == 'x') {
        return 16;
    }
    if (letter == 'o') {
        return 8;
    }
    // Compared without folding the case, so 'B' is no conversion and is printed as itself.
    return character == 'b' ? 2 : 0;
}

int32_t format_word(char* field_buffer, uint32_t word, char character, uint32_t number_base,
                    const Conversion& conversion) {
    // A width of zero or less adds no fill in format_number, so the longest result is then 32
    // binary digits, which fit.
    if (conversion.field_width > 0) {
        require_fit(conversion.field_width);
    }
    const bool is_negative = lower_case(character) == 'd' && static_cast<int32_t>(word) < 0;
    // The subtraction is unsigned, so the lowest value works too: 0x80000000 stays 0x80000000 and
    // prints as -2147483648.
    return format_number(field_buffer, is_negative ? 0 - word : word, number_base, is_negative,
                         conversion.field_width, conversion.left_justify, conversion.fill_char,
                         character == 'X');
}

int32_t justify(char* field_buffer, const char* text, int32_t length,
                const Conversion& conversion) {
    const int32_t total = conversion.field_width > length ? conversion.field_width : length;
    require_fit(total);
    const int32_t start = conversion.left_justify ? 0 : total - length;
    for (int32_t i = 0; i != total; ++i) {
        // One comparison covers both sides of the text. With width 5 and length 2, start is 3; i =
        // 0 gives -3, which is huge as unsigned and so yields a space, as does any i past the
        // text.
        const bool in_text = static_cast<uint32_t>(i - start) < static_cast<uint32_t>(length);
        field_buffer[i] = in_text ? text[i - start] : ' ';
    }
    return total;
}

int32_t format_char(char* field_buffer, char character, const Conversion& conversion) {
    // Halts on a negative width, which justify by itself would replace with the length 1.
    require_fit(conversion.field_width);
    return justify(field_buffer, &character, 1, conversion);
}

int32_t format_text(char* field_buffer, const char* text, const Conversion& conversion) {
    return justify(field_buffer, text, length_until(text, '\0'), conversion);
}

}  // namespace

// Both stay real functions under link-time optimisation, for a debugger to stop in or to call.
[[gnu::used, gnu::noinline]] void lp_Print(const char* format, va_list arguments) {
    char field_buffer[FIELD_BUFFER_SIZE];
    for (;;) {
        const int32_t run_length = length_until(format, '%');
        // Checked although a literal run never enters the buffer, so literal text between
        // conversions is limited to 256 characters as well.
        require_fit(run_length);
        console_write(0, format, run_length);
        format += run_length;
        if (*format == '\0') {
            break;
        }

        const Conversion conversion = parse_conversion(++format);
        const char character = *format;
        // The format ended inside a conversion. Leaving before the increment below keeps `format`
        // on the NUL instead of stepping past it.
        if (character == '\0') {
            break;
        }
        ++format;

        int32_t length = 1;
        if (character == 'c') {
            length =
                format_char(field_buffer, static_cast<char>(va_arg(arguments, int)), conversion);
        } else if (character == 's') {
            length = format_text(field_buffer, va_arg(arguments, const char*), conversion);
        } else if (const uint32_t base = number_base_of(character); base != 0) {
            length =
                format_word(field_buffer, va_arg(arguments, uint32_t), character, base, conversion);
        } else {
            // Also the way to print a percent sign: in "%%" the second one arrives here.
            field_buffer[0] = character;
        }
        console_write(0, field_buffer, length);
    }
    console_write(0, format, 1);  // the format's own NUL closes the message
}

[[gnu::used, gnu::noinline]] void print_formatted(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    lp_Print(format, arguments);
    va_end(arguments);
}
