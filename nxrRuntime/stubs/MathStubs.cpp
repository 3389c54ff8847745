// Single-precision maths over the guest's floating-point registers (f12, f13, f14 in, f0 out).

#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/GuestMath.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace ps2_stubs {
namespace {

constexpr float kTwoOverPi = std::bit_cast<float>(0x3F22F983u);
constexpr float kPiOverTwo = std::bit_cast<float>(0x3FC90FDBu);

void storeWord(const GuestMemoryView& memory, uint32_t address, uint32_t value) {
    if (uint8_t* p = memory.span(address, 4)) {
        std::memcpy(p, &value, 4); // guest memory is little-endian, as the host
    }
}

} // namespace

ReducedAngle reduceAngle(float x) {
    if (!std::isfinite(x)) {
        return {0, std::numeric_limits<float>::quiet_NaN()};
    }
    const float n = std::nearbyint(x * kTwoOverPi);
    const float y = x - n * kPiOverTwo;
    // n is an integer-valued float that may be far beyond 32 bits; keep its low 32 bits, which is
    // exact (fmod is) and keeps the quadrant n mod 4 that goes with y.
    double low = std::fmod(static_cast<double>(n), 4294967296.0);
    if (low < 0) {
        low += 4294967296.0;
    }
    return {static_cast<int32_t>(static_cast<uint32_t>(low)), y};
}

void sin(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::sin(argF12(ctx)));
}

void cos(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::cos(argF12(ctx)));
}

void tan(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::tan(argF12(ctx)));
}

void atan(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // Some callers pass the argument in a0 instead of f12; a zero f12 is taken to mean that.
    float x = argF12(ctx);
    if (x == 0.0f) {
        x = std::bit_cast<float>(argU32(ctx, 0));
    }
    const float result = std::atan(x);
    setReturnFloat(ctx, result);
    setReturnU32(ctx, std::bit_cast<uint32_t>(result));
}

void atan2(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::atan2(argF12(ctx), argF14(ctx)));
}

void exp(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::exp(argF12(ctx)));
}

void log(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::log(argF12(ctx)));
}

void log10(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::log10(argF12(ctx)));
}

void pow(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::pow(argF12(ctx), argF14(ctx)));
}

void sqrt(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::sqrt(argF12(ctx)));
}

void fabs(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->f[0] = ctx->f[12] & 0x7FFFFFFFu;
}

void floor(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::floor(argF12(ctx)));
}

void ceil(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::ceil(argF12(ctx)));
}

void __kernel_cosf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnFloat(ctx, std::cos(argF12(ctx) + argF13(ctx)));
}

void __kernel_sinf(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    // a0 is the library's "tail is valid" flag.
    const float tail = argU32(ctx, 0) != 0 ? argF13(ctx) : 0.0f;
    setReturnFloat(ctx, std::sin(argF12(ctx) + tail));
}

void __ieee754_rem_pio2f(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const ReducedAngle r = reduceAngle(argF12(ctx));
    const GuestMemoryView memory(rdram, runtime);
    const uint32_t record = argU32(ctx, 0);
    storeWord(memory, record, std::bit_cast<uint32_t>(r.y));
    storeWord(memory, record + 4, 0);
    setReturnS32(ctx, r.n);
}

} // namespace ps2_stubs
