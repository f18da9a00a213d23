// The adaptive range decoder: turns coded bytes into bits, and bits into small numbers.
//
// An operation can fail in one way only, by running out of input; it then returns false, or
// Bit::Exhausted, and touches nothing more.
#pragma once

#include <stdint.h>

#include "lzma/probability_table.h"

// The whole decoder becomes one function: a single real call would force its state out of the
// registers and into memory.
#define DECODER_STEP [[nodiscard, gnu::always_inline]] inline

constexpr uint32_t ADAPTATION_SHIFT = 5;
constexpr uint32_t RANGE_NORMALIZE_LIMIT = 1 << 24;

struct RangeDecoder {
    uint32_t range;  // the width of the coding interval
    uint32_t code;   // the coded value, from the interval's low end
    const uint8_t* input_position;
    const uint8_t* input_end;
};

enum class Bit { Zero, One, Exhausted };

DECODER_STEP bool take_coded_byte(RangeDecoder& coder) {
    if (coder.input_position == coder.input_end) {
        return false;
    }
    coder.code = coder.code << 8 | *coder.input_position++;
    return true;
}

// Takes five bytes, of which the first is shifted out again unseen.
DECODER_STEP bool start_range_decoder(RangeDecoder& coder, const uint8_t* first,
                                      const uint8_t* end) {
    coder = {.range = 0xFFFFFFFF, .code = 0, .input_position = first, .input_end = end};
    for (int i = 0; i < 5; ++i) {
        if (!take_coded_byte(coder)) {
            return false;
        }
    }
    return true;
}

// One byte is always enough: cells stay within 31 to 2017, so no bit costs `range` eight bits.
DECODER_STEP bool normalize_range(RangeDecoder& coder) {
    if (coder.range < RANGE_NORMALIZE_LIMIT) [[unlikely]] {
        if (!take_coded_byte(coder)) {
            return false;
        }
        coder.range <<= 8;
    }
    return true;
}

// Whether normalize_range would succeed.
DECODER_STEP bool can_normalize_range(const RangeDecoder& coder) {
    return coder.range >= RANGE_NORMALIZE_LIMIT || coder.input_position != coder.input_end;
}

DECODER_STEP Bit read_adaptive_bit(RangeDecoder& coder, ProbabilityCell& cell) {
    if (!normalize_range(coder)) {
        return Bit::Exhausted;
    }
    const uint32_t probability = cell;
    const uint32_t bound = (coder.range >> PROBABILITY_BITS) * probability;
    if (coder.code < bound) {
        coder.range = bound;
        cell = probability + ((PROBABILITY_ONE - probability) >> ADAPTATION_SHIFT);
        return Bit::Zero;
    }
    coder.range -= bound;
    coder.code -= bound;
    cell = probability - (probability >> ADAPTATION_SHIFT);
    return Bit::One;
}

// Appends `count` bits of even odds, at least one, below `value`.
DECODER_STEP bool read_direct_bits(RangeDecoder& coder, uint32_t count, uint32_t& value) {
    do {
        if (!normalize_range(coder)) {
            return false;
        }
        coder.range >>= 1;
        value <<= 1;
        if (coder.code >= coder.range) {
            coder.code -= coder.range;
            value |= 1;
        }
    } while (--count != 0);
    return true;
}

// Reads the bit at `tree_index` and moves down to the child that it names.
DECODER_STEP Bit read_tree_step(RangeDecoder& coder, ProbabilityCell* tree_origin,
                                uint32_t& tree_index) {
    const Bit bit = read_adaptive_bit(coder, tree_origin[tree_index]);
    tree_index *= 2;
    if (bit == Bit::One) {
        tree_index += 1;
    }
    return bit;
}

// Reads a value of `bit_count` bits, the highest first.
DECODER_STEP bool read_bit_tree(RangeDecoder& coder, ProbabilityCell* tree_origin,
                                uint32_t bit_count, uint32_t& value, uint32_t tree_index = 1) {
    const uint32_t first_leaf = 1U << bit_count;
    do {
        if (read_tree_step(coder, tree_origin, tree_index) == Bit::Exhausted) {
            return false;
        }
    } while (tree_index < first_leaf);
    value = tree_index - first_leaf;
    return true;
}

// Reads `bit_count` bits, the lowest first, into the low bits of `value`, which must be 0.
DECODER_STEP bool read_reverse_bit_tree(RangeDecoder& coder, ProbabilityCell* tree_origin,
                                        uint32_t bit_count, uint32_t& value) {
    uint32_t tree_index = 1;
    uint32_t weight = 1;
    do {
        const Bit bit = read_tree_step(coder, tree_origin, tree_index);
        if (bit == Bit::Exhausted) {
            return false;
        }
        if (bit == Bit::One) {
            value |= weight;
        }
        weight <<= 1;
    } while (weight != 1U << bit_count);
    return true;
}

// Reads a length value, 0 to 271.
DECODER_STEP bool read_length(RangeDecoder& coder, LengthModel& model, uint32_t position_context,
                              uint32_t& length) {
    ProbabilityCell* tree = model.short_trees[position_context];
    uint32_t bit_count = SHORT_TREE_BITS;
    uint32_t lowest = 0;
    Bit beyond = read_adaptive_bit(coder, model.beyond_short_flag);
    if (beyond == Bit::One) {
        tree = model.medium_trees[position_context];
        bit_count = MEDIUM_TREE_BITS;
        lowest = 8;
        beyond = read_adaptive_bit(coder, model.beyond_medium_flag);
        if (beyond == Bit::One) {
            tree = model.long_tree;
            bit_count = LONG_TREE_BITS;
            lowest = 16;
        }
    }
    if (beyond == Bit::Exhausted || !read_bit_tree(coder, tree, bit_count, length)) {
        return false;
    }
    length += lowest;
    return true;
}
