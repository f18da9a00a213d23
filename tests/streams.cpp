/*
 * Makes .lzma streams with liblzma's encoder, and with a range coder of its own that writes
 * whichever packets a test asks for. Each packet method sends its bits through put_bit and keeps
 * state_, recent_ and data_ in step, because the contexts of later bits depend on them. A bit must
 * therefore be written before the packet changes what its context is built from.
 */
#include "tests/streams.h"

#include <lzma.h>

#include <algorithm>
#include <bit>
#include <random>
#include <stdexcept>

namespace {

// The engine has its default seed, so each new Dice gives the same sequence and the data made with
// it is repeatable. Limits must be above 0.
class Dice {
public:
    uint32_t below(size_t limit) { return static_cast<uint32_t>(engine_() % limit); }

    // Small results as likely as large ones, by their number of bits.
    uint32_t skewed_below(size_t limit) { return below(limit) >> below(std::bit_width(limit)); }

private:
    std::mt19937 engine_;
};

// Mirrors the lowest bits, so 0b110 in three bits becomes 0b011. Higher bits are ignored.
uint32_t reversed(uint32_t value, uint32_t bit_count) {
    uint32_t result = 0;
    for (uint32_t i = 0; i < bit_count; ++i) {
        result = result << 1 | (value >> i & 1);
    }
    return result;
}

}  // namespace

Bytes make_header(uint8_t properties, uint64_t unpacked_size, uint32_t dictionary_size) {
    Bytes header = {properties};
    for (int shift = 0; shift < 32; shift += 8) {
        header.push_back(static_cast<uint8_t>(dictionary_size >> shift));
    }
    for (int shift = 0; shift < 64; shift += 8) {
        header.push_back(static_cast<uint8_t>(unpacked_size >> shift));
    }
    return header;
}

Bytes sample_data(size_t size) {
    Dice dice;
    // The first byte gives the copies below something to reach back to.
    Bytes data = {0x27};
    std::array<uint32_t, 5> distances = {1, 1, 1, 1, 1};
    while (data.size() < size) {
        uint32_t& distance = distances.at(dice.below(distances.size()));
        if (dice.below(2) == 0) {
            distance = 1 + dice.skewed_below(data.size());
        }
        // One run in 16 may have up to 399 bytes, more than the 273 that a single LZMA match can
        // cover.
        for (uint32_t n = dice.skewed_below(dice.below(16) == 0 ? 400 : 20); n > 0; --n) {
            data.push_back(data[data.size() - distance]);
        }
        for (uint32_t n = dice.below(4); n > 0; --n) {
            data.push_back(static_cast<uint8_t>(dice.below(256)));
        }
    }
    data.resize(size);
    return data;
}

Bytes compress_with_liblzma(const Bytes& data, Properties properties, EndMarker end_marker) {
    lzma_options_lzma options = {};
    lzma_lzma_preset(&options, 6);
    options.lc = properties.lc;
    options.lp = properties.lp;
    options.pb = properties.pb;
    options.ext_flags = end_marker == EndMarker::With ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    Bytes stream = make_header(properties.byte(), data.size());
    // The raw encoder writes no header, so it starts behind ours and moves `used` to the end of
    // its output.
    size_t used = stream.size();
    stream.resize(2 * data.size() + 100);
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), stream.data(), &used,
                               stream.size()) != LZMA_OK) {
        throw std::runtime_error("liblzma could not compress the data");
    }
    stream.resize(used);
    return stream;
}

StreamWriter& StreamWriter::literal(uint8_t byte) {
    put_kind(false);
    const uint32_t previous = data_.empty() ? 0 : data_.back();
    const uint32_t context = position_bits(properties_.lp) << 8 | previous >> (8 - properties_.lc);
    // A literal right after a match is coded against the byte at the latest distance. Distance 0
    // wraps to a huge number here and fails the test, as does one that reaches before the data.
    bool agrees = state_ >= 7 && recent_[0] - 1 < data_.size();
    const uint32_t reference = agrees ? data_[data_.size() - recent_[0]] : 0;
    for (int k = 7; k >= 0; --k) {
        const uint32_t bit = byte >> k & 1U;
        const uint32_t reference_bit = reference >> k & 1;
        const uint32_t tree = agrees ? 1 + reference_bit : 0;
        // The place is a 1 followed by the bits already sent: for 0xA5 it runs 1, 3, 6 and so on.
        // Trees 1 and 2 serve while the byte agrees with the reference, and tree 0 takes over
        // after the first difference.
        put_bit({Group::Literal, context, tree << 8 | (256U + byte) >> (k + 1)}, bit != 0);
        agrees = agrees && bit == reference_bit;
    }
    data_.push_back(byte);
    state_ = std::array<uint32_t, 12>{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 4, 5}.at(state_);
    return *this;
}

StreamWriter& StreamWriter::match(uint32_t distance, uint32_t count) {
    put_kind(true, false);
    put_length(Group::MatchLength, count);
    // Distance 0 becomes 0xFFFFFFFF, which is the format's end marker.
    put_distance(distance - 1, count);
    recent_ = {distance, recent_[0], recent_[1], recent_[2]};
    state_ = state_ < 7 ? 7 : 10;
    copy(count);
    return *this;
}

StreamWriter& StreamWriter::repeat_match(uint32_t recent, uint32_t count) {
    put_kind(true, true);
    // Sends 0, 10, 110 or 111 for recent 0 to 3; the last needs no closing zero.
    for (uint32_t i = 0; i <= std::min(recent, 2U); ++i) {
        put_bit({Group::Recent, state_, i}, recent > i);
    }
    if (recent == 0) {
        put_bit({Group::LongRepeat, state_, position_bits(properties_.pb)}, true);
    }
    put_length(Group::RepeatLength, count);
    // Moves the chosen distance to the front: with recent 2, {a, b, c, d} becomes {c, a, b, d}. It
    // must precede copy, which uses the first entry.
    std::rotate(recent_.begin(), recent_.begin() + recent, recent_.begin() + recent + 1);
    state_ = state_ < 7 ? 8 : 11;
    copy(count);
    return *this;
}

