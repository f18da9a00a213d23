// The adaptive range decoder: turns coded bytes into bits, and bits into small numbers.
//
// An operation can fail in one way only, by running out of input; it then returns false, or
// Bit::Exhausted. This is where a boot spends its time, and even the order of two statements can
// show: check any change with `make bench`.
#pragma once

#include <stdint.h>

#include "lzma/probability_table.h"

// The whole decoder becomes one function: a single real call would force its state out of the
// registers and into memory.
#define DECODER_INLINE [[gnu::always_inline]] inline
#define DECODER_STEP [[nodiscard]] DECODER_INLINE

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
        coder.range <<= 8;
        if (!take_coded_byte(coder)) {
            return false;
        }
    }
    return true;
}

// Whether normalize_range would succeed.
DECODER_STEP bool can_normalize_range(const RangeDecoder& coder) {
    return coder.range >= RANGE_NORMALIZE_LIMIT || coder.input_position != coder.input_end;
}

// Equals p + ((PROBABILITY_ONE - p) >> ADAPTATION_SHIFT), but needs no register for the constant.
DECODER_STEP uint32_t probability_after_zero(uint32_t p) {
    constexpr uint32_t HIGHEST = PROBABILITY_ONE - (1 << ADAPTATION_SHIFT) + 1;
    return p - static_cast<uint32_t>(static_cast<int32_t>(p - HIGHEST) >> ADAPTATION_SHIFT);
}

DECODER_STEP uint32_t probability_after_one(uint32_t p) {
    return p - (p >> ADAPTATION_SHIFT);
}

DECODER_STEP Bit read_adaptive_bit(RangeDecoder& coder, ProbabilityCell& cell) {
    if (!normalize_range(coder)) {
        return Bit::Exhausted;
    }
    const uint32_t probability = cell;
    const uint32_t bound = (coder.range >> PROBABILITY_BITS) * probability;
    if (coder.code < bound) {
        coder.range = bound;
        cell = probability_after_zero(probability);
        return Bit::Zero;
    }
    coder.range -= bound;
    coder.code -= bound;
    cell = probability_after_one(probability);
    return Bit::One;
}

// Appends `count` bits of even odds, at least one, below `value`.
DECODER_STEP bool read_direct_bits(RangeDecoder& coder, uint32_t count, uint32_t& value) {
    do {
        --count;
        if (!normalize_range(coder)) {
            return false;
        }
        coder.range >>= 1;
        value <<= 1;
        if (coder.code >= coder.range) {
            coder.code -= coder.range;
            value |= 1;
        }
    } while (count != 0);
    return true;
}

// A `tree_index` and a tree's size count bytes, not cells, which spares every bit a shift. A walk
// starts at TREE_ROOT and ends on a leaf. The leaves have no cells: they lie just past the tree.
constexpr uint32_t CELL_BYTES = sizeof(ProbabilityCell);
constexpr uint32_t TREE_ROOT = CELL_BYTES;

struct Tree {
    ProbabilityCell* origin;
    uint32_t size;
    uint32_t leaf_to_value;  // added to a leaf's number, modulo 2^32
};

DECODER_STEP Tree tree_at(ProbabilityCell* tree_origin, uint32_t bit_count,
                          uint32_t lowest_value = 0) {
    return {tree_origin, CELL_BYTES << bit_count, lowest_value - (1U << bit_count)};
}

DECODER_STEP uint32_t leaf_value(Tree tree, uint32_t tree_index) {
    return tree_index / CELL_BYTES + tree.leaf_to_value;
}

DECODER_STEP ProbabilityCell* bytes_above(ProbabilityCell* cell, uint32_t offset) {
    return reinterpret_cast<ProbabilityCell*>(reinterpret_cast<char*>(cell) + offset);
}

// Reads the bit at `tree_index` and moves down to the child that it names.
DECODER_STEP Bit read_tree_step(RangeDecoder& coder, ProbabilityCell* tree_origin,
                                uint32_t& tree_index) {
    const Bit bit = read_adaptive_bit(coder, *bytes_above(tree_origin, tree_index));
    tree_index *= 2;
    if (bit == Bit::One) {
        tree_index += CELL_BYTES;
    }
    return bit;
}

// Reads a value, the highest bit first; or, from a `tree_index` within the tree, the rest of one.
DECODER_STEP bool read_bit_tree(RangeDecoder& coder, Tree tree, uint32_t& value,
                                uint32_t tree_index = TREE_ROOT) {
    do {
        if (read_tree_step(coder, tree.origin, tree_index) == Bit::Exhausted) {
            return false;
        }
    } while (tree_index < tree.size);
    value = leaf_value(tree, tree_index);
    return true;
}

// The same for the busiest trees, two bits a round.
template <uint32_t Bits>
DECODER_STEP bool read_bit_tree(RangeDecoder& coder, BitTree<Bits>& tree, uint32_t& value) {
    static_assert(Bits % 2 == 0);
    uint32_t tree_index = TREE_ROOT;
    do {
        if (read_tree_step(coder, tree, tree_index) == Bit::Exhausted) {
            return false;
        }
        if (read_tree_step(coder, tree, tree_index) == Bit::Exhausted) {
            return false;
        }
    } while (tree_index < sizeof tree);
    value = tree_index / CELL_BYTES % (1U << Bits);
    return true;
}

// Reads a value, the lowest bit first, into low bits of `value` that are still 0.
DECODER_STEP bool read_reverse_bit_tree(RangeDecoder& coder, Tree tree, uint32_t& value) {
    uint32_t tree_index = TREE_ROOT;
    uint32_t weight = 1;
    do {
        const Bit bit = read_tree_step(coder, tree.origin, tree_index);
        if (bit == Bit::Exhausted) {
            return false;
        }
        if (bit == Bit::One) {
            value |= weight;
        }
        weight <<= 1;
    } while (weight != tree.size / CELL_BYTES);
    return true;
}

// Reads a length value, 0 to 271.
DECODER_STEP bool read_length(RangeDecoder& coder, LengthModel& model, uint32_t position_context,
                              uint32_t& length) {
    Tree tree = tree_at(model.short_trees[position_context], SHORT_TREE_BITS);
    Bit beyond = read_adaptive_bit(coder, model.beyond_short_flag);
    if (beyond == Bit::One) {
        tree = tree_at(model.medium_trees[position_context], MEDIUM_TREE_BITS, 8);
        beyond = read_adaptive_bit(coder, model.beyond_medium_flag);
        if (beyond == Bit::One) {
            tree = tree_at(model.long_tree, LONG_TREE_BITS, 16);
        }
    }
    return beyond != Bit::Exhausted && read_bit_tree(coder, tree, length);
}
