// The build's products, and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lzma.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>

#include "tests/builds.h"
#include "tests/streams.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;
using testing::HasSubstr;
using testing::Not;

Bytes product(const std::string& name) {
    return read_file(product_path(name));
}

// The buffer has one byte more than expected, so a stream that unpacks to too much gives a longer
// result and fails the caller's comparison instead of being cut to the right size. UINT64_MAX
// lifts the decoder's memory limit.
Bytes unpack_with_liblzma(const Bytes& payload, size_t size) {
    Bytes data(size + 1);
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
    stream.next_in = payload.data();
    stream.avail_in = payload.size();
    stream.next_out = data.data();
    stream.avail_out = data.size();
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    data.resize(stream.total_out);
    lzma_end(&stream);
    return data;
}

// The whole of kernel_loader.elf, written out field by field.
Bytes expected_wrapper(const Bytes& raw) {
    Bytes file;
    const auto words = [&file](std::initializer_list<uint32_t> values) {
        for (const uint32_t value : values) {
            // Most significant byte first, whatever the host's own byte order is.
            for (int shift = 24; shift >= 0; shift -= 8) {
                file.push_back(static_cast<uint8_t>(value >> shift));
            }
        }
    };
    const auto bytes = [&file](const auto& run) {
        file.insert(file.end(), run.begin(), run.end());
    };
    const auto size = static_cast<uint32_t>(raw.size());
    // Each table's offset follows from the sizes before it: six symbols of 16 bytes make 96, and
    // the two string tables take 81 and 33 bytes. Only the symbols and the section headers are
    // rounded up to a multiple of 4, so a raw size of 101 puts the symbols at 0x1068.
    const uint32_t symtab = (0x1000 + size + 3) & ~3U;
    const uint32_t strtab = symtab + 96;
    const uint32_t shstrtab = strtab + 81;
    const uint32_t sections = (shstrtab + 33 + 3) & ~3U;

    words({0x7F454C46, 0x01020100, 0, 0, 2 << 16 | 8, 1, KERNEL, 52, sections, 0});
    words({52 << 16 | 32, 1 << 16 | 40, 5 << 16 | 4});
    words({1, 0x1000, KERNEL, KERNEL, size, size, 5, 0x1000});
    file.resize(0x1000);
    bytes(raw);

    // Growing the file with zeros does two jobs: it pads to the symbols' offset and leaves 16 zero
    // bytes as the empty first symbol.
    file.resize(symtab + 16);
    words({0, KERNEL, 0, 0x03000001});
    words({1, KERNEL, 0, 0x10000001});
    // The size is a plain number and not an address, so this symbol is absolute (0xFFF1) while the
    // others belong to section 1.
    words({9, size, 0, 0x1000FFF1});
    words({33, KERNEL, 0, 0x10000001});
    words({58, KERNEL + size, 0, 0x10000001});
    // The first number of each symbol above is an offset into this text: startup is at 1, and the
    // three long names are at 9, 33 and 58. The sv suffix keeps the embedded zero bytes, where a
    // conversion from a C string would stop at the first.
    bytes("\0startup\0_binary_loader_bin_size\0_binary_loader_bin_start\0"sv);
    bytes("_binary_loader_bin_end\0"sv);
    bytes("\0.symtab\0.strtab\0.shstrtab\0.text\0"sv);

    // Pads to the section table and leaves 40 zero bytes for the empty section 0. The four headers
    // that follow are sections 1 to 4, and their first numbers are offsets into the section names.
    file.resize(sections + 40);
    words({27, 1, 6, KERNEL, 0x1000, size, 0, 0, 1, 0});
    // Link 3 names the section that holds the symbols' names. Info 2 is the index of the first
    // global symbol, after the empty one and the section's own.
    words({1, 2, 0, 0, symtab, 96, 3, 2, 4, 16});
    words({9, 3, 0, 0, strtab, 81, 0, 0, 1, 0});
    words({17, 3, 0, 0, shstrtab, 33, 0, 0, 1, 0});
    return file;
}

// One line of ours, then only make's own; and nothing left that could be flashed.
void expect_refusal(const CommandResult& make, const std::string& message) {
    EXPECT_FALSE(make.succeeded);
    // The match on "make" straight after the newline is what rules out a second line from the
    // build's own tools.
    EXPECT_THAT(make.errors, testing::StartsWith("error: " + message + "\nmake"));
    for (const char* name : {"loader.elf", "loader.bin", "kernel_loader.elf"}) {
        EXPECT_FALSE(fs::exists(product_path(name))) << name;
    }
}

