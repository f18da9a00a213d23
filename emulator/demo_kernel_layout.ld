/* Like any kernel, the demo is linked for KERNEL_ADDRESS and entered at its first byte. */
#include "boot/memory_map.h"

OUTPUT_ARCH(mips)
ENTRY(demo_kernel)

SECTIONS {
    .text KERNEL_ADDRESS : {
        *(.text.demo_kernel)
        *(.text .text.* .rodata .rodata.*)
    }
    /DISCARD/ : { *(.MIPS.abiflags .reginfo) }
}

ASSERT(demo_kernel == KERNEL_ADDRESS, "demo_kernel must be the first byte")
