/*
 * Plays a serial port that has to be polled before each character, and throws BoardFault on any
 * other use. A write closes the port until a status read has returned empty, and the count of busy
 * reads before that varies with the characters sent. The same flag tells require_drained whether
 * the last character was waited for.
 */
#include "emulator/strict_uart.h"

namespace {

constexpr uint64_t TRANSMIT_REGISTER = 0x00;
constexpr uint64_t LINE_STATUS_REGISTER = 0x14;

// Every other bit says the opposite, to catch a driver that tests the wrong one.
constexpr uint32_t STATUS_EMPTY = 0x20;
constexpr uint32_t STATUS_BUSY = ~STATUS_EMPTY;

}  // namespace

uint32_t StrictUart::read(uint64_t offset) {
    if (offset != LINE_STATUS_REGISTER) {
        throw BoardFault("read of a UART register other than the line status");
    }
    if (busy_polls_ > 0) {
        --busy_polls_;
        return STATUS_BUSY;
    }
    seen_empty_ = true;
    return STATUS_EMPTY;
}

void StrictUart::write(uint64_t offset, uint32_t word) {
    if (offset != TRANSMIT_REGISTER) {
        throw BoardFault("write to a UART register other than the transmit register");
    }
    if (!seen_empty_) {
        throw BoardFault("write to the UART while it was busy");
    }
    words_.push_back(word);
    // The first four writes are followed by 1, 2, 3 and 0 busy reads. Even after 0, the next write
    // needs a status read first.
    busy_polls_ = static_cast<uint32_t>(words_.size() % 4);
    seen_empty_ = false;
}

void StrictUart::require_drained() const {
    if (!words_.empty() && !seen_empty_) {
        throw BoardFault("the UART was left before it had taken the last character");
    }
}

std::string StrictUart::text() const {
    std::string text;
    for (const uint32_t word : words_) {
        // Keeps the low eight bits; words() still shows the whole word.
        text += static_cast<char>(word);
    }
    return text;
}
