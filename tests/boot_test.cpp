// Boots the real MIPS image on the emulated board.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/board.h"
#include "tests/builds.h"
#include "tests/streams.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using Events = std::vector<ControlEvent>;
using enum ControlEvent::Kind;

constexpr uint32_t RAM = 0x80000000;

enum Cp0 : uint32_t {
    Count = 9,
    Compare = 11,
    Status = 12,
    Cause = 13,
    Config = 16,
    WatchLo = 18,
    WatchHi = 19,
};

#define BANNER "\n\r\n\rHaldrun kernel loader for AR7XXX/AR9XXX\n\rLZMA boot stage\n\r"
constexpr char KERNEL_STARTED[] =
    BANNER "Decompressing kernel... done!\n\rStarting kernel at 80060000...\n\r\n\r";
constexpr char HEADER_REJECTED[] =
    BANNER "Incorrect LZMA stream properties!\n\r\n\rSystem halted!\n\r";
constexpr char DECODING_FAILED[] =
    BANNER "Decompressing kernel... failed, data error!\n\r\n\rSystem halted!\n\r";

BootReport boot(Board& board, const Image& image, const Bytes& kernel,
                const BootOptions& options = {}) {
    board.load(image);
    return board.boot(image.address, kernel, options);
}

BootReport boot(const Image& image, const Bytes& kernel, const BootOptions& options = {}) {
    Board board;
    return boot(board, image, kernel, options);
}

void expect_ending(const BootReport& report, std::string_view transcript) {
    EXPECT_EQ(report.fault, "");
    EXPECT_EQ(report.console, transcript);
    EXPECT_EQ(report.hand_over.has_value(), transcript == KERNEL_STARTED);
}

std::vector<uint32_t> state_words(const Board& board, const Build& build) {
    std::vector<uint32_t> words;
    for (uint32_t offset = 0; offset < 32; offset += 4) {
        words.push_back(board.read_word(build.symbols.at("LOADER_STATE_ADDRESS") + offset));
    }
    return words;
}

Events flush_of(uint32_t first_line, uint32_t line_count) {
    Events events;
    for (uint32_t i = 0; i < line_count; ++i) {
        events.push_back({Cache, 0x15, first_line + 32 * i});
        events.push_back({Cache, 0x10, first_line + 32 * i});
    }
    return events;
}

bool is_cache_work(const ControlEvent& event) {
    return event.kind == Cache || event.kind == Sync;
}

Events cache_work(const BootReport& report) {
    Events events;
    std::ranges::copy_if(report.events, std::back_inserter(events), is_cache_work);
    return events;
}

Bytes machine_code(std::initializer_list<uint32_t> instructions) {
    Bytes bytes;
    for (const uint32_t instruction : instructions) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            bytes.push_back(static_cast<uint8_t>(instruction >> shift));
        }
    }
    return bytes;
}

// Replaces the image's nth CACHE instruction with a no-operation.
Image without_cache_instruction(Image image, int nth) {
    size_t offset = 0;
    while (image.bytes.at(offset) >> 2 != 0x2F || nth-- > 0) {
        offset += 4;
    }
    std::fill_n(&image.bytes[offset], 4, 0);
    return image;
}

