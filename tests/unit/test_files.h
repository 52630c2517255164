// Files of a test, whole: read, written and made up.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

inline std::string bytesOf(const std::filesystem::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write(const std::filesystem::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// `size` bytes that differ from another `word`'s at almost every offset.
inline std::string version(const std::string &word, size_t size) {
    std::string bytes;
    for (size_t i = 0; bytes.size() < size; ++i)
        bytes += word + std::to_string(i * 7919 % 1000) + ";";
    bytes.resize(size);
    return bytes;
}
