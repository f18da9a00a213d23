/*
 * Opens two memory regions of chosen size for the loader's code and feeds it a payload. The space
 * around each region is poisoned, so AddressSanitizer reports a stray access there.
 */
#include "tests/host_memory.h"

#include <sanitizer/asan_interface.h>

#include <cstring>

#include "boot/loader_state.h"
#include "boot/memory_map.h"

// Assembly, because C++ cannot put a name in the middle of a block. Each gap is a guard.
asm(R"(
    .pushsection .bss
    .globl PAYLOAD_START, PAYLOAD_END, kernel_region, PROBABILITY_TABLE_ADDRESS
    .balign 32
PAYLOAD_START:
PAYLOAD_END:
    .skip 1 << 20
kernel_region:
    .skip 1 << 24
PROBABILITY_TABLE_ADDRESS:
    .skip 1 << 24
    .popsection
)");

namespace {

constexpr size_t GUARD_BYTES = 1 << 20;

void open_region(void* region, size_t size) {
    const uintptr_t below = reinterpret_cast<uintptr_t>(region) - GUARD_BYTES;
    // Everything is poisoned before the middle is opened again. The fill comes last, as
    // AddressSanitizer also checks memset.
    ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(below), GUARD_BYTES + size + GUARD_BYTES);
    ASAN_UNPOISON_MEMORY_REGION(region, size);
    std::memset(region, GARBAGE, size);
}

}  // namespace

void place_payload(const Bytes& payload) {
    static Bytes placed;
    // Static, because payload_cursor points into this copy after the return. A later call replaces
    // the block, so older cursors become invalid.
    placed = Bytes(payload);
    const_cast<LoaderState&>(loader_state) = {};
    loader_state.payload_cursor = placed.data();
    loader_state.payload_bytes_left = static_cast<uint32_t>(placed.size());
}

void open_memory(size_t kernel_bytes, size_t table_cells) {
    open_region(kernel_region, kernel_bytes);
    open_region(PROBABILITY_TABLE_ADDRESS, 4 * table_cells);
}
