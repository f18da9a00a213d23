// Host program: boots an image on the emulated board and shows its serial console. Succeeds only if
// the kernel is entered intact, with the arguments that the image was given.
#include <iomanip>
#include <iostream>
#include <stdexcept>
#include <string>

#include "emulator/board.h"

namespace {

constexpr char USAGE[] = "usage: boot_image IMAGE KERNEL RAM_MIB [--run-kernel | --bench PAYLOAD]";

// The words are the arguments without the program's name. Three of them boot the image with
// neither option; PAYLOAD is an extra word that only --bench takes.
void boot_image(const std::vector<std::string>& words) {
    const bool run_kernel = words.size() == 4 && words[3] == "--run-kernel";
    const bool bench = words.size() == 5 && words[3] == "--bench";
    if (words.size() != 3 && !run_kernel && !bench) {
        throw std::runtime_error(USAGE);
    }
    const Image image = parse_elf_image(read_file(words[0]));
    const Bytes kernel = read_file(words[1]);
    const BootOptions options = {.run_kernel = run_kernel};

    Board board(static_cast<uint32_t>(std::stoul(words[2])));
    board.load(image);
    const BootReport report = board.boot(image.address, kernel, options);
    // Printed before the checks below, so that whatever the image wrote before a fault is still
    // shown.
    std::cout << report.console << std::flush;

    if (!report.fault.empty()) {
        throw std::runtime_error(report.fault);
    }
    // The later checks read through hand_over, so its absence has to end the run first.
    if (!report.hand_over) {
        throw std::runtime_error("the loader halted without entering the kernel");
    }
    // Only run_kernel was set in the options, so these are the default arguments of BootOptions.
    if (report.hand_over->arguments != options.arguments) {
        throw std::runtime_error("the kernel was entered with other values in a0 to a3");
    }
    std::cout << "board: the kernel was entered with all " << kernel.size() << " bytes intact\n";

    if (bench) {
        const uint64_t instructions = report.hand_over->instructions;
        // A kernel of 1000 bytes entered after 25000 instructions prints 25.00. The PAYLOAD file
        // serves only for its size: taken from the image's, it leaves the loader's own bytes,
        // provided it is the payload that this image holds.
        std::cout << "bench: " << std::fixed << std::setprecision(2)
                  << static_cast<double>(instructions) / static_cast<double>(kernel.size())
                  << " instructions per byte (" << instructions << " in all), "
                  << image.bytes.size() - size_of_file(words[4]) << " bytes of code and strings\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // A malformed RAM_MIB also ends up in the handler below, because std::stoul throws.
        boot_image({argv + 1, argv + argc});
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
}
