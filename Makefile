# The Haldrun kernel loader. `make help` lists the targets and the settings.

BUILD         ?= build
CROSS_COMPILE ?= mips-linux-gnu-
RAM_MIB       ?= 32

ifneq ($(words $(BUILD)),1)
$(error BUILD must name one folder, without blanks)
endif

# All that is not a product. BUILD itself may hold other things too.
WORK := $(BUILD)/intermediates

ifneq ($(origin KERNEL),undefined)
ifeq ($(value KERNEL),)
$(error KERNEL is empty: name a raw kernel, or leave KERNEL out to pack the demo)
endif
endif

# KERNEL may be any file name. So make never expands it, and recipes get it from the environment.
override KERNEL := $(value KERNEL)
export KERNEL RAM_MIB CXX CROSS_COMPILE

MAKEFLAGS += --no-builtin-rules --no-print-directory
.DEFAULT_GOAL := all
.PHONY: all run bench test lint format setup clean help FORCE

define HELP
Targets
  make          build $(BUILD)/kernel_loader.elf
  make run      build it, boot it on the emulated board and show the serial console
  make bench    the same, and print the instructions per byte and the loader's size
  make test     run all tests
  make lint     check the sources with clang-format and clang-tidy
  make format   reformat the sources
  make setup    install what a plain make needs; the five above install their own
  make clean    remove what was built

Settings
  KERNEL=file           the raw kernel to pack; without it a demo kernel, or for bench a C library
  RAM_MIB=32            the board's RAM
  BUILD=build           the folder for all that is built
  CROSS_COMPILE=mips-linux-gnu-
  V=1                   show the commands
endef

help:
	@: $(info $(HELP))

# ---- Compilers -----------------------------------------------------------------------------------

COMMON_FLAGS := -std=c++20 -I. -g -fno-strict-aliasing \
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror

# MIPS32 release 2 and nothing more: no FPU, no global pointer, no library.
TARGET_FLAGS := -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 \
    -ffreestanding -fno-exceptions -fno-rtti

# For size, and with nothing that the real core is slow at. Forward propagation lengthens the
# decoder's loops; final-value replacement and shrink-wrapping enlarge the console.
MIPS_FLAGS := $(COMMON_FLAGS) $(TARGET_FLAGS) -Os -flto -ffunction-sections \
    -fno-tree-forwprop -fno-tree-scev-cprop -fno-shrink-wrap -mno-branch-likely \
    -mno-check-zero-division -fno-stack-protector -fno-asynchronous-unwind-tables
HOST_FLAGS := $(COMMON_FLAGS) -O2
TEST_FLAGS := $(COMMON_FLAGS) -O1 -fsanitize=address,undefined -fno-sanitize-recover=all

# The seed and the prefix map keep even the debugging information the same from build to build.
MIPS_CXX  := $(CROSS_COMPILE)g++ $(MIPS_FLAGS) -ffile-prefix-map="$$PWD"=.
MIPS_LINK := $(MIPS_CXX) -flto-partition=none -nostdlib -static -no-pie \
    -Wl,--gc-sections,--build-id=none,--fatal-warnings
OBJCOPY   := $(CROSS_COMPILE)objcopy

# $(call objects,KIND,SOURCES)
objects = $(patsubst %,$(WORK)/$1/%.o,$(basename $2))

# Opens a recipe: one line for the step, and its commands only with V=1.
Q    := $(if $(filter 1,$(V)),,@)
step  = @mkdir -p $(@D) && printf '  %-8s%s\n' $1 $@

# A step writes its file as DRAFT and closes with PUBLISH, so that a killed build leaves nothing
# half-written for the next to trust. The list of headers, if there is one, must get its name first.
DRAFT        = $@.draft
LIST_HEADERS = -MMD -MP -MT $@ -MF $@.d.draft
PUBLISH      = $(Q)test ! -e $@.d.draft || mv -f $@.d.draft $@.d && mv -f $(DRAFT) $@

$(WORK)/mips/%.o: %.cpp $(WORK)/stamps/compilers
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -frandom-seed=$< $(LIST_HEADERS) -c $< -o $(DRAFT)
	$(PUBLISH)

$(WORK)/mips/%.o: %.S $(WORK)/stamps/compilers
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -Wa,--fatal-warnings $(LIST_HEADERS) -c $< -o $(DRAFT)
	$(PUBLISH)

$(WORK)/mips/%.ld: %.ld $(WORK)/stamps/compilers $(WORK)/stamps/ram
	$(call step,CPP)
	$(Q)$(CROSS_COMPILE)g++ -E -P -undef -x assembler-with-cpp -I. -DRAM_MIB=$(RAM_MIB) \
	    $(LIST_HEADERS) $< -o $(DRAFT)
	$(PUBLISH)

$(WORK)/host/%.o: %.cpp $(WORK)/stamps/compilers
	$(call step,HOST)
	$(Q)$(CXX) $(HOST_FLAGS) $(LIST_HEADERS) -c $< -o $(DRAFT)
	$(PUBLISH)

