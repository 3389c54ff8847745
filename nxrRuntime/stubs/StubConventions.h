#pragma once

// How every host stub reads its guest arguments and writes its results.

#include "nxrRuntime/ee/R5900Context.h"

#include <bit>
#include <cstdint>

namespace ps2_stubs {

using nxr::R5900Context;

// Argument slots 0..7 live in a0-a3 and t0-t3; later slots are on the guest stack (GuestArgCursor).
inline constexpr int kRegisterSlotCount = 8;

inline uint32_t argU32(const R5900Context* ctx, int slot) {
    return ctx->r[nxr::kRegA0 + slot].u32[0];
}
inline int32_t argS32(const R5900Context* ctx, int slot) {
    return static_cast<int32_t>(argU32(ctx, slot));
}
inline uint64_t argU64(const R5900Context* ctx, int slot) {
    return ctx->r[nxr::kRegA0 + slot].u64[0];
}

// Single-precision arguments: f12 first, f14 second, f13 the tail of a reduced angle.
inline float argF12(const R5900Context* ctx) {
    return std::bit_cast<float>(ctx->f[12]);
}
inline float argF13(const R5900Context* ctx) {
    return std::bit_cast<float>(ctx->f[13]);
}
inline float argF14(const R5900Context* ctx) {
    return std::bit_cast<float>(ctx->f[14]);
}

// A 32-bit result: sign-extended into the low doubleword, upper doubleword cleared.
inline void setReturnS32(R5900Context* ctx, int32_t value) {
    ctx->r[nxr::kRegV0].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(value));
    ctx->r[nxr::kRegV0].u64[1] = 0;
}
inline void setReturnU32(R5900Context* ctx, uint32_t value) {
    setReturnS32(ctx, static_cast<int32_t>(value));
}

// A 64-bit result: the value in v0, its upper word zero-extended in v1.
inline void setReturnU64(R5900Context* ctx, uint64_t value) {
    ctx->r[nxr::kRegV0].u64[0] = value;
    ctx->r[nxr::kRegV0].u64[1] = 0;
    ctx->r[nxr::kRegV1].u64[0] = value >> 32;
    ctx->r[nxr::kRegV1].u64[1] = 0;
}

// For C functions that return their first pointer argument: all 128 bits of a0.
inline void setReturnFirstArg(R5900Context* ctx) {
    ctx->r[nxr::kRegV0] = ctx->r[nxr::kRegA0];
}

inline void setReturnFloat(R5900Context* ctx, float value) {
    ctx->f[0] = std::bit_cast<uint32_t>(value);
}

} // namespace ps2_stubs
