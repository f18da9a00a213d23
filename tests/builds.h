// Builds real images with the project's Makefile, all in the folder that SCRATCH names.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "image/files.h"

// Written out, and not taken from the memory map, so that a slip there shows.
constexpr uint32_t KERNEL = 0x80060000;
constexpr uint32_t LINK = 0x81800000;

struct CommandResult {
    bool succeeded;
    std::string output;
    std::string errors;
};

std::filesystem::path scratch_path(const std::string& name);
std::filesystem::path product_path(const std::string& name);

CommandResult run_make(const std::vector<std::string>& arguments);

// Runs make on a kernel, or on a ready payload that takes the place of the compressor's.
CommandResult make_with_kernel(const Bytes& kernel, std::vector<std::string> arguments = {});
CommandResult make_with_payload(const Bytes& payload, std::vector<std::string> arguments = {});

// What a make left behind. Throws if it failed.
struct Build {
    explicit Build(const CommandResult& make);

    Image image;                              // from kernel_loader.elf
    std::map<std::string, uint32_t> symbols;  // from loader.elf
};
