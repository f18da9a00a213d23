// The whole road of a boot, from `startup` to the kernel.
#include "boot/loader_state.h"
#include "boot/processor.h"
#include "console/printer.h"
#include "lzma/decoder.h"
#include "lzma/payload_header.h"

namespace {

[[noreturn, gnu::noinline]] void halt_system() {
    print_formatted("\nSystem halted!\n");
    spin_forever();
}

[[noreturn]] void hand_over_to_kernel(uint32_t kernel_address,
                                      const volatile EntryArguments& entry_arguments) {
    // No barrier follows the kernel's cache flush: this message is what parts it from the jump.
    print_formatted("Starting kernel at %08x...\n\n", kernel_address);
    jump_to_kernel(kernel_address, entry_arguments);
}

}  // namespace

extern "C" [[noreturn]] void boot_sequence(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    // Volatile, so that they wait in this frame and tie up no registers.
    const volatile EntryArguments entry_arguments = {a0, a1, a2, a3};

    print_formatted("\n\nHaldrun kernel loader for AR7XXX/AR9XXX\n");
    print_formatted("LZMA boot stage\n");

    prepare_payload_input();
    if (read_payload_header() == HeaderResult::Rejected) {
        print_formatted("Incorrect LZMA stream properties!\n");
        halt_system();
    }

    print_formatted("Decompressing kernel... ");
    if (decode_payload() == DecodeResult::Failure) {
        print_formatted("failed, ");
        print_formatted("data error!\n");
        halt_system();
    }
    print_formatted("done!\n");

    const uint32_t kernel_address = loader_state.kernel_address;
    writeback_invalidate_range(kernel_address, loader_state.unpacked_size);
    hand_over_to_kernel(kernel_address, entry_arguments);
}
