// An LZMA stream is a sequence of packets, each announced by a few flags:
//
//   0            literal        one new byte
//   1 0          match          a length and a new distance
//   1 1 0 0      short repeat   one byte from recent_distance0
//   1 1 0 1      repeat match   a length, from recent_distance0
//   1 1 1 0                               from recent_distance1
//   1 1 1 1 0                             from recent_distance2
//   1 1 1 1 1                             from recent_distance3
//
// Every step returns false when decoding has failed.
#include "lzma/decoder.h"

#include "boot/loader_state.h"
#include "boot/memory_map.h"
#include "lzma/probability_table.h"
#include "lzma/range_decoder.h"

namespace {

constexpr uint32_t FIRST_MATCH_STATE = 7;
constexpr uint32_t SHORTEST_MATCH = 2;
constexpr uint32_t FIRST_NEAR_SLOT = 4;
constexpr uint32_t FIRST_DIRECT_SLOT = 14;
constexpr uint32_t END_MARKER_DISTANCE = 0xFFFFFFFF;

struct Decoder {
    RangeDecoder coder;
    uint32_t lc;
    uint32_t position_mask;
    uint32_t literal_position_mask;
    uint32_t unpacked_size;

    uint32_t history_state = 0;     // what the latest packets were
    uint32_t recent_distance0 = 1;  // the newest; distance 1 is the byte written last
    uint32_t recent_distance1 = 1;
    uint32_t recent_distance2 = 1;
    uint32_t recent_distance3 = 1;
    uint32_t output_position = 0;
    uint32_t last_byte = 0;
};

constexpr uint32_t state_after_literal(uint32_t state) {
    return state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
}

constexpr uint32_t state_after_match(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 7 : 10;
}

constexpr uint32_t state_after_repeat_match(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 8 : 11;
}

constexpr uint32_t state_after_short_repeat(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 9 : 11;
}

DECODER_STEP uint32_t position_context(const Decoder& d) {
    return d.output_position & d.position_mask;
}

DECODER_STEP uint32_t literal_context(const Decoder& d) {
    return ((d.output_position & d.literal_position_mask) << d.lc) + (d.last_byte >> (8 - d.lc));
}

// Byte by byte, because a match may run on into the bytes that it is writing.
DECODER_STEP bool copy_match(Decoder& d, uint32_t count) {
    if (d.recent_distance0 > d.output_position) {
        return false;
    }
    uint8_t* to = kernel_region + d.output_position;
    const uint8_t* from = to - d.recent_distance0;
    d.output_position += count;
    if (d.output_position > d.unpacked_size) {
        d.output_position = d.unpacked_size;
    }
    const uint8_t* const end = kernel_region + d.output_position;
    do {
        d.last_byte = *from++;
        *to++ = static_cast<uint8_t>(d.last_byte);
    } while (to != end);
    return true;
}

DECODER_STEP bool read_literal(RangeDecoder& coder, LiteralModel& model, uint32_t& byte) {
    return read_bit_tree(coder, model.plain_tree, LITERAL_TREE_BITS, byte);
}

// Uses the matched trees for as long as the bits agree with `reference_byte`, then the plain one.
DECODER_STEP bool read_matched_literal(RangeDecoder& coder, LiteralModel& model,
                                       uint32_t reference_byte, uint32_t& byte) {
    uint32_t tree_index = 1;
    for (;;) {
        const uint32_t reference_bit = reference_byte >> 7 & 1;
        reference_byte <<= 1;
        const Bit bit = read_tree_step(coder, model.matched_trees[reference_bit], tree_index);
        if (bit == Bit::Exhausted) {
            return false;
        }
        if (tree_index >= 256) {
            byte = tree_index - 256;
            return true;
        }
        if (bit != static_cast<Bit>(reference_bit)) {
            return read_bit_tree(coder, model.plain_tree, LITERAL_TREE_BITS, byte, tree_index);
        }
    }
}

// The slot gives a distance value's top two bits and the count of the bits below them.
DECODER_STEP bool read_distance(RangeDecoder& coder, uint32_t length_bucket, uint32_t& distance) {
    ProbabilityTable& table = probability_table();
    uint32_t slot_index = 0;
    if (!read_bit_tree(coder, table.slot_trees[length_bucket], SLOT_TREE_BITS, slot_index)) {
        return false;
    }
    if (slot_index < FIRST_NEAR_SLOT) {
        distance = slot_index;
        return true;
    }

    const uint32_t bit_count = (slot_index >> 1) - 1;
    distance = 2 | (slot_index & 1);
    if (slot_index < FIRST_DIRECT_SLOT) {
        distance <<= bit_count;
        ProbabilityCell* tree_root = &table.near_distance_trees[distance - slot_index];
        return read_reverse_bit_tree(coder, tree_root - 1, bit_count, distance);
    }
    if (!read_direct_bits(coder, bit_count - ALIGN_TREE_BITS, distance)) {
        return false;
    }
    distance <<= ALIGN_TREE_BITS;
    return read_reverse_bit_tree(coder, table.align_tree, ALIGN_TREE_BITS, distance);
}

DECODER_STEP bool decode_literal(Decoder& d) {
    LiteralModel& model = probability_table().literal_models[literal_context(d)];
    uint8_t* const to = kernel_region + d.output_position;
    const bool has_byte =
        d.history_state < FIRST_MATCH_STATE
            ? read_literal(d.coder, model, d.last_byte)
            : read_matched_literal(d.coder, model, *(to - d.recent_distance0), d.last_byte);
    if (!has_byte) {
        return false;
    }
    *to = static_cast<uint8_t>(d.last_byte);
    ++d.output_position;
    d.history_state = state_after_literal(d.history_state);
    return true;
}

DECODER_STEP bool decode_match(Decoder& d) {
    uint32_t length = 0;
    if (!read_length(d.coder, probability_table().match_length_model, position_context(d),
                     length)) {
        return false;
    }
    const uint32_t length_bucket = length < LENGTH_BUCKET_COUNT ? length : LENGTH_BUCKET_COUNT - 1;
    uint32_t distance = 0;
    if (!read_distance(d.coder, length_bucket, distance)) {
        return false;
    }
    // No packet is read once the kernel is whole, so an end marker here means its tail is missing.
    if (distance == END_MARKER_DISTANCE) {
        return false;
    }
    d.recent_distance3 = d.recent_distance2;
    d.recent_distance2 = d.recent_distance1;
    d.recent_distance1 = d.recent_distance0;
    d.recent_distance0 = distance + 1;
    d.history_state = state_after_match(d.history_state);
    return copy_match(d, length + SHORTEST_MATCH);
}

DECODER_STEP bool decode_short_repeat(Decoder& d) {
    d.history_state = state_after_short_repeat(d.history_state);
    return copy_match(d, 1);
}

DECODER_STEP bool decode_repeat_match(Decoder& d) {
    d.history_state = state_after_repeat_match(d.history_state);
    uint32_t length = 0;
    return read_length(d.coder, probability_table().repeat_length_model, position_context(d),
                       length) &&
           copy_match(d, length + SHORTEST_MATCH);
}

// Reads which of the three older distances is meant, and moves that one to the front.
DECODER_STEP bool recall_older_distance(Decoder& d) {
    ProbabilityTable& table = probability_table();
    uint32_t distance = d.recent_distance1;
    Bit older = read_adaptive_bit(d.coder, table.recent1_flags[d.history_state]);
    if (older == Bit::One) {
        distance = d.recent_distance2;
        older = read_adaptive_bit(d.coder, table.recent2_flags[d.history_state]);
        if (older == Bit::One) {
            distance = d.recent_distance3;
            d.recent_distance3 = d.recent_distance2;
        }
        d.recent_distance2 = d.recent_distance1;
    }
    d.recent_distance1 = d.recent_distance0;
    d.recent_distance0 = distance;
    return older != Bit::Exhausted;
}

DECODER_STEP bool decode_packet(Decoder& d) {
    ProbabilityTable& table = probability_table();
    const uint32_t state = d.history_state;

    Bit flag = read_adaptive_bit(d.coder, table.match_flags[state][position_context(d)]);
    if (flag != Bit::One) {
        return flag == Bit::Zero && decode_literal(d);
    }
    flag = read_adaptive_bit(d.coder, table.repeat_flags[state]);
    if (flag != Bit::One) {
        return flag == Bit::Zero && decode_match(d);
    }
    flag = read_adaptive_bit(d.coder, table.recent0_flags[state]);
    if (flag == Bit::Zero) {
        flag = read_adaptive_bit(d.coder, table.long_repeat_flags[state][position_context(d)]);
        if (flag != Bit::One) {
            return flag == Bit::Zero && decode_short_repeat(d);
        }
    } else if (flag == Bit::Exhausted || !recall_older_distance(d)) {
        return false;
    }
    return decode_repeat_match(d);
}

}  // namespace

DecodeResult decode_payload() {
    const uint32_t lc = loader_state.lc;
    const uint32_t lp = loader_state.lp;
    const uint32_t pb = loader_state.pb;
    const uint8_t* const input = loader_state.payload_cursor;
    const uint8_t* const input_end = input + loader_state.payload_bytes_left;
    Decoder d = {
        .coder = {},
        .lc = lc,
        .position_mask = (1U << pb) - 1,
        .literal_position_mask = (1U << lp) - 1,
        .unpacked_size = loader_state.unpacked_size,
    };

    loader_state.probability_table = PROBABILITY_TABLE_ADDRESS;
    initialize_probability_table(lc, lp);
    if (!start_range_decoder(d.coder, input, input_end)) {
        return DecodeResult::Failure;
    }
    while (d.output_position < d.unpacked_size) {
        if (!decode_packet(d)) {
            return DecodeResult::Failure;
        }
    }
    // An encoder always writes the byte that the range decoder would take next.
    return can_normalize_range(d.coder) ? DecodeResult::Success : DecodeResult::Failure;
}
