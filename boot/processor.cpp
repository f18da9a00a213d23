#include "boot/processor.h"

uint32_t read_device_register(uint32_t address) {
    return *reinterpret_cast<volatile uint32_t*>(address);
}

void write_device_register(uint32_t address, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(address) = value;
}

void spin_forever() {
    for (;;) {
        asm volatile("");  // C++ may assume that a loop without effects ends
    }
}
