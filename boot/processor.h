// What the loader needs of the processor and its bus. Host tests link their own in its place.
#pragma once

#include <stdint.h>

// One 32-bit load or store, at an uncached address.
uint32_t read_device_register(uint32_t address);
void write_device_register(uint32_t address, uint32_t value);

// Interrupts are off, so only a reset ends this.
extern "C" [[noreturn]] void spin_forever();
