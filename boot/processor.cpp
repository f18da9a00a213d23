/*
 * Reaches the hardware for the loader: device registers through volatile pointers, the caches one
 * line at a time, and the kernel through a jump in assembly.
 */
#include "boot/processor.h"

#include "boot/memory_map.h"

uint32_t read_device_register(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

void write_device_register(uint32_t address, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

void writeback_invalidate_range(uint32_t start, uint32_t length) {
    constexpr uint32_t LINE_MASK = ~uint32_t{CACHE_LINE_BYTES - 1};
    // The lines are counted from the last byte: start 0x80060010 with length 0x20 ends at
    // 0x8006002F, so the lines at 0x80060000 and 0x80060020 are flushed. Length 0 at an aligned
    // start would put last_line below the first line, and the loop would run on round the address
    // space.
    const uint32_t last_line = (start + length - 1) & LINE_MASK;
    uint32_t line = start & LINE_MASK;
    do {
        // The data goes to memory first, since the instruction cache refills from there.
        asm volatile("cache %0, 0(%1)" : : "i"(HIT_WRITEBACK_INV_D), "r"(line) : "memory");
        asm volatile("cache %0, 0(%1)" : : "i"(HIT_INVALIDATE_I), "r"(line) : "memory");
        line += CACHE_LINE_BYTES;
    } while (line != last_line + CACHE_LINE_BYTES);
}

// Assembly, because a call that never returns would leave the callers' frames on the stack.
void jump_to_kernel(uint32_t address, const volatile EntryArguments& entry_arguments) {
    register uint32_t a0 asm("a0") = entry_arguments.a0;
    register uint32_t a1 asm("a1") = entry_arguments.a1;
    register uint32_t a2 asm("a2") = entry_arguments.a2;
    register uint32_t a3 asm("a3") = entry_arguments.a3;
    asm volatile(
        "addiu $sp, %[top], -%[area]\n\t"
        "jr %[address]"
        :
        : [top] "r"(LOADER_STACK_TOP), [area] "i"(ARGUMENT_AREA_SIZE), [address] "r"(address),
          "r"(a0), "r"(a1), "r"(a2), "r"(a3)
        : "memory");
    __builtin_unreachable();
}

void spin_forever() {
    for (;;) {
        asm volatile("");  // C++ may assume that a loop without effects ends
    }
}
