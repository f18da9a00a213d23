// Stands in for the link layout when the loader's sources run on the host.
#pragma once

#include <cstddef>

#include "tests/streams.h"

// Clears `loader_state` and makes `payload` the input, in a block of exactly its size.
void place_payload(const Bytes& payload);

// Fills this much of the kernel's region and of the probability table with GARBAGE. Any access to
// the rest, or just below either, stops the test under AddressSanitizer.
void open_memory(size_t kernel_bytes, size_t table_cells);

constexpr uint8_t GARBAGE = 0xA5;
