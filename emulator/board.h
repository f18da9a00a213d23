// An emulated router: a 74K core, RAM that starts as garbage, a UART, and a boot loader.
//
// It is stricter than hardware. The engine has no caches, so the board keeps track of every line
// that is stored to, and refuses to run it until it has been written back and invalidated.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/strict_uart.h"
#include "image/files.h"

struct uc_struct;

// Bytes to be placed at an address and entered there.
struct Image {
    uint32_t address;
    Bytes bytes;
};

// Takes the one segment of a kernel_loader.elf.
Image parse_elf_image(const Bytes& file);

using Arguments = std::array<uint32_t, 4>;

struct BootOptions {
    Arguments arguments = {0x00000002, 0xA1F8FFB0, 0xA1F90450, 0xFFFFFFFF};
    bool run_kernel = false;  // run on after the hand-over, until the kernel spins
    std::optional<uint64_t> instruction_budget = std::nullopt;  // or ample for the kernel's size
};

// An instruction that manages the processor, in the order executed.
struct ControlEvent {
    enum class Kind { ReadCp0, WriteCp0, Ehb, Sync, Cache };

    Kind kind;
    uint32_t which = 0;  // the register (select 0), or the cache operation
    uint32_t value = 0;  // what was written, or the address

    bool operator==(const ControlEvent&) const = default;
};

// The machine at the kernel's first instruction.
struct HandOver {
    Arguments arguments;
    uint32_t stack_pointer;
    uint64_t instructions;  // executed since the image was entered
};

struct BootReport {
    std::optional<HandOver> hand_over;  // only if the kernel was whole and all of it flushed
    std::string fault;                  // empty if the run ended at the hand-over or in a spin
    std::string console;
    std::vector<ControlEvent> events;
};

class Board {
public:
    explicit Board(uint32_t ram_mib = 32);
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void load(const Image& image);

    // Enters the image at `entry`, and expects it to hand over to `kernel`. Once for each board.
    BootReport boot(uint32_t entry, const Bytes& kernel, const BootOptions& options = {});

    [[nodiscard]] Bytes read(uint32_t address, size_t size) const;
    [[nodiscard]] uint32_t read_word(uint32_t address) const;
    [[nodiscard]] uint32_t read_register(uint32_t number) const;
    uint32_t read_cp0(uint32_t number);
    void write_cp0(uint32_t number, uint32_t value);

private:
    enum class Line : uint8_t { Coherent, Dirty, WrittenBack };

    template <auto Handler, typename... Values>
    static auto dispatch(uc_struct* engine, Values... values, void* board);
    template <typename Callback>
    void add_hook(int type, Callback* callback, uint64_t first = 1, uint64_t last = 0);

    void on_block(uint64_t address, uint32_t size);
    void on_control_instruction(uint64_t address, uint32_t size);
    void on_store(int type, uint64_t address, int size, int64_t value);
    uint64_t on_uart_read(uint64_t offset, unsigned size);
    void on_uart_write(uint64_t offset, unsigned size, uint64_t value);

    void watch_control_instructions(uint32_t start);
    void enter_kernel();
    void require_coherent(uint32_t address, uint32_t size) const;
    void run_rom_instruction(uint32_t instruction);
    void stop();
    [[nodiscard]] uint32_t ram_offset(uint32_t address, size_t size) const;
    void write_register(uint32_t number, uint32_t value);

    Bytes ram_;
    std::vector<Line> lines_;
    StrictUart uart_;
    std::unique_ptr<uc_struct, void (*)(uc_struct*)> engine_;
    uint32_t rom_used_ = 0;

    bool running_ = false;
    const Bytes* kernel_ = nullptr;
    BootOptions options_;
    uint64_t instruction_budget_ = 0;
    uint64_t instructions_ = 0;
    uint32_t latest_block_ = 0;
    BootReport report_;
};
