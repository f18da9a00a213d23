/*
 * Boots an image on an emulated MIPS core and judges its hand-over to a kernel. The caller loads
 * the image, calls boot once and reads the report. Meanwhile the engine calls back through
 * dispatch for blocks, stores, watched control instructions and UART accesses, and the handlers
 * share the cache state of the lines, the instruction count and the report. A store makes a line
 * Dirty, cache instructions lead it back to Coherent, and a block may run only from Coherent
 * lines. A handler ends the run by calling stop, or by throwing BoardFault, which dispatch records
 * as the fault.
 */
#include "emulator/board.h"

#include <endian.h>
#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <random>
#include <set>
#include <sstream>

namespace {

// The board's side of the contract, stated apart from the loader's so that a slip there shows.
constexpr uint32_t KSEG0 = 0x80000000;
constexpr uint32_t KSEG1 = 0xA0000000;
constexpr uint32_t KERNEL_ENTRY = 0x80060000;
constexpr uint32_t LINK_ADDRESS = 0x81800000;
constexpr uint32_t UART_ADDRESS = KSEG1 + 0x18020000;
constexpr uint32_t ROM_ADDRESS = KSEG1 + 0x1FC00000;
// Keeps the end of RAM at or below 0x90000000, well clear of KSEG1.
constexpr uint32_t LARGEST_RAM_MIB = 256;
constexpr uint32_t PAGE_BYTES = 0x1000;
constexpr uint32_t LINE_BYTES = 32;
constexpr uint32_t WRITE_BACK_DATA_LINE = 0x15;
constexpr uint32_t INVALIDATE_INSTRUCTION_LINE = 0x10;

// A hook on every instruction would be too slow, so only this much of the image is searched for
// control instructions. A flush beyond it would go unseen, and so fail the run.
constexpr uint32_t WATCHED_BYTES = 0x2000;

constexpr uint32_t REGISTER_V0 = 2;
constexpr uint32_t REGISTER_A0 = 4;
constexpr uint32_t REGISTER_SP = 29;

constexpr uint32_t MFC0 = 0x40000000;
constexpr uint32_t MTC0 = 0x40800000;
// Covers the rt and rd fields, bits 11 to 20. The select field stays in the comparison, so a move
// with a select other than 0 is not recognised.
constexpr uint32_t CP0_OPERANDS = 0x001FF800;
constexpr uint32_t EHB = 0x000000C0;
constexpr uint32_t SYNC = 0x0000000F;
constexpr uint32_t CACHE_OPCODE = 0x2F;
// A `beq $0, $0` with offset -1, which counts from the delay slot and so leads back to the branch.
constexpr uint32_t BRANCH_TO_SELF = 0x1000FFFF;

std::string hex(uint32_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(8) << std::setfill('0') << value;
    return text.str();
}

void check(uc_err error) {
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string("emulator: ") + uc_strerror(error));
    }
}

uint32_t big_endian_word(const uint8_t* bytes) {
    // Each byte is widened before the shift, because 0x80 or more shifted left by 24 would not fit
    // an int.
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

std::optional<ControlEvent::Kind> control_kind(uint32_t instruction) {
    using enum ControlEvent::Kind;
    if (instruction >> 26 == CACHE_OPCODE) {
        return Cache;
    }
    if ((instruction & ~CP0_OPERANDS) == MFC0) {
        return ReadCp0;
    }
    if ((instruction & ~CP0_OPERANDS) == MTC0) {
        return WriteCp0;
    }
    if (instruction == EHB) {
        return Ehb;
    }
    if (instruction == SYNC) {
        return Sync;
    }
    return std::nullopt;
}

void require_word_access(unsigned size) {
    if (size != 4) {
        throw BoardFault("UART access that is not 32 bits wide");
    }
}

}  // namespace

Image parse_elf_image(const Bytes& file) {
    // Offsets are 64 bits wide, so that sums with 32-bit values from the file cannot wrap past the
    // length check.
    const auto word = [&file](uint64_t offset) {
        if (offset + 4 > file.size()) {
            throw std::runtime_error("the image file is cut short");
        }
        return big_endian_word(&file[offset]);
    };
    // In order: the ELF magic, the 32-bit class with big-endian data, and an executable file for
    // machine 8, MIPS.
    const bool is_mips_executable =
        word(0) == 0x7F454C46 && word(4) >> 16 == 0x0102 && word(16) == 0x00020008;
    if (!is_mips_executable) {
        throw std::runtime_error("the image file is not a big-endian ELF32 executable for MIPS");
    }
    const uint32_t entry = word(24);
    const uint64_t segment = word(28);
    const uint32_t segment_count = word(44) >> 16;
    const uint64_t offset = word(segment + 4);
    // This is the segment's physical address, and the size below is its size in the file. Memory
    // that the segment wants zeroed beyond that size is not part of the image.
    const uint32_t address = word(segment + 12);
    const uint32_t size = word(segment + 16);
    if (segment_count != 1 || entry != address || offset + size > file.size()) {
        throw std::runtime_error("the image file is not one segment, entered at its first byte");
    }
    return {address, Bytes(file.data() + offset, file.data() + offset + size)};
}

