// startup: the image's first byte, where the board's boot loader enters.
//
// In:       a0 to a3, meant for the kernel. Kernel mode; RAM, the caches and the UART set up; the
//           image anywhere in KSEG0.
// Out:      jumps to boot_sequence at its link address, with a0 to a3 untouched, interrupts off,
//           loader_state cleared and sp set. Spins instead if the image lies partly over the place
//           to which it must be copied.
// Clobbers: t0 to t4, ra. There is no stack.
//
// Until that jump the code may be running anywhere, so it must use neither j nor jal, which are
// absolute.
#include "boot/memory_map.h"

#define CP0_COUNT       $9
#define CP0_COMPARE     $11
#define CP0_STATUS      $12
#define CP0_CAUSE       $13
#define CP0_CONFIG      $16
#define CP0_WATCHLO     $18
#define CP0_WATCHHI     $19

#define STATUS_CU0          0x10000000
#define STATUS_MODE_BITS    0x1F            // KSU, ERL, EXL and IE
#define CONFIG_K0_BITS      0x7
#define KSEG0_CACHE_MODE    3               // cached, write-back

#define scratch         $t0
#define run_offset      $t1
#define source          $t2
#define cursor          $t3
#define state_address   $t4

        .set    noreorder                   // delay slots are ours: run_offset counts on it
        .set    noat
        .section .text.startup_entry, "ax", @progbits
        .globl  startup
        .type   startup, @function
startup:

set_up_processor:
        mtc0    $zero, CP0_WATCHLO
        mtc0    $zero, CP0_WATCHHI
        mtc0    $zero, CP0_CAUSE

        mfc0    scratch, CP0_STATUS
        li      cursor, STATUS_CU0 | STATUS_MODE_BITS
        or      scratch, cursor
        xori    scratch, STATUS_MODE_BITS
        mtc0    scratch, CP0_STATUS
        ehb

        mfc0    scratch, CP0_CONFIG
        ori     scratch, CONFIG_K0_BITS
        xori    scratch, CONFIG_K0_BITS ^ KSEG0_CACHE_MODE
        mtc0    scratch, CP0_CONFIG
        nop

        mtc0    $zero, CP0_COUNT
        mtc0    $zero, CP0_COMPARE
        ehb

measure_run_offset:
        la      scratch, probe_point
        bal     probe_point
         lui    state_address, %hi(LOADER_STATE_ADDRESS)
probe_point:
        subu    run_offset, $ra, scratch
        beqz    run_offset, clear_loader_state
         addiu  state_address, %lo(LOADER_STATE_ADDRESS)

        // A copy that overlaps itself would destroy the loader. There is no console yet to say so.
        li      cursor, LOADER_LINK_ADDRESS
        addu    source, cursor, run_offset
        sltu    scratch, source, state_address
        beqz    scratch, copy_to_link_address       // begins above the destination
         addu   scratch, state_address, run_offset
        sltu    scratch, cursor, scratch
        beqz    scratch, copy_to_link_address       // ends below it
         nop
refuse_overlap:
        b       refuse_overlap
         nop

copy_to_link_address:
        lw      scratch, 0(source)
        addiu   source, 4
        addiu   cursor, 4
        bne     cursor, state_address, copy_to_link_address
         sw     scratch, -4(cursor)

        // The link layout puts both ends of the copy on line boundaries.
        li      cursor, LOADER_LINK_ADDRESS
flush_copy:
        cache   HIT_WRITEBACK_INV_D, 0(cursor)
        cache   HIT_INVALIDATE_I, 0(cursor)
        addiu   cursor, CACHE_LINE_BYTES
        bne     cursor, state_address, flush_copy
         nop
        sync

clear_loader_state:
        addiu   scratch, state_address, LOADER_STATE_SIZE
1:      addiu   state_address, 4
        bne     state_address, scratch, 1b
         sw     $zero, -4(state_address)

        la      scratch, boot_sequence
        lui     $sp, %hi(LOADER_STACK_TOP - ARGUMENT_AREA_SIZE)
        jr      scratch
         addiu  $sp, %lo(LOADER_STACK_TOP - ARGUMENT_AREA_SIZE)

        .size   startup, . - startup