class Boot : public testing::Test {
protected:
    const Bytes kernel = sample_data(100'001);
    const Build build{make_with_kernel(kernel)};
    const uint32_t payload_start = build.symbols.at("PAYLOAD_START");
    const uint32_t state_address = build.symbols.at("LOADER_STATE_ADDRESS");
    const uint32_t stack_top = state_address + 32 + 0x2000;
    const uint32_t copy_bytes = state_address - LINK;
};

TEST_F(Boot, HandsOverWithTheArgumentsTheStackAndTheState) {
    for (const Arguments arguments : {Arguments{1, 0x80000002, 3, 4}, {0, ~0U, ~0U, 0}}) {
        Board board;
        const BootReport report = boot(board, build.image, kernel, {.arguments = arguments});
        expect_ending(report, KERNEL_STARTED);
        EXPECT_EQ(report.hand_over.value().arguments, arguments);
        EXPECT_EQ(report.hand_over.value().stack_pointer, stack_top - 16);
        EXPECT_THAT(state_words(board, build),
                    ElementsAre(size_of_file(product_path("payload.lzma")) - 13, payload_start + 13,
                                1, 2, 2, stack_top, kernel.size(), KERNEL));
    }
}

TEST_F(Boot, StartupEntersTheBootSequenceWithAStackAndAClearedState) {
    Bytes stopped = build.image.bytes;
    const Bytes branch_to_self = {0x10, 0x00, 0xFF, 0xFF, 0, 0, 0, 0};
    std::ranges::copy(branch_to_self, &stopped[build.symbols.at("boot_sequence") - LINK]);
    for (const uint32_t address : {KERNEL, LINK}) {
        Board board;
        expect_ending(boot(board, {address, stopped}, kernel), "");
        EXPECT_EQ(board.read_register(29), stack_top - 16);
        EXPECT_EQ(state_words(board, build), std::vector<uint32_t>(8));
    }
}

TEST_F(Boot, StaysWithinItsBudgetsForSizeAndSpeed) {
    EXPECT_LE(payload_start - LINK, 5644U);
    // This kernel takes about 63 instructions per byte.
    EXPECT_LE(boot(build.image, kernel).hand_over.value().instructions, 69 * kernel.size());
}

TEST_F(Boot, SetsUpCoprocessor0InOrderAndLeavesItSo) {
    Board board;
    board.write_cp0(Status, 0x0040FF1F);
    board.write_cp0(Cause, 0x00800000);
    board.write_cp0(WatchLo, 0x12345678);
    board.write_cp0(Config, (board.read_cp0(Config) & ~7U) | 4);
    const uint32_t config = (board.read_cp0(Config) & ~7U) | 3;

    BootReport report = boot(board, build.image, kernel);

    expect_ending(report, KERNEL_STARTED);
    std::erase_if(report.events, is_cache_work);
    const Events expected = {
        {WriteCp0, WatchLo, 0},
        {WriteCp0, WatchHi, 0},
        {WriteCp0, Cause, 0},
        {ReadCp0, Status},
        {WriteCp0, Status, 0x1040FF00},
        {Ehb},
        {ReadCp0, Config},
        {WriteCp0, Config, config},
        {WriteCp0, Count, 0},
        {WriteCp0, Compare, 0},
        {Ehb},
    };
    EXPECT_EQ(report.events, expected);
    EXPECT_EQ(board.read_cp0(Status), 0x1040FF00U);
    EXPECT_EQ(board.read_cp0(Config), config);
    EXPECT_EQ(board.read_cp0(Cause), 0U);
    EXPECT_EQ(board.read_cp0(WatchLo), 0U);
}

TEST_F(Boot, ChangesNoMemoryButItsOwnAndUnder1KiBOfStack) {
    Board board;
    board.load(build.image);
    Bytes expected = board.read(RAM, 32 << 20);
    std::copy_n(&expected[KERNEL - RAM], copy_bytes, &expected[LINK - RAM]);

    expect_ending(board.boot(KERNEL, kernel), KERNEL_STARTED);

    const std::pair<uint32_t, size_t> own[] = {{KERNEL, kernel.size()},
                                               {state_address, 32},
                                               {stack_top - 1000, 1000},
                                               {stack_top, 31'960}};
    for (const auto& [address, size] : own) {
        std::ranges::copy(board.read(address, size), &expected[address - RAM]);
    }
    EXPECT_TRUE(board.read(RAM, expected.size()) == expected);
}

TEST_F(Boot, CopiesAndFlushesItselfUnlessAtTheLinkAddress) {
    for (const uint32_t address : {KERNEL, LINK, LINK - copy_bytes, state_address}) {
        SCOPED_TRACE(address);
        const BootReport report = boot({address, build.image.bytes}, kernel);
        expect_ending(report, KERNEL_STARTED);

        Events expected;
        if (address != LINK) {
            expected = flush_of(LINK, copy_bytes / 32);
            expected.push_back({Sync});
        }
        std::ranges::copy(flush_of(KERNEL, 3126), std::back_inserter(expected));
        EXPECT_TRUE(cache_work(report) == expected);
    }
}

TEST_F(Boot, SpinsUntouchedWhereTheCopyWouldOverlap) {
    for (const uint32_t address : {LINK - copy_bytes + 4, LINK - 4, LINK + 4, state_address - 4}) {
        SCOPED_TRACE(address);
        Board board;
        board.load({address, build.image.bytes});
        const Bytes before = board.read(RAM, 32 << 20);
        expect_ending(board.boot(address, kernel), "");
        EXPECT_TRUE(board.read(RAM, before.size()) == before);
    }
}

// The loader's own messages use only %x, so this is the one place that runs the others on MIPS.
TEST_F(Boot, TheImageHoldsTheWholePrinter) {
    const Bytes caller = machine_code({
        0x3C1D8010,                                                            // lui sp, 0x8010
        0x0C000000 | (build.symbols.at("print_formatted") >> 2 & 0x03FFFFFF),  // jal
        0,                                                                     // nop
        0x1000FFFF,                                                            // b .
        0,                                                                     // nop
    });
    const auto printed = [&](const std::string& format, uint32_t a1, uint32_t a2, uint32_t a3) {
        Board board;
        board.load({LINK, build.image.bytes});
        board.load({RAM, Bytes(format.c_str(), format.c_str() + format.size() + 1)});
        return boot(board, {RAM + 0x1000, caller}, {}, {.arguments = {RAM, a1, a2, a3}}).console;
    };
    EXPECT_EQ(printed("%b %o %X", 5, 8, 0xBEEF), "101 10 BEEF");
    EXPECT_EQ(printed("%05d|%-4u|%3c", -42U, 7, 'c'), "-0042|7   |  c");
    EXPECT_EQ(printed("%-13s|%257c!", RAM, 'c', 0), "%-13s|%257c! |fatal error in lp_Print!");
}

TEST_F(Boot, TheBoardNoticesAnyMissingCacheOperation) {
    for (int nth = 0; nth < 4; ++nth) {
        const Image image = without_cache_instruction(build.image, nth);
        EXPECT_THAT(boot(image, kernel).fault, HasSubstr("not flushed")) << nth;
    }
}

TEST_F(Boot, TheBoardNoticesAWrongKernelAHangAndTooLittleRam) {
    Bytes other = kernel;
    other.back() ^= 1;
    EXPECT_THAT(boot(build.image, other).fault, HasSubstr("wrong byte at 0x800786a0"));
    EXPECT_THAT(boot(build.image, kernel, {.instruction_budget = 100'000}).fault,
                HasSubstr("after 100000 instructions"));
    Board small(24);
    EXPECT_THAT(boot(small, build.image, kernel).fault, HasSubstr("outside the RAM at 0x81800000"));
}

TEST(Board, RefusesAStoreThroughTheWrongSegment) {
    const Image store = {RAM, machine_code({0xAC800000, 0x1000FFFF, 0})};  // sw zero, 0(a0); b .
    for (const std::string address : {"0xa0100000", "0x00100000", "0x98020000"}) {
        const auto a0 = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
        EXPECT_EQ(boot(store, {}, {.arguments = {a0}}).fault,
                  "access outside the RAM at " + address);
    }
}

TEST(BootKernels, AreFlushedThroughTheLineOfTheirLastByte) {
    const std::pair<size_t, uint32_t> cases[] = {{1, 1},  {31, 1}, {32, 1},
                                                 {33, 2}, {65, 3}, {0x017A0000, 774'144}};
    for (const auto& [size, lines] : cases) {
        SCOPED_TRACE(size);
        Bytes kernel = sample_data(std::min<size_t>(size, 5000));
        kernel.resize(size, 0x5A);
        const Build build(make_with_kernel(kernel));

        const BootReport report = boot({LINK, build.image.bytes}, kernel);

        expect_ending(report, KERNEL_STARTED);
        EXPECT_TRUE(cache_work(report) == flush_of(KERNEL, lines));
    }
}

TEST(BootPayloads, WithTheSmallestAndTheLargestProperties) {
    for (const Properties properties : {Properties{0, 0, 0}, {8, 4, 4}}) {
        StreamWriter writer(properties);
        const Build build(make_with_payload(writer.random_packets(5000).stream()));
        Board board(64);
        expect_ending(boot(board, build.image, writer.data()), KERNEL_STARTED);
    }
}

TEST(BootPayloads, WithABadHeaderAreRejected) {
    Bytes short_header = make_header(0x6D, 1);
    short_header.pop_back();
    const struct {
        Bytes payload;
        uint32_t bytes_taken;
        uint32_t unpacked_size;
    } cases[] = {
        {make_header(225, 1000), 13, 1000},
        {make_header(0x6D, 0), 13, 0},
        {make_header(0x6D, 0x017A0001), 13, 0x017A0001},
        {make_header(0x6D, ~0ULL), 13, ~0U},
        {short_header, 0, 0},
    };
    for (const auto& [payload, bytes_taken, unpacked_size] : cases) {
        const Build build(make_with_payload(payload));
        Board board;
        expect_ending(boot(board, build.image, {}), HEADER_REJECTED);
        EXPECT_THAT(state_words(board, build),
                    ElementsAre(payload.size() - bytes_taken,
                                build.symbols.at("PAYLOAD_START") + bytes_taken, 0, 0, 0, 0,
                                unpacked_size, KERNEL));
    }
}

TEST(BootPayloads, ThatDoNotDecodeAreReported) {
    Bytes cut_short = StreamWriter().random_packets(500).stream();
    cut_short.pop_back();
    for (const Bytes& payload : {
             make_header(0x6D, 1),
             cut_short,
             StreamWriter().end_marker().stream(1),
             StreamWriter().random_packets(50).end_marker().stream(1'000'000),
             StreamWriter().literal(1).match(2, 2).stream(3),
             StreamWriter().short_repeat().stream(1),
         }) {
        expect_ending(boot(Build(make_with_payload(payload)).image, {}), DECODING_FAILED);
    }
}

TEST(BootDemo, MakeRunShowsTheWordsThatTheKernelReceived) {
    const CommandResult make = run_make({"--old-file=setup", "run"});
    EXPECT_TRUE(make.succeeded) << make.errors;
    EXPECT_THAT(make.output, HasSubstr("the demo kernel"));
    EXPECT_THAT(make.output,
                HasSubstr(std::string(KERNEL_STARTED) +
                          "Demo kernel: a0=00000002 a1=a1f8ffb0 a2=a1f90450 a3=ffffffff\n\r"));

    const CommandResult halted =
        make_with_payload(make_header(225, 1), {"--old-file=setup", "run"});
    EXPECT_FALSE(halted.succeeded);
    EXPECT_THAT(halted.errors, HasSubstr("halted without entering the kernel"));
}

}  // namespace

// Even after uc_close, Unicorn 2.0 keeps its map of a page whose code has been overwritten, and 2.1
// keeps 32 bytes of every engine, allocated in a function that has no symbol.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libunicorn.so";
}
