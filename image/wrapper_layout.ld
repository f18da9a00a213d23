/* The file that the board's boot loader takes: loader.bin as one segment, entered at its start. */
#include "boot/memory_map.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

SECTIONS {
    .text KERNEL_ADDRESS : {
        startup = .;
        *(.text)
    }
}
