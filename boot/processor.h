// What the loader needs of the processor and its bus. Host tests link their own in its place.
#pragma once

#include <stdint.h>

// a0 to a3 as the board's boot loader set them. They mean something only to the kernel.
struct EntryArguments {
    uint32_t a0;
    uint32_t a1;
    uint32_t a2;
    uint32_t a3;
};

// One 32-bit load or store, at an uncached address.
uint32_t read_device_register(uint32_t address);
void write_device_register(uint32_t address, uint32_t value);

// Makes what was stored in the range, which must not be empty, visible to instruction fetch.
void writeback_invalidate_range(uint32_t start, uint32_t length);

// Jumps to `address` with the arguments in a0 to a3 and the stack pointer as `startup` set it.
[[noreturn]] void jump_to_kernel(uint32_t address, const volatile EntryArguments& entry_arguments);

// Interrupts are off, so only a reset ends this.
extern "C" [[noreturn]] void spin_forever();
