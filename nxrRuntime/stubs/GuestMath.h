#pragma once

// Maths rules of the console's C library that the stubs reproduce on the host.

#include <cstdint>

namespace ps2_stubs {

// x = n * pi/2 + y, all in single precision with the library's constants. n is the quadrant count
// modulo 2^32 (only its low bits matter to callers); a NaN or infinite x gives n = 0 and y = NaN.
struct ReducedAngle {
    int32_t n;
    float y;
};
ReducedAngle reduceAngle(float x);

} // namespace ps2_stubs
