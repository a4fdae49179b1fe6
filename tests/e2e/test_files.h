// Files the end-to-end tests attach.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

// Bytes of every value, in a scrambled order, `n` long.
inline std::string Binary(std::size_t n, std::uint32_t seed)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s.push_back(static_cast<char>(seed >> 24));
    }
    return s;
}
