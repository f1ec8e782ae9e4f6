#pragma once
// Unsigned words in the cache files' little-endian layout, whatever the host.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline void littleEndianAppendU32(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((value >> (8 * i)) & 0xff));
}

// The caller has checked that four bytes follow `offset`.
inline uint32_t littleEndianReadU32(std::string_view bytes, size_t offset)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}
