// The eight words through which the steps of a boot hand values to one another.
#pragma once

#include <stdint.h>

struct LoaderState {
    uint32_t payload_bytes_left;    // not yet taken by the header reader
    const uint8_t* payload_cursor;  // the first of those
    uint32_t lc;                    // literal context bits, 0 to 8
    uint32_t lp;                    // literal position bits, 0 to 4
    uint32_t pb;                    // position bits, 0 to 4
    uint32_t* probability_table;    // for a debugger; the loader never reads it back
    uint32_t unpacked_size;
    uint32_t kernel_address;
};

// The loader's only variable, cleared by `startup`. Volatile, so that every store is made, and in
// order: after a halt these words are the record of how far the boot came.
extern volatile LoaderState loader_state;
