// Stands in for a kernel when the build is given none. It borrows the loader's console and stack.
#include "boot/processor.h"
#include "console/printer.h"

extern "C" [[noreturn, gnu::used]] void demo_kernel(uint32_t a0, uint32_t a1, uint32_t a2,
                                                    uint32_t a3) {
    print_formatted("Demo kernel: a0=%08x a1=%08x a2=%08x a3=%08x\n", a0, a1, a2, a3);
    spin_forever();
}