// Turns a member into a callback. An exception must not pass through the engine, so it ends the run
// here; and the engine may run on a little after it has been told to stop.
template <auto Handler, typename... Values>
auto Board::dispatch(uc_struct* /*engine*/, Values... values, void* board) {
    Board& self = *static_cast<Board*>(board);
    try {
        if (self.running_) {
            return (self.*Handler)(values...);
        }
    } catch (const BoardFault& fault) {
        self.report_.fault = fault.what();
        self.stop();
    }
    // A value-initialised result: 0 for a UART read, nothing for the void handlers.
    return decltype((self.*Handler)(values...))();
}

// The default range, whose first address lies above its last, means everywhere.
template <typename Callback>
void Board::add_hook(int type, Callback* callback, uint64_t first, uint64_t last) {
    uc_hook hook = 0;
    // The engine keeps `this` for its callbacks, so the board must stay at one address while the
    // engine lives.
    check(uc_hook_add(engine_.get(), &hook, type, reinterpret_cast<void*>(callback), this, first,
                      last));
}

Board::Board(uint32_t ram_mib)
    : ram_(std::min(ram_mib, LARGEST_RAM_MIB) << 20),
      lines_(ram_.size() / LINE_BYTES),
      engine_(nullptr, [](uc_struct* engine) { uc_close(engine); }) {
    // Default-seeded, so every board starts with the same garbage and a failing run can be
    // repeated.
    std::mt19937_64 garbage;
    for (size_t i = 0; i < ram_.size(); i += sizeof(uint64_t)) {
        const uint64_t bits = garbage();
        std::memcpy(&ram_[i], &bits, sizeof bits);
    }

    uc_engine* engine = nullptr;
    check(
        uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN), &engine));
    // Owned from here on, so the engine is closed even if a later check throws.
    engine_.reset(engine);
    check(uc_ctl_set_cpu_model(engine, UC_CPU_MIPS32_74KF));
#ifdef uc_ctl_tlb_mode
    // From 2.1 on, Unicorn would give the hooks physical addresses, in which a cached and an
    // uncached access look the same.
    check(uc_ctl_tlb_mode(engine, UC_TLB_VIRTUAL));
#endif
    // The engine works directly on ram_, so read and read_word see the program's stores at once.
    // The vector must never be resized, and it is declared before engine_ so that it outlives it.
    check(uc_mem_map_ptr(engine, KSEG0, ram_.size(), UC_PROT_ALL, ram_.data()));
    check(uc_mem_map(engine, ROM_ADDRESS, PAGE_BYTES, UC_PROT_READ | UC_PROT_EXEC));
    check(uc_mmio_map(engine, UART_ADDRESS, PAGE_BYTES,
                      dispatch<&Board::on_uart_read, uint64_t, unsigned>, this,
                      dispatch<&Board::on_uart_write, uint64_t, unsigned, uint64_t>, this));
    add_hook(UC_HOOK_BLOCK, dispatch<&Board::on_block, uint64_t, uint32_t>);
    add_hook(UC_HOOK_MEM_WRITE, dispatch<&Board::on_store, int, uint64_t, int, int64_t>);
    // Register 0 is left out, as it is hard-wired to zero. The others get garbage, so that an
    // image relying on a cleared register shows itself.
    for (uint32_t number = 1; number < 32; ++number) {
        write_register(number, static_cast<uint32_t>(garbage()));
    }
}

void Board::load(const Image& image) {
    // This copy bypasses the store hook, so the lines keep their initial state, Coherent, and the
    // image can run without a flush. An image that does not fit in RAM throws before anything is
    // copied.
    std::ranges::copy(image.bytes, ram_.begin() + ram_offset(image.address, image.bytes.size()));
}

