// Little-endian fields of the compound file and the BIFF8 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sheetlink::xls {

// Joins the bytes by value, so host byte order and alignment do not matter: 34 12 gives 0x1234.
// The caller makes sure both bytes exist.
inline uint16_t read16(const uint8_t *at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The casts keep a top byte of 0x80 or more from shifting into the sign of an int.
inline uint32_t read32(const uint8_t *at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Keeps the low 16 bits and drops the rest, which write32 relies on.
inline void write16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

inline void write32(uint8_t *at, uint32_t value) {
    write16(at, value);
    write16(at + 2, value >> 16);
}

inline void append16(std::vector<uint8_t> &to, uint32_t value) {
    to.push_back(static_cast<uint8_t>(value));
    to.push_back(static_cast<uint8_t>(value >> 8));
}

inline void append32(std::vector<uint8_t> &to, uint32_t value) {
    append16(to, value);
    append16(to, value >> 16);
}

} // namespace sheetlink::xls
