// Host program: compresses a raw kernel into a payload. The xz command cannot do it, because it
// leaves the size in the header unrecorded.
#include <lzma.h>

#include <iostream>
#include <stdexcept>
#include <string>

#include "boot/memory_map.h"
#include "image/files.h"
#include "image/payload_settings.h"

namespace {

// The size is checked first, so an oversized file is never loaded. The loader's
// read_payload_header applies the same bounds.
Bytes read_kernel(const std::string& path) {
    const uintmax_t size = size_of_file(path);
    if (size < 1 || size > KERNEL_SIZE_LIMIT) {
        throw std::runtime_error(path + " is " + std::to_string(size) +
                                 " bytes long, but a kernel must be 1 to " +
                                 std::to_string(KERNEL_SIZE_LIMIT) + " bytes");
    }
    return read_file(path);
}

// Lowest byte first: 0x800000 at width 4 becomes 00 00 80 00.
void append_little_endian(Bytes& bytes, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
    }
}

Bytes compress(const Bytes& kernel) {
    lzma_options_lzma options = {};
    // The preset fills in the whole structure, so it must come before the settings below, which it
    // would otherwise overwrite.
    lzma_lzma_preset(&options, 6);
    options.lc = PAYLOAD_LC;
    options.lp = PAYLOAD_LP;
    options.pb = PAYLOAD_PB;
    options.dict_size = PAYLOAD_DICTIONARY_SIZE;
    options.ext_flags = 0;  // no end marker
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

    // With lc 1, lp 2 and pb 2 this is 1 + 18 + 90 = 109, which split_properties in the loader
    // takes apart again.
    Bytes payload = {PAYLOAD_LC + 9 * PAYLOAD_LP + 45 * PAYLOAD_PB};
    append_little_endian(payload, PAYLOAD_DICTIONARY_SIZE, 4);
    append_little_endian(payload, kernel.size(), 8);

    // The encoder writes from this offset and moves it on, so the stream lands right behind the 13
    // header bytes and `used` ends as the length of both.
    size_t used = payload.size();
    payload.resize(2 * kernel.size() + 1024);  // noise grows by under 2 %
    const lzma_ret result = lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(),
                                                   payload.data(), &used, payload.size());
    // Running out of room in the buffer is reported here too.
    if (result != LZMA_OK) {
        throw std::runtime_error("liblzma failed with code " + std::to_string(result));
    }
    payload.resize(used);
    return payload;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, a failed run with 1.
    if (argc != 3) {
        std::cerr << "usage: compress_kernel KERNEL PAYLOAD\n";
        return 2;
    }
    try {
        // The output is opened only once compression has succeeded, so a rejected kernel leaves an
        // existing payload file as it was.
        write_file(argv[2], compress(read_kernel(argv[1])));
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
}