BootReport Board::boot(uint32_t entry, const Bytes& kernel, const BootOptions& options) {
    // Only the address is kept, so the caller's kernel must live until boot returns.
    kernel_ = &kernel;
    options_ = options;
    // For a kernel of 1,000,000 bytes the default is 450 million instructions.
    instruction_budget_ = options.instruction_budget.value_or(50'000'000 + 400 * kernel.size());
    // Searches RAM for instructions, so the image must have been loaded by now.
    watch_control_instructions(entry);
    for (uint32_t i = 0; i < 4; ++i) {
        write_register(REGISTER_A0 + i, options.arguments.at(i));
    }

    running_ = true;
    const uc_err error = uc_emu_start(engine_.get(), entry, KSEG1, 0, 0);
    // Still set means that no handler called stop: the engine gave up by itself, for example on an
    // access it could not carry out.
    if (running_) {
        report_.fault =
            "the processor stopped near " + hex(latest_block_) + ": " + uc_strerror(error);
        running_ = false;
    }
    report_.console = uart_.text();
    // The report is moved out and the instruction count is never reset, so a board is good for one
    // boot.
    return std::move(report_);
}

// Both where the image is entered and where it will copy itself.
void Board::watch_control_instructions(uint32_t start) {
    // A set, because both addresses coincide when the image is entered where it is linked; a
    // second hook there would record each event twice.
    std::set<uint32_t> addresses;
    for (uint32_t offset = 0; offset < WATCHED_BYTES; offset += 4) {
        if (control_kind(read_word(start + offset))) {
            addresses.insert({start + offset, LINK_ADDRESS + offset});
        }
    }
    for (const uint32_t address : addresses) {
        add_hook(UC_HOOK_CODE, dispatch<&Board::on_control_instruction, uint64_t, uint32_t>,
                 address, address);
    }
}

void Board::on_block(uint64_t address, uint32_t size) {
    const auto start = static_cast<uint32_t>(address);
    // An image may itself be entered at KERNEL_ENTRY. The count is still 0 at that first block, so
    // only a later arrival is taken for the kernel.
    if (start == KERNEL_ENTRY && instructions_ > 0 && !report_.hand_over) {
        enter_kernel();
    }
    require_coherent(start, size);
    // The same block twice in a row, beginning with a branch to itself, is a deliberate spin and
    // ends the run without a fault.
    if (start == latest_block_ && read_word(start) == BRANCH_TO_SELF) {
        uart_.require_drained();
        stop();
    }
    latest_block_ = start;
    // Counted by whole blocks as they are entered, and after enter_kernel, so the hand-over's
    // figure leaves out the kernel's own first block.
    instructions_ += size / 4;
    if (instructions_ > instruction_budget_) {
        throw BoardFault("still running near " + hex(start) + " after " +
                         std::to_string(instruction_budget_) + " instructions");
    }
}

void Board::on_control_instruction(uint64_t address, uint32_t /*size*/) {
    const uint32_t instruction = read_word(static_cast<uint32_t>(address));
    const auto kind = control_kind(instruction);
    if (!kind) {
        return;  // overwritten since the search
    }
    const uint32_t rs = instruction >> 21 & 31;
    const uint32_t rt = instruction >> 16 & 31;
    const uint32_t rd = instruction >> 11 & 31;

    // In EHB and SYNC the bits of rd are zero, so their events carry 0 here.
    ControlEvent event = {*kind, rd};
    if (kind == ControlEvent::Kind::WriteCp0) {
        event.value = read_register(rt);
    } else if (kind == ControlEvent::Kind::Cache) {
        event.which = rt;
        // The offset is signed: 0xFFE0 in the low half means 32 bytes below the base register.
        event.value = read_register(rs) + static_cast<uint32_t>(static_cast<int16_t>(instruction));
        // An address outside RAM throws here, so a stray cache operation becomes a fault.
        Line& line = lines_[ram_offset(event.value, 1) / LINE_BYTES];
        // Only the order write back, then invalidate, leads to Coherent. Invalidating a Dirty line
        // changes nothing, and a new store makes the line Dirty again from either state.
        if (event.which == WRITE_BACK_DATA_LINE && line == Line::Dirty) {
            line = Line::WrittenBack;
        } else if (event.which == INVALIDATE_INSTRUCTION_LINE && line == Line::WrittenBack) {
            line = Line::Coherent;
        }
    }
    report_.events.push_back(event);
}

void Board::on_store(int /*type*/, uint64_t address, int size, int64_t /*value*/) {
    const auto target = static_cast<uint32_t>(address);
    if (target / PAGE_BYTES != UART_ADDRESS / PAGE_BYTES) {
        // Marking the line of the first byte is enough, since an aligned store cannot cross a
        // 32-byte line. A store that is neither in RAM nor in the UART's page throws.
        lines_[ram_offset(target, static_cast<size_t>(size)) / LINE_BYTES] = Line::Dirty;
    }
}

