// A UART that is sometimes busy, and that throws BoardFault at anything a driver should not do.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// Something that would crash or hang a real board, or work on it only by luck.
struct BoardFault : std::runtime_error {
    using runtime_error::runtime_error;
};

class StrictUart {
public:
    uint32_t read(uint64_t offset);
    void write(uint64_t offset, uint32_t word);

    // Call when the driver is done: it must have seen the last character taken.
    void require_drained() const;

    [[nodiscard]] const std::vector<uint32_t>& words() const { return words_; }
    [[nodiscard]] std::string text() const;

private:
    std::vector<uint32_t> words_;
    uint32_t busy_polls_ = 3;  // the boot loader's last character is still going out
    bool seen_empty_ = false;
};
