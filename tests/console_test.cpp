#include "console/console.h"

#include <gtest/gtest.h>

#include <climits>

#include "boot/processor.h"
#include "console/number_formatter.h"
#include "console/printer.h"
#include "emulator/strict_uart.h"

using namespace std::string_literals;

namespace {

StrictUart uart;

struct Spinning {};

// What reaches the line, and "<spin>" if the processor is stopped.
template <typename... Arguments>
std::string printed(const std::string& format, Arguments... arguments) {
    uart = {};
    std::string ending;
    try {
        print_formatted(format.c_str(), arguments...);
    } catch (const Spinning&) {
        ending = "<spin>";
    }
    uart.require_drained();
    return uart.text() + ending;
}

struct Case {
    std::string actual;
    std::string expected;
};

void check(std::initializer_list<Case> cases) {
    for (const Case& row : cases) {
        EXPECT_EQ(row.actual, row.expected);
    }
}

std::string times(size_t count, char character) {
    return std::string(count, character);
}

constexpr char FATAL[] = "fatal error in lp_Print!<spin>";

TEST(Console, SendsRunsWordForWord) {
    const struct {
        const char* bytes;
        int32_t length;
        std::vector<uint32_t> words;
    } cases[] = {
        {"AB", 1, {'A'}},
        {"a\nb\n", 4, {'a', '\n', '\r', 'b', '\n', '\r'}},
        {"\r\n\r", 3, {'\r', '\n', '\r', '\r'}},
        {"\x7F\x80\xFF", 3, {0x7F, 0xFFFFFF80, 0xFFFFFFFF}},
        {"\0", 1, {}},
        {"\0\0", 2, {0, 0}},
        {nullptr, 0, {}},
        {nullptr, -1, {}},
        {nullptr, INT_MIN, {}},
    };
    for (const auto& [bytes, length, words] : cases) {
        uart = {};
        console_write(0xC0FFEE, bytes, length);
        uart.require_drained();
        EXPECT_EQ(uart.words(), words);
    }
}

// The printer's tests cover the rest; these are arguments that it never passes.
TEST(NumberFormatter, TakesAnyFillAndFlagsAndWritesOnlyTheField) {
    const auto field = [](auto... arguments) {
        std::string buffer = times(8, '#');
        const int32_t length = format_number(buffer.data(), arguments...);
        return buffer.insert(static_cast<size_t>(length), "|");
    };
    check({
        {field(42U, 10U, 1U, 5, 0U, 0x2AU, 0U), "**-42|###"},
        {field(42U, 10U, 1U, 5, 0U, 0x12345630U, 0U), "-0042|###"},
        {field(42U, 10U, 1U, INT_MIN, 0U, 0x30U, 0U), "-42|#####"},
        {field(0U, 10U, 1U, 0, 0U, 0x20U, 0U), "-0|######"},
        {field(0xABU, 16U, 0x100U, 5, 0x200U, 0x2AU, 0x400U), "-AB  |###"},
    });
}

TEST(Printer, Conversions) {
    check({
        {printed("%b %b", 5, ~0U), "101 " + times(32, '1')},
        {printed("%o %O", 8, ~0U), "10 37777777777"},
        {printed("%d %D %d %d", -42, -7, 0, INT_MAX), "-42 -7 0 2147483647"},
        {printed("%d", INT_MIN), "-2147483648"},
        {printed("%u %U", ~0U, 0x80000000), "4294967295 2147483648"},
        {printed("%x %X", 0xFEDCBA90, 0xFEDCBA90), "fedcba90 FEDCBA90"},
        {printed("%c%c", 'A', 0x1242), "AB"},
        {printed("[%s] [%s] [%s]", "a%db", "", "a\nb"), "[a%db] [] [a\n\rb]"},
        {printed("[%c] [%1c] [%2c] [%-2c]", 0, 0, 0, 0), "[] [] [ \0] [\0 ]"s},
        {printed("%% %5% %300% %i %B %C %S %p %\xE4 %d", 5), "% % % i B C S p \xE4 5"},
        {printed(""), ""},
    });
}

TEST(Printer, FlagsAndWidths) {
    check({
        {printed("[%5d] [%-5d] [%05d] [%-05d]", 42, 42, 42, 42), "[   42] [42   ] [00042] [42   ]"},
        {printed("[%5d] [%05d] [%-05d]", -42, -42, -42), "[  -42] [-0042] [-42  ]"},
        {printed("[%04d] [%03d] [%02d]", -42, -42, -42), "[-042] [-42] [-42]"},
        {printed("[%08x] [%010b] [%00005d]", 0xBEEF, 5, 3), "[0000beef] [0000000101] [00003]"},
        {printed("[%3c] [%-3c] [%03c] [%0c]", 'B', 'C', 'D', 'E'), "[  B] [C  ] [  D] [E]"},
        {printed("[%4s] [%-4s] [%04s] [%1s]", "ab", "ab", "ab", "ab"), "[  ab] [ab  ] [  ab] [ab]"},
        {printed("[%.1s] [%.300d] [%5.2d] [%.d]", "abc", 12, 7, 7), "[abc] [12] [    7] [7]"},
        {printed("%ld %l-3d|", -3, 7), "-3 7  |"},
        {printed("%0-5d %--5d %-l5d %08lx %lld %*d %+d %d", 7), "-5d -5d l5d lx ld *d +d 7"},
        {printed("a%") + printed("b%-0") + printed("c%5") + printed("d%l") + printed("e%."),
         "abcde"},
    });
}

TEST(Printer, PassesUpTo256CharactersAndStopsAt257) {
    check({
        {printed(times(256, 'a') + "%%" + times(256, 'b')),
         times(256, 'a') + "%" + times(256, 'b')},
        {printed(times(257, 'a')), FATAL},
        {printed("AB%d" + times(257, 'a') + "%d", 5, 6), "AB5"s + FATAL},
        {printed("%0256d", -1), "-" + times(254, '0') + "1"},
        {printed("%-256x", 1), "1" + times(255, ' ')},
        {printed("X%257dY", 3), "X"s + FATAL},
        {printed("%256c", 'A'), times(255, ' ') + "A"},
        {printed("%-257c", 'A'), FATAL},
        {printed("%s", times(256, 't').c_str()), times(256, 't')},
        {printed("%s", times(257, 't').c_str()), FATAL},
        {printed("%256s", "abc"), times(253, ' ') + "abc"},
        {printed("%257s", "abc"), FATAL},
    });
}

TEST(Printer, WidthsThatWrap) {
    check({
        {printed("%2147483647d", 1), FATAL},
        {printed("%2147483648c", 'A'), FATAL},
        {printed("%-4294967295c", 'A'), FATAL},
        {printed("[%02147483648d] [%4294967295s]", -1, "abc"), "[-1] [abc]"},
        {printed("[%4294967299c]", 'A'), "[  A]"},
    });
}

}  // namespace

uint32_t read_device_register(uint32_t address) {
    return uart.read(address - 0xB8020000);
}

void write_device_register(uint32_t address, uint32_t value) {
    uart.write(address - 0xB8020000, value);
}

void spin_forever() {
    throw Spinning();
}