uint64_t Board::on_uart_read(uint64_t offset, unsigned size) {
    require_word_access(size);
    return uart_.read(offset);
}

void Board::on_uart_write(uint64_t offset, unsigned size, uint64_t value) {
    require_word_access(size);
    uart_.write(offset, static_cast<uint32_t>(value));
}

void Board::enter_kernel() {
    uart_.require_drained();
    const Bytes found = read(KERNEL_ENTRY, kernel_->size());
    // The whole kernel is compared before the hand-over is recorded, and the fault names the first
    // byte that differs.
    if (found != *kernel_) {
        const auto offset = std::ranges::mismatch(found, *kernel_).in1 - found.begin();
        throw BoardFault("the kernel was entered with a wrong byte at " +
                         hex(KERNEL_ENTRY + static_cast<uint32_t>(offset)));
    }
    // on_block checks only the blocks that run; this covers all of the kernel, including parts
    // that would be reached later.
    require_coherent(KERNEL_ENTRY, static_cast<uint32_t>(found.size()));

    HandOver hand_over = {{}, read_register(REGISTER_SP), instructions_};
    for (uint32_t i = 0; i < 4; ++i) {
        hand_over.arguments.at(i) = read_register(REGISTER_A0 + i);
    }
    report_.hand_over = hand_over;
    if (!options_.run_kernel) {
        stop();
    }
}

void Board::require_coherent(uint32_t address, uint32_t size) const {
    const uint32_t offset = ram_offset(address, size);
    // Partly covered lines count at both ends: 0x20 bytes from 0x80060010 touch the lines at
    // 0x80060000 and 0x80060020.
    for (uint32_t line = offset / LINE_BYTES; line * LINE_BYTES < offset + size; ++line) {
        if (lines_[line] != Line::Coherent) {
            throw BoardFault("the code at " + hex(KSEG0 + line * LINE_BYTES) +
                             " was stored but not flushed from the caches");
        }
    }
}

void Board::stop() {
    // Tells boot that the end was intended, and makes dispatch ignore callbacks that still arrive.
    running_ = false;
    uc_emu_stop(engine_.get());
}

uint32_t Board::ram_offset(uint32_t address, size_t size) const {
    // An address below KSEG0 wraps to a huge offset, and one in KSEG1 gives at least 0x20000000,
    // beyond the largest RAM. The single comparison below thus rejects both.
    const uint32_t offset = address - KSEG0;
    if (offset + size > ram_.size()) {
        throw BoardFault("access outside the RAM at " + hex(address));
    }
    return offset;
}

Bytes Board::read(uint32_t address, size_t size) const {
    const uint8_t* first = ram_.data() + ram_offset(address, size);
    return {first, first + size};
}

uint32_t Board::read_word(uint32_t address) const {
    return big_endian_word(&ram_[ram_offset(address, 4)]);
}

uint32_t Board::read_register(uint32_t number) const {
    uint64_t value = 0;
    check(uc_reg_read(engine_.get(), UC_MIPS_REG_0 + static_cast<int>(number), &value));
    return static_cast<uint32_t>(value);
}

void Board::write_register(uint32_t number, uint32_t value) {
    const uint64_t wide = value;
    check(uc_reg_write(engine_.get(), UC_MIPS_REG_0 + static_cast<int>(number), &wide));
}

// The engine's interface reaches little of coprocessor 0, so the processor is made to do it.
uint32_t Board::read_cp0(uint32_t number) {
    // Register 12, for example, gives 0x40026000, `mfc0 $v0, $12`. The number must be below 32 or
    // it would spill into the rt field, and the old value of v0 is lost.
    run_rom_instruction(MFC0 | REGISTER_V0 << 16 | number << 11);
    return read_register(REGISTER_V0);
}

void Board::write_cp0(uint32_t number, uint32_t value) {
    write_register(REGISTER_V0, value);
    run_rom_instruction(MTC0 | REGISTER_V0 << 16 | number << 11);
}

// Each at an address of its own, since the engine keeps what it has translated.
void Board::run_rom_instruction(uint32_t instruction) {
    const uint32_t address = ROM_ADDRESS + rom_used_;
    // At 8 bytes a time the page lasts for 512 accesses to coprocessor 0 on each board; after that
    // the write below fails and check throws.
    rom_used_ += 8;
    // The emulated core is big-endian, whatever the host is.
    const uint32_t stored = htobe32(instruction);
    check(uc_mem_write(engine_.get(), address, &stored, sizeof stored));
    // Runs just one instruction. It must happen outside boot, while running_ is false: otherwise
    // on_block would report this address as outside the RAM.
    check(uc_emu_start(engine_.get(), address, address + 4, 0, 0));
}
