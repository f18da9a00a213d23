# The Haldrun kernel loader.

BUILD         ?= build
CROSS_COMPILE ?= mips-linux-gnu-

ifneq ($(words $(BUILD)),1)
$(error BUILD must name one folder, without blanks)
endif

export CXX CROSS_COMPILE

MAKEFLAGS += --no-builtin-rules --no-print-directory
.DELETE_ON_ERROR:
.DEFAULT_GOAL := all
.PHONY: all test setup FORCE

# ---- Compilers -----------------------------------------------------------------------------------

COMMON_FLAGS := -std=c++20 -I. -g -fno-strict-aliasing \
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Werror

# MIPS32 release 2 and nothing more: no FPU, no global pointer, no library.
TARGET_FLAGS := -EB -march=mips32r2 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 \
    -ffreestanding -fno-exceptions -fno-rtti

MIPS_FLAGS := $(COMMON_FLAGS) $(TARGET_FLAGS) -Os -mno-branch-likely -mno-check-zero-division \
    -fno-stack-protector -fno-asynchronous-unwind-tables -ffunction-sections
TEST_FLAGS := $(COMMON_FLAGS) -O1 -fsanitize=address,undefined -fno-sanitize-recover=all

# $(call objects,KIND,SOURCES)
objects = $(patsubst %,$(BUILD)/$1/%.o,$(basename $2))

# Opens a recipe: one line for the step, and its commands only with V=1.
Q    := $(if $(filter 1,$(V)),,@)
step  = @mkdir -p $(@D) && printf '  %-8s%s\n' $1 $@

$(BUILD)/mips/%.o: %.cpp $(BUILD)/stamps/compilers
	$(call step,MIPS)
	$(Q)$(CROSS_COMPILE)g++ $(MIPS_FLAGS) -MMD -MP -c $< -o $@

$(BUILD)/test/%.o: %.cpp $(BUILD)/stamps/compilers
	$(call step,C++)
	$(Q)$(CXX) $(TEST_FLAGS) -MMD -MP -c $< -o $@

-include $(wildcard $(BUILD)/*/*/*.d)

# ---- Set-up and stamps ---------------------------------------------------------------------------

setup:
	$(Q)scripts/set_up.sh

# Every step depends on a stamp, so for these goals none starts before the packages are there.
SETUP := $(if $(filter setup test,$(MAKECMDGOALS)),setup)

# A stamp holds what its STAMP command prints, and is touched only when that changes.
$(BUILD)/stamps/%: FORCE | $(SETUP)
	@mkdir -p $(@D) && { $(STAMP); } >$@.new && { cmp -s $@.new $@ && rm $@.new || mv $@.new $@; }

$(BUILD)/stamps/compilers: STAMP = \
    echo $(CROSS_COMPILE) $(MIPS_FLAGS) $(CXX) $(TEST_FLAGS); cksum Makefile

# ---- The image -----------------------------------------------------------------------------------

LOADER_OBJECTS := $(call objects,mips,$(sort $(wildcard boot/*.cpp console/*.cpp lzma/*.cpp)))

all: $(LOADER_OBJECTS)

# ---- Tests ---------------------------------------------------------------------------------------

TEST_SOURCES := $(wildcard tests/*.cpp console/*.cpp lzma/*.cpp) boot/loader_state.cpp \
    emulator/strict_uart.cpp

$(BUILD)/test/run_tests: $(call objects,test,$(TEST_SOURCES))
	$(call step,LINK)
	$(Q)$(CXX) $(TEST_FLAGS) $^ -lgtest_main -lgtest -llzma -pthread -o $@

test: $(BUILD)/test/run_tests all
	$(Q)$<