$(WORK)/test/%.o: %.cpp $(WORK)/stamps/compilers
	$(call step,HOST)
	$(Q)$(CXX) $(TEST_FLAGS) $(LIST_HEADERS) -c $< -o $(DRAFT)
	$(PUBLISH)

-include $(wildcard $(WORK)/*/*/*.d)

# ---- Set-up and stamps ---------------------------------------------------------------------------

# Every step depends on a stamp, so for these goals none starts before their packages are there.
SETUP_GOALS := $(filter setup run bench test lint format,$(MAKECMDGOALS))

setup:
	$(Q)scripts/set_up.sh $(SETUP_GOALS)

# A stamp holds what its STAMP command prints, and is written only when it holds anything else.
$(WORK)/stamps/%: FORCE | $(if $(SETUP_GOALS),setup)
	@now=$$($(STAMP)) && mkdir -p $(@D) && { echo "$$now" | cmp -s - $@ || echo "$$now" >$@; }

$(WORK)/stamps/compilers: STAMP = \
    echo $(CROSS_COMPILE) $(MIPS_FLAGS) $(CXX) $(HOST_FLAGS) $(TEST_FLAGS) \
    $(LOADER_SOURCES) $(TEST_SOURCES); cksum Makefile

$(WORK)/stamps/ram: STAMP = echo "$$RAM_MIB" | grep -Ex '[1-9][0-9]{0,3}' || \
    { echo "error: RAM_MIB must be a whole number from 1 to 9999, not '$$RAM_MIB'" >&2; \
      rm -f $(LINKED); false; }

# By content, since a file's date says nothing when KERNEL names another file.
$(WORK)/stamps/kernel: STAMP = \
    for product in $(PRODUCTS); do \
        test ! $(KERNEL_FILE) -ef $$product || \
        { echo "error: KERNEL names $$product, which the build would overwrite" >&2; exit 1; }; \
    done; \
    { test -f $(KERNEL_FILE) && sha256sum <$(KERNEL_FILE); } 2>/dev/null || echo unreadable

# ---- The image -----------------------------------------------------------------------------------

DEMO_KERNEL := $(WORK)/mips/demo_kernel.bin
KERNEL_FILE := $(if $(KERNEL),"$$KERNEL",$(DEMO_KERNEL))

