/*
 * Packs register numbers and offsets into 32-bit MIPS instruction words; the arithmetic helpers go
 * through fpu(), while the moves, loads and stores build theirs directly. Register numbers are not
 * masked, so one outside 0 to 31 would spill into neighbouring fields.
 */
#pragma once

// Hand-encoded COP1 words for the generator's tests.

#include <cstdint>

namespace nxr::gen::fpu_encoding {

// The 0x10 format field selects single precision: add(1, 2, 3) gives 0x46031040.
inline uint32_t fpu(uint32_t funct, int fd, int fs, int ft) {
    return (0x11u << 26) | (0x10u << 21) | (static_cast<uint32_t>(ft) << 16) |
           (static_cast<uint32_t>(fs) << 11) | (static_cast<uint32_t>(fd) << 6) | funct;
}
inline uint32_t add(int fd, int fs, int ft) {
    return fpu(0, fd, fs, ft);
}
inline uint32_t sub(int fd, int fs, int ft) {
    return fpu(1, fd, fs, ft);
}
inline uint32_t mul(int fd, int fs, int ft) {
    return fpu(2, fd, fs, ft);
}
inline uint32_t mtc1(int rt, int fs) {
    return (0x11u << 26) | (0x04u << 21) | (static_cast<uint32_t>(rt) << 16) |
           (static_cast<uint32_t>(fs) << 11);
}
inline uint32_t lwc1(int ft, int16_t off, int base) {
    // The uint16_t cast keeps a negative offset out of the upper half: -4 becomes 0xFFFC.
    return (0x31u << 26) | (static_cast<uint32_t>(base) << 21) | (static_cast<uint32_t>(ft) << 16) |
           static_cast<uint16_t>(off);
}
inline uint32_t swc1(int ft, int16_t off, int base) {
    return (0x39u << 26) | (static_cast<uint32_t>(base) << 21) | (static_cast<uint32_t>(ft) << 16) |
           static_cast<uint16_t>(off);
}

} // namespace nxr::gen::fpu_encoding
