/*
 * Gives a pad test its own block of guest memory, a known host state and a way to call guest
 * functions directly. Arguments go into registers through call(), the function writes its reply
 * into rdram, and the test reads that back. The host input, settings and pad state live outside
 * the fixture, so they are reset on construction.
 */
#pragma once

// Guest memory, guest calls and a clean host input for the pad's tests.

#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/pad/PadState.h"
#include "nxrRuntime/platform/Input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace nxr::pad::test {

inline constexpr uint32_t kRdramBytes = 0x2000000;

class PadFixture : public ::testing::Test {
protected:
    // The 0xCC fill tells a byte that a call never wrote from a written zero.
    PadFixture() : rdram(kRdramBytes, 0xCC) {
        platform::hostInput().reset();
        Input::WindowState window;
        window.ready = true;
        window.focused = true;
        platform::hostInput().setWindowState(window);
        RuntimeSettings::instance() = RuntimeSettings{};
        clearPadOverride();
        resetPadPorts();
    }
    ~PadFixture() override {
        platform::hostInput().reset();
        RuntimeSettings::instance() = RuntimeSettings{};
        clearPadOverride();
    }
    using Input = platform::Input;

    // The guest call's v0 (its low doubleword); the high doubleword must be clear.
    int64_t call(GuestFunction fn, std::initializer_list<uint64_t> args) {
        R5900Context ctx;
        int slot = 0;
        // Arguments fill registers upward from a0: the third goes to kRegA0 + 2.
        for (uint64_t a : args)
            ctx.r[kRegA0 + slot++].u64[0] = a;
        fn(rdram.data(), &ctx, nullptr);
        EXPECT_EQ(ctx.r[kRegV0].u64[1], 0u);
        return static_cast<int64_t>(ctx.r[kRegV0].u64[0]);
    }

    // There is no range check: address + count must not pass kRdramBytes.
    std::vector<uint8_t> bytes(uint32_t address, uint32_t count) const {
        return {rdram.begin() + address, rdram.begin() + address + count};
    }

    void key(int code, bool down = true) { platform::hostInput().setKey(code, down); }

    std::vector<uint8_t> rdram;
};

} // namespace nxr::pad::test
