# The Haldrun kernel loader.

BUILD         ?= build
CROSS_COMPILE ?= mips-linux-gnu-
RAM_MIB       ?= 32

ifneq ($(words $(BUILD)),1)
$(error BUILD must name one folder, without blanks)
endif

# KERNEL may be any file name. So make never expands it, and recipes get it from the environment.
override KERNEL := $(value KERNEL)
export KERNEL RAM_MIB CXX CROSS_COMPILE

MAKEFLAGS += --no-builtin-rules --no-print-directory
.DELETE_ON_ERROR:
.DEFAULT_GOAL := all
.PHONY: all run test setup FORCE

# ---- Compilers -----------------------------------------------------------------------------------

COMMON_FLAGS := -std=c++20 -I. -g -fno-strict-aliasing \
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror

# MIPS32 release 2 and nothing more: no FPU, no global pointer, no library.
TARGET_FLAGS := -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 \
    -ffreestanding -fno-exceptions -fno-rtti

MIPS_FLAGS := $(COMMON_FLAGS) $(TARGET_FLAGS) -Os -mno-branch-likely -mno-check-zero-division \
    -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections
HOST_FLAGS := $(COMMON_FLAGS) -O2
TEST_FLAGS := $(COMMON_FLAGS) -O1 -fsanitize=address,undefined -fno-sanitize-recover=all

MIPS_CXX := $(CROSS_COMPILE)g++ $(MIPS_FLAGS) -ffile-prefix-map="$$PWD"=.
MIPS_LD  := $(CROSS_COMPILE)ld -EB -z max-page-size=0x1000 --fatal-warnings
OBJCOPY  := $(CROSS_COMPILE)objcopy

# $(call objects,KIND,SOURCES)
objects = $(patsubst %,$(BUILD)/$1/%.o,$(basename $2))

# Opens a recipe: one line for the step, and its commands only with V=1.
Q    := $(if $(filter 1,$(V)),,@)
step  = @mkdir -p $(@D) && printf '  %-8s%s\n' $1 $@

$(BUILD)/mips/%.o: %.cpp $(BUILD)/stamps/compilers
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -MMD -MP -c $< -o $@

$(BUILD)/mips/%.o: %.S $(BUILD)/stamps/compilers
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -Wa,--fatal-warnings -MMD -MP -c $< -o $@

$(BUILD)/mips/%.ld: %.ld $(BUILD)/stamps/compilers $(BUILD)/stamps/ram
	$(call step,CPP)
	$(Q)$(CROSS_COMPILE)g++ -E -P -undef -x assembler-with-cpp -I. -DRAM_MIB=$(RAM_MIB) \
	    -MMD -MP -MT $@ -MF $@.d $< -o $@

$(BUILD)/host/%.o: %.cpp $(BUILD)/stamps/compilers
	$(call step,HOST)
	$(Q)$(CXX) $(HOST_FLAGS) -MMD -MP -c $< -o $@

$(BUILD)/test/%.o: %.cpp $(BUILD)/stamps/compilers
	$(call step,HOST)
	$(Q)$(CXX) $(TEST_FLAGS) -MMD -MP -c $< -o $@

-include $(wildcard $(BUILD)/*/*/*.d)

# ---- Set-up and stamps ---------------------------------------------------------------------------

setup:
	$(Q)scripts/set_up.sh

# Every step depends on a stamp, so for these goals none starts before the packages are there.
SETUP := $(if $(filter setup run test,$(MAKECMDGOALS)),setup)

# A stamp holds what its STAMP command prints, and is touched only when that changes.
$(BUILD)/stamps/%: FORCE | $(SETUP)
	@now=$$($(STAMP)) && mkdir -p $(@D) && { echo "$$now" | cmp -s - $@ || echo "$$now" >$@; }

$(BUILD)/stamps/compilers: STAMP = \
    echo $(CROSS_COMPILE) $(MIPS_FLAGS) $(CXX) $(HOST_FLAGS) $(TEST_FLAGS); cksum Makefile

$(BUILD)/stamps/ram: STAMP = echo "$$RAM_MIB" | grep -Ex '[1-9][0-9]{0,3}' || \
    { echo "error: RAM_MIB must be a whole number from 1 to 9999, not '$$RAM_MIB'" >&2; false; }

# By content, since a file's date says nothing when KERNEL names another file.
$(BUILD)/stamps/kernel: STAMP = \
    { test -f $(KERNEL_FILE) && sha256sum <$(KERNEL_FILE); } 2>/dev/null || echo unreadable

# ---- The image -----------------------------------------------------------------------------------

