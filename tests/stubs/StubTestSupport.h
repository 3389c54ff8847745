#pragma once

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace ps2_stubs::test {

// A runtime with its memories set up, a guest context, and helpers to place guest data and call a
// stub with its arguments in the argument registers.
using nxr::GuestFunction;

class StubTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<nxr::PS2Runtime>();
        ASSERT_TRUE(runtime->memory.initialize(nxr::kRdramSize));
        rdram = runtime->memory.rdram;
        scratchpad = runtime->memory.scratchpad;
        ctx.setGpr32(nxr::kRegSp, kStackTop);
    }

    static constexpr uint32_t kStackTop = 0x01F00000;

    // Host byte of a guest address in RDRAM (physical) or the scratchpad.
    uint8_t* at(uint32_t address) {
        if ((address & 0x7FFFFFFFu) - nxr::kScratchpadBase < nxr::kScratchpadSize) {
            return scratchpad + ((address & 0x7FFFFFFFu) - nxr::kScratchpadBase);
        }
        return rdram + (address & 0x1FFFFFFu);
    }
    void putBytes(uint32_t address, const void* data, size_t n) { std::memcpy(at(address), data, n); }
    // The string and its NUL.
    void putString(uint32_t address, const std::string& s) { putBytes(address, s.c_str(), s.size() + 1); }
    std::string stringAt(uint32_t address) { return reinterpret_cast<const char*>(at(address)); }
    void putWord(uint32_t address, uint32_t w) { putBytes(address, &w, 4); }
    // Argument slot k on the guest stack (k >= 8).
    void putStackSlot(int k, uint32_t w) { putWord(kStackTop + 16 + 4 * (k - 8), w); }

    void setArgs(std::initializer_list<uint32_t> args) {
        int slot = 0;
        for (uint32_t a : args) {
            ctx.setGpr32(nxr::kRegA0 + slot++, a);
        }
    }
    template <typename Stub>
    void call(Stub stub, std::initializer_list<uint32_t> args) {
        setArgs(args);
        stub(rdram, &ctx, runtime.get());
    }

    uint64_t v0() const { return ctx.r[nxr::kRegV0].u64[0]; }
    int32_t v0s() const { return static_cast<int32_t>(ctx.r[nxr::kRegV0].u32[0]); }
    uint32_t v0u() const { return ctx.r[nxr::kRegV0].u32[0]; }
    uint64_t v0High() const { return ctx.r[nxr::kRegV0].u64[1]; }
    float f0() const { return std::bit_cast<float>(ctx.f[0]); }
    void setF(int n, float v) { ctx.f[n] = std::bit_cast<uint32_t>(v); }

    std::unique_ptr<nxr::PS2Runtime> runtime;
    uint8_t* rdram = nullptr;
    uint8_t* scratchpad = nullptr;
    nxr::R5900Context ctx;
};

inline uint32_t doubleLow(double d) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(d));
}
inline uint32_t doubleHigh(double d) {
    return static_cast<uint32_t>(std::bit_cast<uint64_t>(d) >> 32);
}

} // namespace ps2_stubs::test
