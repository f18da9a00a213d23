/*
 * Feeds handmade headers to read_payload_header and checks both its verdict and what it leaves in
 * loader_state. The tests vary the properties byte, the size and the payload's length in turn, and
 * the first two share the checks in read_header.
 */
#include "lzma/payload_header.h"

#include <gtest/gtest.h>

#include "boot/loader_state.h"
#include "tests/host_memory.h"
#include "tests/streams.h"

namespace {

using Parameters = std::array<uint32_t, 3>;

Parameters stored_parameters() {
    return {loader_state.lc, loader_state.lp, loader_state.pb};
}

// Whatever the verdict, the whole header is taken and the size's low word is stored.
HeaderResult read_header(uint8_t properties, uint64_t size) {
    Bytes payload = make_header(properties, size);
    // Seven bytes follow the 13 of the header, so reading too far shows up in the cursor and the
    // count.
    payload.resize(20);
    place_payload(payload);
    const uint8_t* const start = loader_state.payload_cursor;

    const HeaderResult result = read_payload_header();

    EXPECT_EQ(loader_state.payload_cursor - start, 13);
    EXPECT_EQ(+loader_state.payload_bytes_left, 7U);
    EXPECT_EQ(+loader_state.unpacked_size, static_cast<uint32_t>(size));
    // place_payload cleared the state, so zeros here mean that a rejected header stored no
    // parameters.
    if (result == HeaderResult::Rejected) {
        EXPECT_EQ(stored_parameters(), (Parameters{0, 0, 0}));
    }
    return result;
}

TEST(PayloadHeader, SplitsEveryValidPropertiesByteAndRejectsTheRest) {
    for (uint32_t byte = 0; byte <= 255; ++byte) {
        SCOPED_TRACE(byte);
        // This size is 0x01361F69, with four different bytes, so a mix-up in their order would be
        // noticed.
        const HeaderResult result = read_header(static_cast<uint8_t>(byte), 20'324'201);
        // 9 * 5 * 5 = 225 combinations are valid. For example, 109 splits into 1, 2 and 2.
        ASSERT_EQ(result, byte < 225 ? HeaderResult::Accepted : HeaderResult::Rejected);
        if (result == HeaderResult::Accepted) {
            EXPECT_EQ(stored_parameters(), (Parameters{byte % 9, byte / 9 % 5, byte / 45}));
        }
    }
}

TEST(PayloadHeader, AcceptsOnlySizesThatFitBelowTheLoader) {
    for (const uint64_t size : {1U, 0xFFFFU, 0x017A0000U}) {
        EXPECT_EQ(read_header(0x6D, size), HeaderResult::Accepted) << size;
    }
    // 0x1'00000001 has an acceptable low word, so it is rejected only if the high word is checked
    // too.
    for (const uint64_t size :
         {0ULL, 0x017A0001ULL, 0x80000000ULL, 0x1'00000001ULL, 0x80000000'00000001ULL, ~0ULL}) {
        EXPECT_EQ(read_header(0x6D, size), HeaderResult::Rejected) << size;
    }
}

TEST(PayloadHeader, RejectsAShorterPayloadWithoutReadingPastIt) {
    for (size_t length = 0; length <= 13; ++length) {
        Bytes payload = make_header(0x6D, 1);
        payload.resize(length);
        // The block ends with the payload, so AddressSanitizer stops any read past a short header.
        place_payload(payload);
        EXPECT_EQ(read_payload_header(),
                  length == 13 ? HeaderResult::Accepted : HeaderResult::Rejected);
    }
}

}  // namespace
