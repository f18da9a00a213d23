// Whole files in memory, for the host programs.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline uintmax_t size_of_file(const std::filesystem::path& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    // Given its own wording, because the system's text for this code would not say what is wrong
    // with the path.
    if (error == std::errc::not_supported) {
        throw std::runtime_error("cannot read " + path.string() + ": Not a regular file");
    }
    if (error) {
        throw std::system_error(error, "cannot read " + path.string());
    }
    return size;
}

inline Bytes read_file(const std::filesystem::path& path) {
    Bytes bytes(size_of_file(path));
    std::ifstream file(path, std::ios::binary);
    // Asks for exactly the size found above, so a file that has shrunk since then fails instead of
    // returning a padded tail. An empty file gives an empty vector.
    if (!file.read(reinterpret_cast<char*>(bytes.data()), std::ssize(bytes))) {
        throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    }
    return bytes;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary);
    // Flushed before the test, because an error such as a full disk may show only then, and the
    // destructor would swallow it.
    if (!file.write(reinterpret_cast<const char*>(bytes.data()), std::ssize(bytes)).flush()) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
}
