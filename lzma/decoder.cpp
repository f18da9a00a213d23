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

enum class Packet { Literal, Match, ShortRepeat, RepeatMatch, Exhausted };

// Seldom read, so volatile keeps them on the stack and the registers free for the bit loops.
struct OlderDistances {
    volatile uint32_t recent_distance1 = 1;
    volatile uint32_t recent_distance2 = 1;
    volatile uint32_t recent_distance3 = 1;
};

struct Decoder {
    RangeDecoder coder;
    uint32_t position_mask;
    uint32_t literal_position_mask;
    uint32_t literal_shift;  // 8 - lc
    uint8_t* output_end;
    OlderDistances& older;

    uint8_t* output = kernel_region;
    uint32_t last_byte = 0;
    uint32_t history_state = 0;     // what the latest packets were
    uint32_t recent_distance0 = 1;  // the newest; distance 1 is the byte written last
};

// ---- Contexts ----

constexpr uint32_t state_after_match(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 7 : 10;
}

constexpr uint32_t state_after_repeat_match(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 8 : 11;
}

constexpr uint32_t state_after_short_repeat(uint32_t state) {
    return state < FIRST_MATCH_STATE ? 9 : 11;
}

DECODER_STEP uint32_t output_position(const Decoder& d) {
    return static_cast<uint32_t>(d.output - kernel_region);
}

// The low bits of output_position are those of the address, which saves the subtraction.
DECODER_STEP uint32_t position_bits(const Decoder& d, uint32_t mask) {
    static_assert(KERNEL_ADDRESS % POSITION_CONTEXTS == 0);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(d.output)) & mask;
}

DECODER_STEP uint32_t position_context(const Decoder& d) {
    return position_bits(d, d.position_mask);
}

// The low lp bits of the position, above the high lc bits of the byte before.
DECODER_STEP uint32_t literal_context(const Decoder& d) {
    return (position_bits(d, d.literal_position_mask) << 8 | d.last_byte) >> d.literal_shift;
}

// ---- The output, which is also the window ----

DECODER_STEP const uint8_t* recent_bytes(const Decoder& d) {
    return d.output - d.recent_distance0;
}

DECODER_INLINE void put_byte(Decoder& d, uint32_t byte) {
    d.last_byte = byte;
    *d.output++ = static_cast<uint8_t>(byte);
}

// Byte by byte, because a match may run on into the bytes that it is writing.
DECODER_STEP bool copy_match(Decoder& d, uint32_t count) {
    if (d.recent_distance0 > output_position(d)) {
        return false;
    }
    const uint8_t* from = recent_bytes(d);
    const auto room = static_cast<uint32_t>(d.output_end - d.output);
    if (count > room) {
        count = room;
    }
    const uint8_t* const end = d.output + count;
    if (count % 2 != 0) {
        put_byte(d, *from++);
        if (d.output == end) {
            return true;
        }
    }
    do {
        put_byte(d, *from++);
        put_byte(d, *from++);
    } while (d.output != end);
    return true;
}

// ---- The parts of a packet ----

DECODER_STEP bool read_literal(RangeDecoder& coder, LiteralModel& model, uint32_t& byte) {
    return read_bit_tree<LITERAL_TREE_BITS>(coder, model.plain_tree, byte);
}

// Uses the matched trees for as long as the bits agree with `reference_byte`, then the plain one.
DECODER_STEP bool read_matched_literal(RangeDecoder& coder, LiteralModel& model,
                                       uint32_t reference_byte, uint32_t& byte) {
    const Tree plain = tree_at(model.plain_tree, LITERAL_TREE_BITS);
    // Each reference bit in turn is moved to where it is the offset of its matched tree.
    uint32_t reference_bits = reference_byte * (plain.size >> 7);
    uint32_t tree_index = TREE_ROOT;
    do {
        const uint32_t offset = reference_bits & plain.size;
        const Bit bit =
            read_tree_step(coder, bytes_above(model.matched_trees[0], offset), tree_index);
        if (bit == Bit::Exhausted) {
            return false;
        }
        if (bit != (offset != 0 ? Bit::One : Bit::Zero)) {
            break;
        }
        reference_bits <<= 1;
    } while (tree_index < plain.size);

    if (tree_index < plain.size) {
        return read_bit_tree(coder, plain, byte, tree_index);
    }
    byte = leaf_value(plain, tree_index);
    return true;
}