CONSOLE_SOURCES := $(sort $(wildcard console/*.cpp))
LOADER_SOURCES  := boot/startup.S $(sort $(wildcard boot/*.cpp lzma/*.cpp)) $(CONSOLE_SOURCES)
DEMO_SOURCES    := emulator/demo_kernel.cpp boot/processor.cpp $(CONSOLE_SOURCES)

# The steps that can refuse remove these first, so that no older image is left to be flashed.
LINKED   := $(addprefix $(BUILD)/,loader.elf loader.bin kernel_loader.elf)
PRODUCTS := $(BUILD)/payload.lzma $(LINKED)

all: $(BUILD)/kernel_loader.elf
	$(Q)image/summary.sh $(BUILD)

$(WORK)/host/compress_kernel: $(call objects,host,image/compress_kernel.cpp)
	$(call step,LINK)
	$(Q)$(CXX) $^ -llzma -o $(DRAFT)
	$(PUBLISH)

$(BUILD)/payload.lzma: $(WORK)/host/compress_kernel $(WORK)/stamps/kernel
	$(call step,LZMA)
	$(Q)rm -f $(PRODUCTS)
	$(Q)$< $(KERNEL_FILE) $(DRAFT)
	$(PUBLISH)

$(WORK)/mips/payload.o: image/payload.S $(BUILD)/payload.lzma
	$(call step,MIPS)
	$(Q)$(MIPS_CXX) -DPAYLOAD_FILE='"$(BUILD)/payload.lzma"' -c $< -o $(DRAFT)
	$(PUBLISH)

# Link-time optimisation leaves hundreds of nameless symbols behind, which objcopy drops.
$(BUILD)/loader.elf: $(WORK)/mips/image/loader_layout.ld $(call objects,mips,$(LOADER_SOURCES)) \
                     $(WORK)/mips/payload.o
	$(call step,LINK)
	$(Q)rm -f $(LINKED)
	$(Q)image/link_loader.sh $(WORK)/mips/loader.map $(MIPS_LINK) -T $^ -o $(WORK)/mips/loader.elf
	$(Q)$(OBJCOPY) --strip-symbol='' $(WORK)/mips/loader.elf $(DRAFT)
	$(PUBLISH)

$(BUILD)/loader.bin: $(BUILD)/loader.elf
	$(call step,OBJCOPY)
	$(Q)$(OBJCOPY) -O binary $< $(DRAFT)
	$(PUBLISH)

# objcopy names its symbols after the path that it is given, so that must be just "loader.bin".
$(WORK)/mips/wrapper.o: $(BUILD)/loader.bin
	$(call step,OBJCOPY)
	$(Q)objcopy=$$(realpath "$$(command -v $(OBJCOPY))") && cd $(BUILD) && \
	    "$$objcopy" -I binary -O elf32-tradbigmips -B mips \
	    --rename-section .data=.text,alloc,load,readonly,code,contents \
	    loader.bin $(notdir $(WORK))/mips/$(notdir $(DRAFT))
	$(PUBLISH)

# With its default hash style, a newer ld writes ABI version 5 into the ELF header.
$(BUILD)/kernel_loader.elf: $(WORK)/mips/image/wrapper_layout.ld $(WORK)/mips/wrapper.o
	$(call step,LINK)
	$(Q)$(CROSS_COMPILE)ld -EB --hash-style=sysv -z max-page-size=0x1000 -T $^ -o $(DRAFT)
	$(PUBLISH)

# ---- The emulated board --------------------------------------------------------------------------

BOARD_SOURCES := emulator/board.cpp emulator/strict_uart.cpp
BOOT_IMAGE    := $(WORK)/host/boot_image $(BUILD)/kernel_loader.elf $(KERNEL_FILE) $(RAM_MIB)

$(WORK)/stamps/kernel: $(if $(KERNEL),,$(DEMO_KERNEL))

$(DEMO_KERNEL): $(WORK)/mips/emulator/demo_kernel_layout.ld $(call objects,mips,$(DEMO_SOURCES))
	$(call step,LINK)
	$(Q)$(MIPS_LINK) -T $^ -o $(@:.bin=.elf)
	$(Q)$(OBJCOPY) -O binary $(@:.bin=.elf) $(DRAFT)
	$(PUBLISH)

$(WORK)/host/boot_image: $(call objects,host,emulator/boot_image.cpp $(BOARD_SOURCES))
	$(call step,LINK)
	$(Q)$(CXX) $^ -lunicorn -o $(DRAFT)
	$(PUBLISH)

run: $(WORK)/host/boot_image all
	$(Q)$(BOOT_IMAGE) $(if $(KERNEL),,--run-kernel)

# Without a kernel, on real MIPS code that the toolchain brings, and well away from the real image.
ifeq ($(KERNEL),)
bench: setup
	$(Q)libc=$$($(CROSS_COMPILE)g++ -print-file-name=libc.so.6) && libc=$$(realpath -e "$$libc") && \
	    $(MAKE) --old-file=setup bench BUILD=$(WORK)/bench KERNEL="$$libc"
else
bench: $(WORK)/host/boot_image all
	$(Q)$(BOOT_IMAGE) --bench $(BUILD)/payload.lzma
endif

# ---- Tests ---------------------------------------------------------------------------------------

TEST_SOURCES := $(wildcard tests/*.cpp lzma/*.cpp) boot/loader_state.cpp $(CONSOLE_SOURCES)

$(WORK)/test/run_tests: $(call objects,test,$(TEST_SOURCES)) $(call objects,host,$(BOARD_SOURCES))
	$(call step,LINK)
	$(Q)$(CXX) $(TEST_FLAGS) $^ -lgtest_main -lgmock -lgtest -llzma -lunicorn -pthread -o $(DRAFT)
	$(PUBLISH)

# The tests run this Makefile to build their images, in a folder of their own.
test: $(WORK)/test/run_tests
	$(Q)SCRATCH=$(WORK)/test/scratch $<

# ---- Housekeeping --------------------------------------------------------------------------------

FOLDERS   := boot console lzma image emulator tests
CXX_FILES := $(wildcard $(FOLDERS:=/*.cpp) $(FOLDERS:=/*.h))
TIDY_MIPS := $(addprefix tidy/,$(sort $(filter %.cpp,$(LOADER_SOURCES) $(DEMO_SOURCES))))
TIDY_HOST := $(filter-out $(TIDY_MIPS),$(addprefix tidy/,$(filter %.cpp,$(CXX_FILES))))
.PHONY: $(TIDY_MIPS) $(TIDY_HOST)

# The sanitizers' headers are the host compiler's.
$(TIDY_HOST): TIDY_FLAGS := -idirafter "$$($(CXX) -print-file-name=include)"
$(TIDY_MIPS): TIDY_FLAGS := --target=mips-linux-gnu $(TARGET_FLAGS)

$(TIDY_MIPS) $(TIDY_HOST): tidy/%: setup
	@printf '  %-8s%s\n' TIDY $*
	$(Q)clang-tidy --quiet $* -- -std=c++20 -I. -fno-caret-diagnostics $(TIDY_FLAGS)

lint: $(TIDY_MIPS) $(TIDY_HOST)
	$(Q)clang-format --dry-run --Werror $(CXX_FILES)

format: setup
	$(Q)clang-format -i $(CXX_FILES)

clean:
	$(Q)rm -rf $(WORK) $(PRODUCTS) $(PRODUCTS:=.draft)
	$(Q)rmdir $(BUILD) 2>/dev/null || true
