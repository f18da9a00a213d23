#include "tests/builds.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace {

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        throw std::runtime_error(std::string(name) + " is not set: run the tests with make test");
    }
    return value;
}

std::string shell_word(const std::string& word) {
    std::string quoted = " '";
    for (const char character : word) {
        quoted += character == '\'' ? R"('\'')" : std::string(1, character);
    }
    return quoted + "'";
}

std::string read_text(const std::filesystem::path& path) {
    const Bytes bytes = read_file(path);
    return {bytes.begin(), bytes.end()};
}

CommandResult run_command(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) {
        command += shell_word(word);
    }
    const auto output = scratch_path("output");
    const auto errors = scratch_path("errors");
    command += " >" + shell_word(output) + " 2>" + shell_word(errors);
    const bool succeeded = std::system(command.c_str()) == 0;
    return {succeeded, read_text(output), read_text(errors)};
}

}  // namespace

std::filesystem::path scratch_path(const std::string& name) {
    const std::filesystem::path folder = setting("SCRATCH");
    std::filesystem::create_directories(folder / "build");
    return folder / name;
}

std::filesystem::path product_path(const std::string& name) {
    return scratch_path("build") / name;
}

CommandResult run_make(const std::vector<std::string>& arguments) {
    // The settings of the make that started the tests must not leak in.
    std::vector<std::string> words = {
        "env",       "-uMAKEFLAGS", "-uKERNEL",
        "-uRAM_MIB", "-uV",         "LC_ALL=C",
        "make",      "-j4",         "BUILD=" + scratch_path("build").string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_command(words);
}

CommandResult make_with_kernel(const Bytes& kernel, std::vector<std::string> arguments) {
    write_file(scratch_path("kernel"), kernel);
    arguments.push_back("KERNEL=" + scratch_path("kernel").string());
    return run_make(arguments);
}

CommandResult make_with_payload(const Bytes& payload, std::vector<std::string> arguments) {
    const auto path = product_path("payload.lzma");
    write_file(path, payload);
    std::filesystem::remove(product_path("intermediates/mips/payload.o"));
    arguments.insert(arguments.end(), {"--old-file", path, product_path("kernel_loader.elf")});
    CommandResult result = run_make(arguments);
    std::filesystem::remove(path);  // or the next make would take it for its own
    return result;
}

Build::Build(const CommandResult& make) {
    if (!make.succeeded) {
        throw std::runtime_error("make failed:\n" + make.errors);
    }
    image = parse_elf_image(read_file(product_path("kernel_loader.elf")));

    std::istringstream lines(
        run_command({setting("CROSS_COMPILE") + "nm", product_path("loader.elf")}).output);
    for (std::string line; std::getline(lines, line);) {
        uint64_t value = 0;
        char type = 0;
        std::string name;
        if (std::istringstream(line) >> std::hex >> value >> type >> name) {
            symbols[name] = static_cast<uint32_t>(value);
        }
    }
}