DEMO_KERNEL := $(BUILD)/mips/demo_kernel.bin
KERNEL_FILE := $(if $(KERNEL),"$$KERNEL",$(DEMO_KERNEL))

CONSOLE_SOURCES := $(sort $(wildcard console/*.cpp))
LOADER_SOURCES  := boot/startup.S $(sort $(wildcard boot/*.cpp lzma/*.cpp)) $(CONSOLE_SOURCES)
DEMO_SOURCES    := emulator/demo_kernel.cpp boot/processor.cpp $(CONSOLE_SOURCES)

# The steps that can refuse remove these first, so that no older image is left to be flashed.
LINKED := $(addprefix $(BUILD)/,loader.elf loader.bin kernel_loader.elf)

all: $(BUILD)/kernel_loader.elf
	$(Q)image/summary.sh $(BUILD)

$(BUILD)/host/compress_kernel: $(call objects,host,image/compress_kernel.cpp)
	$(call step,LINK)
	$(Q)$(CXX) $^ -llzma -o $@

$(BUILD)/payload.lzma: $(BUILD)/host/compress_kernel $(BUILD)/stamps/kernel
	$(call step,LZMA)
	$(Q)rm -f $@ $(LINKED)
	$(Q)$< $(KERNEL_FILE) $@

$(BUILD)/mips/payload.o: image/payload.S $(BUILD)/payload.lzma
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -DPAYLOAD_FILE='"$(BUILD)/payload.lzma"' -c $< -o $@

$(BUILD)/loader.elf: $(BUILD)/mips/image/loader_layout.ld $(call objects,mips,$(LOADER_SOURCES)) \
                     $(BUILD)/mips/payload.o
	$(call step,LINK)
	$(Q)rm -f $(LINKED)
	$(Q)image/link_loader.sh $(BUILD)/mips/loader.map $(MIPS_LD) --gc-sections -T $^ -o $@

$(BUILD)/loader.bin: $(BUILD)/loader.elf
	$(call step,OBJCOPY)
	$(Q)$(OBJCOPY) -O binary $< $@

# objcopy names its symbols after the path that it is given, so that must be just "loader.bin".
$(BUILD)/mips/wrapper.o: $(BUILD)/loader.bin
	$(call step,OBJCOPY)
	$(Q)objcopy=$$(realpath "$$(command -v $(OBJCOPY))") && cd $(BUILD) && \
	    "$$objcopy" -I binary -O elf32-tradbigmips -B mips \
	    --rename-section .data=.text,alloc,load,readonly,code,contents loader.bin mips/wrapper.o

$(BUILD)/kernel_loader.elf: $(BUILD)/mips/image/wrapper_layout.ld $(BUILD)/mips/wrapper.o
	$(call step,LINK)
	$(Q)$(MIPS_LD) -T $^ -o $@

# ---- The emulated board --------------------------------------------------------------------------

BOARD_SOURCES := emulator/board.cpp emulator/strict_uart.cpp
BOOT_IMAGE    := $(BUILD)/host/boot_image $(BUILD)/kernel_loader.elf $(KERNEL_FILE) $(RAM_MIB)

$(BUILD)/stamps/kernel: $(if $(KERNEL),,$(DEMO_KERNEL))

$(DEMO_KERNEL): $(BUILD)/mips/emulator/demo_kernel_layout.ld $(call objects,mips,$(DEMO_SOURCES))
	$(call step,LINK)
	$(Q)$(MIPS_LD) --gc-sections -T $^ -o $(@:.bin=.elf)
	$(Q)$(OBJCOPY) -O binary $(@:.bin=.elf) $@

$(BUILD)/host/boot_image: $(call objects,host,emulator/boot_image.cpp $(BOARD_SOURCES))
	$(call step,LINK)
	$(Q)$(CXX) $^ -lunicorn -o $@

run: $(BUILD)/host/boot_image all
	$(Q)$(BOOT_IMAGE) $(if $(KERNEL),,--run-kernel)

# ---- Tests ---------------------------------------------------------------------------------------

TEST_SOURCES := $(wildcard tests/*.cpp lzma/*.cpp) boot/loader_state.cpp $(CONSOLE_SOURCES)

$(BUILD)/test/run_tests: $(call objects,test,$(TEST_SOURCES)) $(call objects,host,$(BOARD_SOURCES))
	$(call step,LINK)
	$(Q)$(CXX) $(TEST_FLAGS) $^ -lgtest_main -lgmock -lgtest -llzma -lunicorn -pthread -o $@

# The tests run this Makefile to build their images, in a folder of their own.
test: $(BUILD)/test/run_tests
	$(Q)SCRATCH=$(BUILD)/test/scratch $<