// Reads a distance less one. Its slot gives its top two bits and the count of the bits below them.
DECODER_STEP bool read_distance(RangeDecoder& coder, uint32_t length_bucket, uint32_t& distance) {
    ProbabilityTable& table = probability_table();
    uint32_t slot_index = 0;
    if (!read_bit_tree<SLOT_TREE_BITS>(coder, table.slot_trees[length_bucket], slot_index)) {
        return false;
    }

    const uint32_t bit_count = (slot_index >> 1) - 1;
    distance = 2 | (slot_index & 1);
    Tree low_tree = tree_at(table.align_tree, ALIGN_TREE_BITS);
    if (slot_index >= FIRST_DIRECT_SLOT) {
        if (!read_direct_bits(coder, bit_count - ALIGN_TREE_BITS, distance)) {
            return false;
        }
        distance <<= ALIGN_TREE_BITS;
    } else if (slot_index >= FIRST_NEAR_SLOT) {
        distance <<= bit_count;
        ProbabilityCell* const root = &table.near_distance_trees[distance - slot_index];
        low_tree = tree_at(root - 1, bit_count);
    } else {
        distance = slot_index;
        return true;
    }
    return read_reverse_bit_tree(coder, low_tree, distance);
}

DECODER_STEP bool read_new_distance(Decoder& d, uint32_t length) {
    d.older.recent_distance3 = d.older.recent_distance2;
    d.older.recent_distance2 = d.older.recent_distance1;
    d.older.recent_distance1 = d.recent_distance0;

    const uint32_t length_bucket = length < LENGTH_BUCKET_COUNT ? length : LENGTH_BUCKET_COUNT - 1;
    uint32_t distance = 0;
    if (!read_distance(d.coder, length_bucket, distance)) {
        return false;
    }
    d.recent_distance0 = distance + 1;
    // No packet is read once the kernel is whole, so an end marker here means its tail is missing.
    return distance != END_MARKER_DISTANCE;
}

DECODER_INLINE void exchange(uint32_t& held, volatile uint32_t& stored) {
    const uint32_t previous = stored;
    stored = held;
    held = previous;
}

// Reads which of the three older distances is meant, and moves that one to the front.
DECODER_STEP bool recall_older_distance(Decoder& d) {
    ProbabilityTable& table = probability_table();
    exchange(d.recent_distance0, d.older.recent_distance1);
    Bit further = read_adaptive_bit(d.coder, table.recent1_flags[d.history_state]);
    if (further == Bit::One) {
        exchange(d.recent_distance0, d.older.recent_distance2);
        further = read_adaptive_bit(d.coder, table.recent2_flags[d.history_state]);
        if (further == Bit::One) {
            exchange(d.recent_distance0, d.older.recent_distance3);
        }
    }
    return further != Bit::Exhausted;
}

