#include "lzma/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "boot/loader_state.h"
#include "boot/memory_map.h"
#include "lzma/payload_header.h"
#include "lzma/range_decoder.h"
#include "tests/host_memory.h"
#include "tests/streams.h"

namespace {

Bytes output() {
    return {kernel_region, kernel_region + loader_state.unpacked_size};
}

// Only the input, the table and the first `unpacked_size` bytes of the output are accessible.
std::optional<Bytes> unpack(const Bytes& stream) {
    place_payload(stream);
    if (read_payload_header() == HeaderResult::Rejected) {
        return std::nullopt;
    }
    open_memory(loader_state.unpacked_size, 1846 + (768U << (loader_state.lc + loader_state.lp)));
    if (decode_payload() == DecodeResult::Failure) {
        return std::nullopt;
    }
    return output();
}

// After a failure: the start of `data`, and then nothing written.
bool output_is_start_of(const Bytes& data) {
    const Bytes written = output();
    const auto rest = std::ranges::mismatch(written, data).in1;
    return std::all_of(rest, written.end(), [](uint8_t byte) { return byte == GARBAGE; });
}

Bytes cut(Bytes bytes, size_t length) {
    bytes.resize(length);
    return bytes;
}

TEST(Decoder, UnpacksWhatLiblzmaPacks) {
    const Bytes data = sample_data(300'000);
    for (const Properties properties :
         {Properties{1, 2, 2}, {3, 0, 2}, {0, 0, 0}, {4, 0, 4}, {0, 4, 1}, {2, 2, 3}}) {
        for (const EndMarker marker : {EndMarker::Without, EndMarker::With}) {
            EXPECT_TRUE(unpack(compress_with_liblzma(data, properties, marker)) == data)
                << "properties " << +properties.byte();
        }
    }
}

TEST(Decoder, UnpacksEveryKindOfPacketWithAll225Properties) {
    for (uint32_t byte = 0; byte < 225; ++byte) {
        StreamWriter writer({byte % 9, byte / 9 % 5, byte / 45});
        writer.random_packets(1500);
        EXPECT_TRUE(unpack(writer.stream()) == writer.data()) << "properties " << byte;
    }
}

TEST(Decoder, CopiesEveryLengthFromAsFarBackAsTheFirstByte) {
    StreamWriter writer;
    writer.literal('a').literal('b').literal('c');
    for (uint32_t count = 2; count <= 273; ++count) {
        writer.match(static_cast<uint32_t>(writer.data().size()), count).repeat_match(1, count);
    }
    EXPECT_TRUE(unpack(writer.stream()) == writer.data());
}

TEST(Decoder, StartsWithEveryRecentDistanceAt1) {
    for (uint32_t recent = 0; recent < 4; ++recent) {
        StreamWriter writer;
        writer.literal('a').literal('b').repeat_match(recent, 2);
        EXPECT_EQ(unpack(writer.stream()), (Bytes{'a', 'b', 'b', 'b'})) << recent;
    }
}

TEST(Decoder, StopsAtTheUnpackedSizeEvenInsideAMatch) {
    StreamWriter writer;
    writer.literal('a').literal('b').match(2, 9).short_repeat().repeat_match(1, 5).end_marker();
    for (size_t size = 1; size <= writer.data().size(); ++size) {
        EXPECT_EQ(unpack(writer.stream(size)), cut(writer.data(), size));
    }
}

TEST(Decoder, IgnoresDictionarySizeFirstCodedByteAndTrailingInput) {
    StreamWriter writer;
    Bytes stream = writer.random_packets(200).stream();
    std::ranges::copy(make_header(stream[0], writer.data().size(), 0), stream.begin());
    stream[13] = 0xAB;
    stream.resize(stream.size() + 50, 0xFF);
    EXPECT_EQ(unpack(stream), writer.data());
}

TEST(Decoder, FailsAtABadPacketAndWritesNothingOfIt) {
    const std::pair<const char*, StreamWriter> cases[] = {
        {"short repeat first", StreamWriter().short_repeat()},
        {"repeat match first", StreamWriter().repeat_match(0, 2)},
        {"older repeat match first", StreamWriter().repeat_match(3, 2)},
        {"match first", StreamWriter().match(1, 2)},
        {"distance one too far", StreamWriter().literal(1).literal(2).match(3, 2)},
        {"negative distance, if signed", StreamWriter().literal(1).match(0x80000001, 2)},
        {"largest distance", StreamWriter().literal(1).match(0xFFFFFFFF, 2)},
        {"only an end marker", StreamWriter().end_marker()},
        {"end marker one byte early", StreamWriter().literal(1).match(1, 9).end_marker()},
    };
    for (const auto& [name, writer] : cases) {
        EXPECT_EQ(unpack(writer.stream(writer.data().size() + 1)), std::nullopt) << name;
        EXPECT_TRUE(output_is_start_of(writer.data())) << name;
    }
}

TEST(Decoder, FinalCheckAsksForTheByteThatWouldBeTakenNext) {
    StreamWriter writer;
    while (!writer.ends_with_spare_byte()) {
        writer.literal(static_cast<uint8_t>(37 * writer.data().size()));
    }
    const Bytes stream = writer.stream();
    EXPECT_EQ(unpack(stream), writer.data());
    EXPECT_EQ(unpack(cut(stream, stream.size() - 1)), std::nullopt);
    EXPECT_EQ(output(), writer.data());
}

TEST(Decoder, FailsOnAStreamCutAtAnyLength) {
    StreamWriter writer;
    const Bytes stream = writer.random_packets(1500).stream();
    for (size_t length = 13; length < stream.size(); ++length) {
        ASSERT_EQ(unpack(cut(stream, length)), std::nullopt) << length;
        ASSERT_TRUE(output_is_start_of(writer.data())) << length;
    }
}

// The judge of the bounds is AddressSanitizer. Without a checksum, some damage must go unseen.
TEST(Decoder, StaysInBoundsOnAStreamDamagedAtAnyByte) {
    const Bytes stream = StreamWriter().random_packets(300).stream();
    size_t failures = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        for (const int flipped : {0x01, 0x10, 0x80, 0xFF}) {
            Bytes damaged = stream;
            damaged[i] ^= static_cast<uint8_t>(flipped);
            failures += unpack(damaged) ? 0U : 1U;
        }
    }
    EXPECT_GT(failures, 3 * stream.size());
}

// An encoder hardly ever lands on these exact values, so no stream above is sure to.
TEST(RangeDecoder, DecidesRightAtItsSeams) {
    const uint8_t input[] = {0x42};
    ProbabilityCell cell = 1024;

    RangeDecoder coder = {0xFFFFFFFF, 0x7FFFFBFF, input, input};
    EXPECT_EQ(read_adaptive_bit(coder, cell), Bit::Zero);
    EXPECT_EQ(std::tuple(coder.range, coder.code, cell),
              std::tuple(0x7FFFFC00U, 0x7FFFFBFFU, 1056U));

    cell = 1024;
    coder = {0xFFFFFFFF, 0x7FFFFC00, input, input};
    EXPECT_EQ(read_adaptive_bit(coder, cell), Bit::One);
    EXPECT_EQ(std::tuple(coder.range, coder.code, cell), std::tuple(0x800003FFU, 0U, 992U));

    uint32_t value = 2;
    coder = {0x01000000, 0x00800000, input, input};
    EXPECT_TRUE(read_direct_bits(coder, 1, value));
    EXPECT_EQ(std::tuple(coder.range, coder.code, value), std::tuple(0x00800000U, 0U, 5U));

    coder = {0x00FFFFFF, 0, input, input};
    EXPECT_EQ(read_adaptive_bit(coder, cell), Bit::Exhausted);
    EXPECT_EQ(cell, 992U);
}

}  // namespace
