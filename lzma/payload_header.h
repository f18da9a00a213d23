// The header of the payload, which is one stream in the .lzma (LZMA-alone) format.
#pragma once

#include <stdint.h>

// Multi-byte fields are little-endian.
struct PayloadHeader {
    uint8_t properties;          // lc + 9 * lp + 45 * pb
    uint8_t dictionary_size[4];  // ignored: the whole output is the window
    uint8_t unpacked_size[8];
};

constexpr uint32_t PAYLOAD_HEADER_SIZE = sizeof(PayloadHeader);
static_assert(PAYLOAD_HEADER_SIZE == 13);

constexpr uint32_t PROPERTIES_LIMIT = 9 * 5 * 5;

enum class HeaderResult { Rejected, Accepted };

// Points `loader_state` at the payload and at the kernel's place.
void prepare_payload_input();

// Takes the header off the input and stores `unpacked_size`; stores lc, lp and pb as well if the
// properties are valid and the kernel fits below the loader. Rejects a payload that is shorter than
// a header without reading any of it.
[[nodiscard]] HeaderResult read_payload_header();