// For a repeat match, this also puts its distance in recent_distance0.
DECODER_STEP Packet read_packet_flags(Decoder& d) {
    ProbabilityTable& table = probability_table();
    const uint32_t state = d.history_state;

    Bit flag = read_adaptive_bit(d.coder, table.match_flags[state][position_context(d)]);
    if (flag != Bit::One) {
        return flag == Bit::Zero ? Packet::Literal : Packet::Exhausted;
    }
    // repeat_flags[state], in the form that costs one instruction less
    flag = read_adaptive_bit(d.coder, *bytes_above(table.repeat_flags, CELL_BYTES * state));
    if (flag != Bit::One) {
        return flag == Bit::Zero ? Packet::Match : Packet::Exhausted;
    }
    flag = read_adaptive_bit(d.coder, table.recent0_flags[state]);
    if (flag != Bit::Zero) {
        return flag == Bit::One && recall_older_distance(d) ? Packet::RepeatMatch
                                                            : Packet::Exhausted;
    }
    flag = read_adaptive_bit(d.coder, table.long_repeat_flags[state][position_context(d)]);
    if (flag != Bit::One) {
        return flag == Bit::Zero ? Packet::ShortRepeat : Packet::Exhausted;
    }
    return Packet::RepeatMatch;
}

// ---- Packets ----

DECODER_STEP bool decode_literal(Decoder& d) {
    LiteralModel& model = probability_table().literal_models[literal_context(d)];
    uint32_t byte = 0;
    if (d.history_state >= FIRST_MATCH_STATE) {
        d.history_state -= d.history_state < 10 ? 3 : 6;
        if (!read_matched_literal(d.coder, model, *recent_bytes(d), byte)) {
            return false;
        }
    } else {
        d.history_state = d.history_state < 4 ? 0 : d.history_state - 3;
        if (!read_literal(d.coder, model, byte)) {
            return false;
        }
    }
    put_byte(d, byte);
    return true;
}

DECODER_STEP bool decode_short_repeat(Decoder& d) {
    if (output_position(d) == 0) {
        return false;
    }
    d.history_state = state_after_short_repeat(d.history_state);
    put_byte(d, *recent_bytes(d));
    return true;
}

// A match and a repeat match share this, so that the image holds it only once.
DECODER_STEP bool decode_match(Decoder& d, bool is_repeat) {
    ProbabilityTable& table = probability_table();
    LengthModel& model = is_repeat ? table.repeat_length_model : table.match_length_model;
    uint32_t length = 0;
    if (!read_length(d.coder, model, position_context(d), length)) {
        return false;
    }
    if (is_repeat) {
        d.history_state = state_after_repeat_match(d.history_state);
    } else {
        d.history_state = state_after_match(d.history_state);
        if (!read_new_distance(d, length)) {
            return false;
        }
    }
    return copy_match(d, length + SHORTEST_MATCH);
}

DECODER_STEP bool decode_packet(Decoder& d) {
    const Packet packet = read_packet_flags(d);
    if (packet == Packet::Exhausted) {
        return false;
    }
    if (packet == Packet::Literal) {
        return decode_literal(d);
    }
    if (packet == Packet::ShortRepeat) {
        return decode_short_repeat(d);
    }
    return decode_match(d, packet == Packet::RepeatMatch);
}

}  // namespace

// Inlined into the boot sequence, it would lose registers to its caller.
[[gnu::noinline]] DecodeResult decode_payload() {
    const uint32_t lc = loader_state.lc;
    const uint32_t lp = loader_state.lp;
    const uint32_t pb = loader_state.pb;
    const uint8_t* const input = loader_state.payload_cursor;
    const uint8_t* const input_end = input + loader_state.payload_bytes_left;
    OlderDistances older;
    Decoder d = {
        .coder = {},
        .position_mask = (1U << pb) - 1,
        .literal_position_mask = (1U << lp) - 1,
        .literal_shift = 8 - lc,
        .output_end = kernel_region + loader_state.unpacked_size,
        .older = older,
    };

    loader_state.probability_table = PROBABILITY_TABLE_ADDRESS;
    initialize_probability_table(lc, lp);
    if (!start_range_decoder(d.coder, input, input_end)) {
        return DecodeResult::Failure;
    }
    while (d.output != d.output_end) {
        if (!decode_packet(d)) {
            return DecodeResult::Failure;
        }
    }
    // An encoder always writes the byte that the range decoder would take next.
    return can_normalize_range(d.coder) ? DecodeResult::Success : DecodeResult::Failure;
}