TEST(Image, PayloadIsAStandardStreamWithItsSizeRecorded) {
    const Bytes kernel = sample_data(0x012345);
    const CommandResult make = make_with_kernel(kernel);
    ASSERT_TRUE(make.succeeded) << make.errors;
    EXPECT_THAT(make.output, HasSubstr("74565 bytes"));

    const Bytes payload = product("payload.lzma");
    // The first byte packs the default properties: 1 + 9 * 2 + 45 * 2 = 109, or 0x6D. Then come
    // the dictionary size, 0x00800000, and the unpacked size, 0x012345, both with the lowest byte
    // first.
    EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 13),
              (Bytes{0x6D, 0, 0, 0x80, 0, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(unpack_with_liblzma(payload, kernel.size()) == kernel);
    EXPECT_LE(payload.size(), compress_with_liblzma(kernel, {}, EndMarker::Without).size());
}

TEST(Image, PayloadGrowsForAnIncompressibleKernel) {
    Bytes noise(128 << 10);
    // A default-constructed generator has a fixed seed, so the noise is the same on every run.
    std::ranges::generate(noise, std::mt19937());
    const CommandResult make = make_with_kernel(noise);
    ASSERT_TRUE(make.succeeded) << make.errors;
    EXPECT_GT(product("payload.lzma").size(), noise.size());
    EXPECT_TRUE(unpack_with_liblzma(product("payload.lzma"), noise.size()) == noise);
}

TEST(Image, LayoutIsExactForEveryPayloadAlignment) {
    // Four consecutive lengths cover every remainder modulo 4, so padding added after the payload
    // would show up in at least three of them.
    for (size_t length = 100; length < 104; ++length) {
        const Bytes payload = sample_data(length);
        const Build build(make_with_payload(payload));
        const Bytes raw = product("loader.bin");

        EXPECT_EQ(build.symbols.at("startup"), LINK);
        EXPECT_EQ(build.symbols.at("PAYLOAD_START") % 4, 0U);
        EXPECT_EQ(build.symbols.at("PAYLOAD_END"), LINK + raw.size());
        EXPECT_EQ(Bytes(raw.begin() + (build.symbols.at("PAYLOAD_START") - LINK), raw.end()),
                  payload);
        EXPECT_TRUE(build.symbols.contains("print_formatted") &&
                    build.symbols.contains("lp_Print"));
        EXPECT_TRUE(product("kernel_loader.elf") == expected_wrapper(raw)) << length;
    }
}

TEST(Image, FollowsTheKernelsContentWhateverItsNameOrDate) {
    const Bytes kernel = sample_data(500);
    const Build first(make_with_kernel(kernel));
    // A second build from the same content must not link again.
    EXPECT_THAT(make_with_kernel(kernel).output, Not(HasSubstr("LINK")));

    const Bytes other = sample_data(600);
    // The name is full of characters that make or the shell would act on, such as a $(error) call
    // and a command in backquotes. The build has to treat them as plain text.
    const fs::path odd = scratch_path(R"(a b;'c"$(error d)`exit 1` #%\:*)");
    write_file(odd, other);
    // The file is now far older than the products, so a build that only compared dates would keep
    // the old payload.
    fs::last_write_time(odd, fs::last_write_time(odd) - std::chrono::hours(1000));
    const CommandResult make = run_make({"KERNEL=" + odd.string()});
    ASSERT_TRUE(make.succeeded) << make.errors;
    EXPECT_EQ(unpack_with_liblzma(product("payload.lzma"), other.size()), other);

    EXPECT_TRUE(Build(make_with_kernel(kernel)).image.bytes == first.image.bytes);
}

TEST(Image, IsTheSameAfterAKillInEveryStep) {
    const fs::path folder = scratch_path("killed");
    fs::remove_all(folder);
    fs::remove(scratch_path("kills"));
    const std::vector<std::string> arguments = {"-j1", "SHELL=tests/killing_shell.sh",
                                                "BUILD=" + folder.string()};
    int kills = 0;
    // Each run continues in the folder that the killed one left behind, so a half-written product
    // taken for a finished one would spoil the final comparison.
    while (!run_make(arguments).succeeded) {
        ASSERT_LT(++kills, 100) << "the build does not recover";
    }
    // Without this lower bound the test would also pass if the shell never killed anything.
    EXPECT_GT(kills, 20);

    ASSERT_TRUE(run_make({}).succeeded);
    for (const char* name : {"payload.lzma", "loader.elf", "loader.bin", "kernel_loader.elf"}) {
        EXPECT_TRUE(read_file(folder / name) == product(name)) << name;
    }
}

TEST(Image, RefusesAKernelThatIsMissingUnreadableEmptyOrTooLarge) {
    const std::string missing = scratch_path("missing");
    const std::string folder = scratch_path("build");
    const std::string empty = scratch_path("empty");
    const std::string large = scratch_path("large");
    write_file(empty, {});
    write_file(large, {});
    // One byte over the limit of 0x017A0000, set by resizing so that no data has to be written.
    fs::resize_file(large, 24'772'609);

    const std::pair<std::string, std::string> cases[] = {
        {missing, "cannot read " + missing + ": No such file or directory"},
        {folder, "cannot read " + folder + ": Is a directory"},
        {empty, empty + " is 0 bytes long, but a kernel must be 1 to 24772608 bytes"},
        {large, large + " is 24772609 bytes long, but a kernel must be 1 to 24772608 bytes"},
    };
    for (const auto& [path, message] : cases) {
        // A good build comes first in every round, so that there are products for the refusal to
        // remove. Otherwise the checks for missing files would prove nothing.
        ASSERT_TRUE(run_make({}).succeeded);
        expect_refusal(run_make({"KERNEL=" + path}), message);
        EXPECT_FALSE(fs::exists(product_path("payload.lzma")));
    }
}

TEST(Image, RefusesToOverwriteItsKernel) {
    const Build build(run_make({}));
    EXPECT_THAT(run_make({"KERNEL=" + product_path("loader.bin").string()}).errors,
                HasSubstr("which the build would overwrite"));
    // Here the refusal must leave the products alone, as the kernel named is itself one of them.
    EXPECT_TRUE(product("loader.bin") == build.image.bytes);
}

TEST(Image, RefusesAnEmptyKernelSettingAndKeepsTheImage) {
    const Build build(make_with_kernel(sample_data(500)));
    const CommandResult make = run_make({"KERNEL="});
    EXPECT_FALSE(make.succeeded);
    EXPECT_THAT(make.errors, HasSubstr("KERNEL is empty"));
    EXPECT_TRUE(product("loader.bin") == build.image.bytes);
}

TEST(Image, RefusesAKernelAddressAboveTheLinkAddress) {
    const fs::path tree = scratch_path("edited");
    fs::remove_all(tree);
    fs::create_directory(tree);
    for (const char* name : {"Makefile", "boot", "console", "emulator", "image", "lzma"}) {
        // Without options, copy takes the files directly inside a folder but not its subfolders.
        fs::copy(name, tree / name);
    }
    // Appended at the end, so this definition replaces the header's own.
    std::ofstream(tree / "boot/memory_map.h", std::ios::app)
        << "#undef KERNEL_ADDRESS\n#define KERNEL_ADDRESS 0x81900000\n";

    const CommandResult make = run_make({"-C", tree, "BUILD=build"});
    EXPECT_FALSE(make.succeeded);
    EXPECT_THAT(make.errors, HasSubstr("error: the kernel must lie below the link address"));
}

TEST(Image, RefusesAnImageThatWouldReachTheLinkAddress) {
    // The loader's own size is read from a build, so the boundary stays exact when its code grows
    // or shrinks. RAM_MIB=64 keeps the RAM check from refusing first.
    const uint32_t room = 24'772'608 - Build(run_make({})).symbols.at("LOADER_BYTES");
    EXPECT_TRUE(make_with_payload(Bytes(room), {"RAM_MIB=64"}).succeeded);
    // One byte too many costs a whole 32-byte cache line, hence 24772608 + 32 = 24772640 in the
    // message.
    expect_refusal(make_with_payload(Bytes(room + 1), {"RAM_MIB=64"}),
                   "the image takes 24772640 bytes, but only 24772608 fit below the link address");
}

TEST(Image, RefusesATableThatWouldEndPastTheRam) {
    // Of the last 8 MiB, less state, stack and table, the image can use whole cache lines.
    const uint32_t image_room = ((8 << 20) - 32 - 0x2000 - 31'960) & ~31U;
    const uint32_t room = image_room - Build(run_make({})).symbols.at("LOADER_BYTES");
    EXPECT_TRUE(make_with_payload(Bytes(room)).succeeded);
    // The fixed parts take 40184 bytes of the 8 MiB and leave 8348424, which rounds down to
    // 8348416 with 8 bytes to spare. One more payload byte adds a 32-byte line, so the end lies 32
    // - 8 = 24 bytes past 32 MiB, at 33554456.
    expect_refusal(make_with_payload(Bytes(room + 1)),
                   "the image needs 33 MiB of RAM (33554456 bytes), but RAM_MIB is 32");
    EXPECT_TRUE(make_with_payload(Bytes(room + 1), {"RAM_MIB=33"}).succeeded);

    ASSERT_TRUE(run_make({}).succeeded);
    EXPECT_THAT(run_make({"RAM_MIB=24"}).errors, HasSubstr("needs 25 MiB"));
    EXPECT_THAT(run_make({"RAM_MIB=64M"}).errors, HasSubstr("RAM_MIB must be a whole number"));
}

}  // namespace
