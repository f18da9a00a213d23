// Makes .lzma streams for the tests, in two independent ways.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "image/files.h"

struct Properties {
    uint32_t lc = 1;
    uint32_t lp = 2;
    uint32_t pb = 2;

    [[nodiscard]] uint8_t byte() const { return static_cast<uint8_t>(lc + 9 * lp + 45 * pb); }
};

enum class EndMarker { Without, With };

Bytes make_header(uint8_t properties, uint64_t unpacked_size, uint32_t dictionary_size = 1 << 23);

// Noise mixed with repeats from near and far, which makes an encoder use every kind of packet.
Bytes sample_data(std::size_t size);

Bytes compress_with_liblzma(const Bytes& data, Properties properties, EndMarker end_marker);

// Writes a stream packet by packet, including what no real encoder would. It shares nothing with
// the decoder: cells are looked up by name, not by their place in a table.
class StreamWriter {
public:
    explicit StreamWriter(Properties properties = {}) : properties_(properties) {}

    StreamWriter& literal(uint8_t byte);
    StreamWriter& match(uint32_t distance, uint32_t count);
    StreamWriter& repeat_match(uint32_t recent, uint32_t count);
    StreamWriter& short_repeat();
    StreamWriter& end_marker() { return match(0, 2); }
    StreamWriter& random_packets(int count);

    // What the packets so far unpack to. One that reaches before the first byte adds nothing.
    [[nodiscard]] const Bytes& data() const { return data_; }

    // Whether the stream's last byte is one that only the decoder's final check asks for.
    [[nodiscard]] bool ends_with_spare_byte() const { return range_ < 1 << 24; }

    [[nodiscard]] Bytes stream(uint64_t unpacked_size) const;
    [[nodiscard]] Bytes stream() const { return stream(data_.size()); }

private:
    enum class Group {
        Match,
        Repeat,
        Recent,
        LongRepeat,
        Literal,
        MatchLength,
        RepeatLength,
        Slot,
        Near,
        Align
    };
    using Cell = std::tuple<Group, uint32_t, uint32_t>;  // group, context, place within it

    void normalize();
    void narrow(uint32_t skipped, uint32_t new_range);
    void put_bit(const Cell& cell, bool bit);
    void put_tree(Group group, uint32_t context, uint32_t bit_count, uint32_t value);
    void put_kind(bool is_match, bool is_repeat = false);
    void put_length(Group group, uint32_t count);
    void put_distance(uint32_t value, uint32_t count);
    void copy(uint32_t count);
    [[nodiscard]] uint32_t position_bits(uint32_t bit_count) const;

    Properties properties_;
    std::map<Cell, uint32_t> cells_;
    Bytes low_ = Bytes(5);  // the interval's low end, as one long big-endian number
    uint32_t range_ = 0xFFFFFFFF;
    uint32_t state_ = 0;
    std::array<uint32_t, 4> recent_ = {1, 1, 1, 1};
    Bytes data_;
};
