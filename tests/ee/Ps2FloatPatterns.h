#pragma once

// Float patterns for the console-float tests: conversions and a deterministic source that favours
// the exponents where the console and the host part ways.

#include <bit>
#include <cstdint>

namespace nxr::test {

inline float pat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}
inline uint32_t bits(float value) {
    return std::bit_cast<uint32_t>(value);
}
inline bool isDenormalPattern(uint32_t x) {
    return (x & 0x7F800000u) == 0 && (x & 0x7FFFFFu) != 0;
}

class PatternSource {
public:
    explicit PatternSource(uint64_t seed) : state_(seed) {}

    uint32_t next() {
        const uint64_t r = step();
        if ((r & 3) == 0) {
            return static_cast<uint32_t>(r >> 32); // any pattern at all
        }
        // Exponents around zero, one, the top of the IEEE range and 255, and pairs whose products
        // overflow (190 + 190) or underflow (64 + 64).
        static constexpr uint8_t kExponents[16] = {0,   1,   2,   63,  64,  100, 126, 127,
                                                   128, 150, 190, 191, 253, 254, 255, 255};
        const uint32_t sign = static_cast<uint32_t>(r >> 2) & 1u;
        const uint32_t exponent = kExponents[(r >> 3) & 15];
        uint32_t mantissa = static_cast<uint32_t>(r >> 7) & 0x7FFFFFu;
        switch ((r >> 30) & 7) {
            case 0:
                mantissa = 0;
                break;
            case 1:
                mantissa = 0x7FFFFF;
                break;
            case 2:
                mantissa &= 0x7FF000; // few low bits, so sums and products are often exact
                break;
            default:
                break;
        }
        return (sign << 31) | (exponent << 23) | mantissa;
    }

private:
    uint64_t step() {
        // splitmix64
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t state_;
};

// Patterns for the float-to-integer conversions: every sign and exponent with the mantissas at the
// ends of its range and in its middle, then one pattern in every 65521 of all of them.
template <typename Visit>
void forEachConversionPattern(Visit visit) {
    for (uint32_t exponent = 0; exponent < 256; ++exponent)
        for (const uint32_t mantissa : {0u, 1u, 0x400000u, 0x7FFFFEu, 0x7FFFFFu})
            for (const uint32_t sign : {0u, 0x80000000u})
                visit(sign | exponent << 23 | mantissa);
    for (uint64_t x = 0; x <= 0xFFFFFFFFu; x += 65521)
        visit(static_cast<uint32_t>(x));
}

} // namespace nxr::test
