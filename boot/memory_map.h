// Every address and size of the loader. Assembly and the link scripts read this file too, hence the
// macros.
//
// The emulated board (emulator/board.cpp) and the tests state the addresses for themselves, so that
// a slip here shows. After a change, `make run` and `make test` report false faults until they
// follow.
#pragma once

// Where the board's boot loader places the image, and where the kernel is unpacked and entered.
#define KERNEL_ADDRESS 0x80060000

// Where the loader runs once it has moved itself out of the kernel's way.
#define LOADER_LINK_ADDRESS 0x81800000

// The room below the loader, first for the image and then for the kernel.
#define KERNEL_SIZE_LIMIT (LOADER_LINK_ADDRESS - KERNEL_ADDRESS)

// The first byte of RAM, seen through the cached segment KSEG0.
#define RAM_ADDRESS 0x80000000

// The UART's registers, seen through the uncached segment KSEG1.
#define CONSOLE_UART_ADDRESS 0xB8020000

// The cache line, and the CACHE instruction's two operations on the line that holds an address.
#define CACHE_LINE_BYTES 32
#define HIT_WRITEBACK_INV_D 0x15
#define HIT_INVALIDATE_I 0x10

#define LOADER_STATE_SIZE 32
#define LOADER_STACK_SIZE 0x2000

// What the calling convention leaves free above a callee's stack pointer: four argument words.
#define ARGUMENT_AREA_SIZE 16

// The probability table's length in 32-bit cells.
#define FIXED_CELL_COUNT 1846
#define LITERAL_MODEL_CELLS 768
#define PROBABILITY_TABLE_CELLS(lc, lp) (FIXED_CELL_COUNT + (LITERAL_MODEL_CELLS << ((lc) + (lp))))

#ifdef __cplusplus
#include <stdint.h>

// Placed by image/loader_layout.ld.
extern "C" {
extern uint8_t kernel_region[];  // at KERNEL_ADDRESS
extern const uint8_t PAYLOAD_START[];
extern const uint8_t PAYLOAD_END[];
extern uint8_t LOADER_STACK_TOP[];
extern uint32_t PROBABILITY_TABLE_ADDRESS[];
}
#endif
