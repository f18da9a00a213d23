// The decoder's model of the stream: for each bit that can come next, the odds that it is 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "boot/memory_map.h"

// The probability of a 0, on the scale PROBABILITY_ONE.
using ProbabilityCell = uint32_t;

constexpr uint32_t PROBABILITY_BITS = 11;
constexpr uint32_t PROBABILITY_ONE = 1 << PROBABILITY_BITS;
constexpr uint32_t PROBABILITY_INITIAL = PROBABILITY_ONE / 2;

constexpr uint32_t STATE_COUNT = 12;
constexpr uint32_t POSITION_CONTEXTS = 16;
constexpr uint32_t LITERAL_CONTEXTS = 1 << (8 + 4);  // at the largest lc and lp
constexpr uint32_t LENGTH_BUCKET_COUNT = 4;
constexpr uint32_t LENGTH_MODEL_CELLS = 514;

constexpr uint32_t SHORT_TREE_BITS = 3;
constexpr uint32_t MEDIUM_TREE_BITS = 3;
constexpr uint32_t LONG_TREE_BITS = 8;
constexpr uint32_t SLOT_TREE_BITS = 6;
constexpr uint32_t ALIGN_TREE_BITS = 4;
constexpr uint32_t LITERAL_TREE_BITS = 8;

// Cell 1 is the root, and cells 2i and 2i + 1 follow cell i. Cell 0, the origin, is never read.
template <uint32_t Bits>
using BitTree = ProbabilityCell[1 << Bits];

struct LengthModel {
    ProbabilityCell beyond_short_flag;
    ProbabilityCell beyond_medium_flag;
    BitTree<SHORT_TREE_BITS> short_trees[POSITION_CONTEXTS];    // values 0 to 7
    BitTree<MEDIUM_TREE_BITS> medium_trees[POSITION_CONTEXTS];  // 8 to 15
    BitTree<LONG_TREE_BITS> long_tree;                          // 16 to 271
};

struct LiteralModel {
    BitTree<LITERAL_TREE_BITS> plain_tree;
    BitTree<LITERAL_TREE_BITS> matched_trees[2];  // by the current bit of the reference byte
};

struct ProbabilityTable {
    ProbabilityCell match_flags[STATE_COUNT][POSITION_CONTEXTS];
    ProbabilityCell repeat_flags[STATE_COUNT];
    ProbabilityCell recent0_flags[STATE_COUNT];
    ProbabilityCell recent1_flags[STATE_COUNT];
    ProbabilityCell recent2_flags[STATE_COUNT];
    ProbabilityCell long_repeat_flags[STATE_COUNT][POSITION_CONTEXTS];
    BitTree<SLOT_TREE_BITS> slot_trees[LENGTH_BUCKET_COUNT];
    ProbabilityCell near_distance_trees[114];  // for slots 4 to 13, packed without their origins
    BitTree<ALIGN_TREE_BITS> align_tree;
    LengthModel match_length_model;
    LengthModel repeat_length_model;
    LiteralModel literal_models[LITERAL_CONTEXTS];  // only the first 2^(lc + lp) are there
};

static_assert(sizeof(LengthModel) == 4 * LENGTH_MODEL_CELLS);
static_assert(sizeof(LiteralModel) == 4 * LITERAL_MODEL_CELLS);
static_assert(offsetof(ProbabilityTable, repeat_flags) == 4 * 192);
static_assert(offsetof(ProbabilityTable, long_repeat_flags) == 4 * 240);
static_assert(offsetof(ProbabilityTable, slot_trees) == 4 * 432);
static_assert(offsetof(ProbabilityTable, near_distance_trees) == 4 * 688);
static_assert(offsetof(ProbabilityTable, align_tree) == 4 * 802);
static_assert(offsetof(ProbabilityTable, match_length_model) == 4 * 818);
static_assert(offsetof(ProbabilityTable, repeat_length_model) == 4 * 1332);
static_assert(offsetof(ProbabilityTable, literal_models) == 4 * FIXED_CELL_COUNT);

inline ProbabilityTable& probability_table() {
    return *reinterpret_cast<ProbabilityTable*>(PROBABILITY_TABLE_ADDRESS);
}

inline void initialize_probability_table(uint32_t lc, uint32_t lp) {
    ProbabilityCell* cell = PROBABILITY_TABLE_ADDRESS;
    const ProbabilityCell* const end = cell + PROBABILITY_TABLE_CELLS(lc, lp);
    do {
        *cell++ = PROBABILITY_INITIAL;
    } while (cell != end);
}