StreamWriter& StreamWriter::short_repeat() {
    put_kind(true, true);
    put_bit({Group::Recent, state_, 0}, false);
    put_bit({Group::LongRepeat, state_, position_bits(properties_.pb)}, false);
    state_ = state_ < 7 ? 9 : 11;
    copy(1);
    return *this;
}

StreamWriter& StreamWriter::random_packets(int count) {
    Dice dice;
    for (int i = 0; i < count; ++i) {
        // The first packet has to be a literal, as there is nothing to copy yet.
        const uint32_t kind = data_.empty() ? 0 : dice.below(8);
        const uint32_t length = 2 + dice.skewed_below(272);
        if (kind < 4) {
            literal(static_cast<uint8_t>(dice.below(256)));
        } else if (kind < 6) {
            match(1 + dice.skewed_below(data_.size()), length);
        } else if (kind < 7) {
            repeat_match(dice.below(4), length);
        } else {
            short_repeat();
        }
    }
    return *this;
}

Bytes StreamWriter::stream(uint64_t unpacked_size) const {
    Bytes stream = make_header(properties_.byte(), unpacked_size);
    stream.insert(stream.end(), low_.begin(), low_.end());
    // With the range this low, a decoder's last normalization reads one more byte. It is added to
    // the result only, so the writer can go on with more packets.
    if (ends_with_spare_byte()) {
        stream.push_back(0);
    }
    return stream;
}

void StreamWriter::normalize() {
    if (ends_with_spare_byte()) {
        range_ <<= 8;
        low_.push_back(0);
    }
}

void StreamWriter::narrow(uint32_t skipped, uint32_t new_range) {
    // Adds to the long number from its last byte: 1 added to 00 FF leaves 01 00. The carry has 64
    // bits because a 32-bit value plus a digit may overflow.
    uint64_t carry = skipped;
    for (auto digit = low_.rbegin(); carry != 0; ++digit, carry >>= 8) {
        carry += *digit;
        *digit = static_cast<uint8_t>(carry);
    }
    range_ = new_range;
}

void StreamWriter::put_bit(const Cell& cell, bool bit) {
    normalize();
    // Cells start at even odds, 1024 of 2048, and hold the chance of a zero. A zero then raises
    // them to 1056 and a one lowers them to 992.
    uint32_t& odds = cells_.try_emplace(cell, 1024).first->second;
    const uint32_t bound = range_ / 2048 * odds;
    narrow(bit ? bound : 0, bit ? range_ - bound : bound);
    odds = bit ? odds - odds / 32 : odds + (2048 - odds) / 32;
}

void StreamWriter::put_tree(Group group, uint32_t context, uint32_t bit_count, uint32_t value) {
    // The leading 1 marks the depth. Three bits of value 5 give leaf 13, with bits 1, 0, 1 at
    // places 1, 3 and 6.
    const uint32_t leaf = 1U << bit_count | value;
    for (uint32_t k = bit_count; k > 0; --k) {
        put_bit({group, context, leaf >> k}, (leaf >> (k - 1) & 1) != 0);
    }
}

void StreamWriter::put_kind(bool is_match, bool is_repeat) {
    put_bit({Group::Match, state_, position_bits(properties_.pb)}, is_match);
    if (is_match) {
        put_bit({Group::Repeat, state_, 0}, is_repeat);
    }
}

// Contexts 0 to 15 are the short trees, 16 to 31 the medium ones, 32 the long one, 33 the flags.
void StreamWriter::put_length(Group group, uint32_t count) {
    const uint32_t value = count - 2;
    put_bit({group, 33, 0}, value >= 8);
    if (value >= 8) {
        put_bit({group, 33, 1}, value >= 16);
    }
    if (value >= 16) {
        put_tree(group, 32, 8, value - 16);
    } else {
        // A count of 12 has value 10, so it goes to a medium tree (16 plus the position) as 2.
        put_tree(group, value / 8 * 16 + position_bits(properties_.pb), 3, value % 8);
    }
}

void StreamWriter::put_distance(uint32_t value, uint32_t count) {
    const uint32_t low_bits = value < 4 ? 0 : static_cast<uint32_t>(std::bit_width(value)) - 2;
    // For 200, low_bits is 6 and the slot is 2 * 6 + 3 = 15. Bits 5 and 4 are then sent at even
    // odds, and the lowest four through the align tree, reversed because they go lowest first.
    const uint32_t slot = 2 * low_bits + (value >> low_bits);
    put_tree(Group::Slot, std::min(count - 2, 3U), 6, slot);
    if (slot < 14) {
        put_tree(Group::Near, slot, low_bits, reversed(value, low_bits));
        return;
    }
    for (uint32_t k = low_bits - 1; k >= 4; --k) {
        normalize();
        narrow((value >> k & 1) * (range_ / 2), range_ / 2);
    }
    put_tree(Group::Align, 0, 4, reversed(value, 4));
}

void StreamWriter::copy(uint32_t count) {
    // Byte by byte, since a match may overlap its own output: distance 1 repeats the last byte.
    for (; count > 0 && recent_[0] - 1 < data_.size(); --count) {
        data_.push_back(data_[data_.size() - recent_[0]]);
    }
}

uint32_t StreamWriter::position_bits(uint32_t bit_count) const {
    return static_cast<uint32_t>(data_.size() % (1U << bit_count));
}
