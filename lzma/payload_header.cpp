/*
 * Takes the header off the front of the payload and leaves in loader_state what decode_payload
 * starts from. prepare_payload_input has to run first, since it sets the cursor and the byte count
 * that every read then moves. Once a header is accepted, the cursor stands on the first byte of
 * the compressed stream.
 */
#include "lzma/payload_header.h"

#include "boot/loader_state.h"
#include "boot/memory_map.h"

namespace {

struct LzmaParameters {
    uint32_t lc;
    uint32_t lp;
    uint32_t pb;
};

// Does not check for the end: with no bytes left the count would wrap around. The size test in
// read_payload_header covers all 13 calls.
uint32_t read_payload_byte() {
    loader_state.payload_bytes_left = loader_state.payload_bytes_left - 1;
    const uint8_t* cursor = loader_state.payload_cursor;
    const uint32_t byte = *cursor;
    loader_state.payload_cursor = cursor + 1;
    return byte;
}

uint32_t read_little_endian_word() {
    uint32_t word = 0;
    for (uint32_t shift = 0; shift < 32; shift += 8) {
        word |= read_payload_byte() << shift;
    }
    return word;
}

// Divides by repeated subtraction. 93 loses 45 twice, giving pb 2, and the remaining 3 is below 9,
// so lp is 0 and lc is 3. Properties below 225 keep lc to at most 8, and lp and pb to at most 4.
void split_properties(uint8_t properties) {
    LzmaParameters parameters = {.lc = properties, .lp = 0, .pb = 0};
    for (; parameters.lc >= 45; parameters.lc -= 45) {
        ++parameters.pb;
    }
    for (; parameters.lc >= 9; parameters.lc -= 9) {
        ++parameters.lp;
    }
    loader_state.pb = parameters.pb;
    loader_state.lp = parameters.lp;
    loader_state.lc = parameters.lc;
}

}  // namespace

void prepare_payload_input() {
    loader_state.kernel_address = KERNEL_ADDRESS;
    loader_state.payload_cursor = PAYLOAD_START;
    loader_state.payload_bytes_left = static_cast<uint32_t>(PAYLOAD_END - PAYLOAD_START);
}

HeaderResult read_payload_header() {
    if (loader_state.payload_bytes_left < PAYLOAD_HEADER_SIZE) {
        return HeaderResult::Rejected;
    }

    const auto properties = static_cast<uint8_t>(read_payload_byte());
    // Read only to move the cursor on to the size.
    [[maybe_unused]] const uint32_t dictionary_size = read_little_endian_word();
    const uint32_t unpacked_size = read_little_endian_word();
    loader_state.unpacked_size = unpacked_size;
    // A size of 2^32 + 1 has a low word of 1 and would pass for a one-byte kernel if this half
    // were dropped.
    const uint32_t unpacked_size_high = read_little_endian_word();

    // A larger kernel would overwrite the running loader; an empty one would send the cache flush
    // around the whole address space.
    const bool kernel_fits =
        unpacked_size_high == 0 && unpacked_size >= 1 && unpacked_size <= KERNEL_SIZE_LIMIT;
    if (properties >= PROPERTIES_LIMIT || !kernel_fits) {
        return HeaderResult::Rejected;
    }
    split_properties(properties);
    return HeaderResult::Accepted;
}
