/* The loader at its link address. Preprocessed, with RAM_MIB defined by the build. */
#include "boot/memory_map.h"
#include "image/payload_settings.h"

OUTPUT_ARCH(mips)
ENTRY(startup)

PHDRS {
    image PT_LOAD FLAGS(5);
    state PT_LOAD FLAGS(6);
}

SECTIONS {
    kernel_region = KERNEL_ADDRESS;

    . = LOADER_LINK_ADDRESS;
    .text : SUBALIGN(4) {
        KEEP(*(.text.startup_entry))
        *(.text .text.*)
    } :image
    .rodata ALIGN(4) : SUBALIGN(4) {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }
    .payload : {
        PAYLOAD_START = .;
        KEEP(*(.payload))
        PAYLOAD_END = .;
    }

    /* On a line boundary, so that startup's flush covers exactly what it copied. */
    .bss ALIGN(CACHE_LINE_BYTES) (NOLOAD) : {
        LOADER_STATE_ADDRESS = .;
        *(.bss .bss.* .sbss .sbss.* COMMON)
    } :state
    LOADER_STACK_TOP = LOADER_STATE_ADDRESS + LOADER_STATE_SIZE + LOADER_STACK_SIZE;
    PROBABILITY_TABLE_ADDRESS = LOADER_STACK_TOP;

    /* Collected only to be refused below. */
    .data : { *(.data .data.* .sdata .sdata.* .got) }
    .constructors : { KEEP(*(.init_array* .ctors*)) }

    /DISCARD/ : { *(.MIPS.abiflags .reginfo .pdr .comment .note*) }
}

/* Figures for the refusals below and for the build's summary. */
LOADER_BYTES = ABSOLUTE(PAYLOAD_START) - LOADER_LINK_ADDRESS;
COPY_BYTES = ABSOLUTE(LOADER_STATE_ADDRESS) - LOADER_LINK_ADDRESS;
COPY_LIMIT = KERNEL_SIZE_LIMIT;
RAM_BYTES_NEEDED = ABSOLUTE(PROBABILITY_TABLE_ADDRESS) - RAM_ADDRESS
    + 4 * PROBABILITY_TABLE_CELLS(PAYLOAD_LC, PAYLOAD_LP);
RAM_MIB_NEEDED = (RAM_BYTES_NEEDED + 0xFFFFF) >> 20;
RAM_MIB_PRESENT = RAM_MIB;

/* image/link_loader.sh shows the first that fails, and fills in each {symbol}. */
ASSERT(KERNEL_ADDRESS < LOADER_LINK_ADDRESS, "error: the kernel must lie below the link address")
ASSERT(startup == LOADER_LINK_ADDRESS, "error: startup must be the image's first byte")
ASSERT(LOADER_LINK_ADDRESS % CACHE_LINE_BYTES == 0, "error: the link address must begin a cache line")
ASSERT(SIZEOF(.data) == 0, "error: the loader can have no initialised variables")
ASSERT(SIZEOF(.constructors) == 0, "error: the loader can have no constructors: nothing runs them")
ASSERT(SIZEOF(.bss) == LOADER_STATE_SIZE, "error: loader_state must be the loader's only variable")
ASSERT(COPY_BYTES <= COPY_LIMIT,
       "error: the image takes {COPY_BYTES} bytes, but only {COPY_LIMIT} fit below the link address")
ASSERT(RAM_MIB_NEEDED <= RAM_MIB_PRESENT,
       "error: the image needs {RAM_MIB_NEEDED} MiB of RAM ({RAM_BYTES_NEEDED} bytes), but RAM_MIB is {RAM_MIB_PRESENT}")
