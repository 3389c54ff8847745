#pragma once

// A translated guest program loaded into a runtime's RDRAM with its function table installed, and
// a small loop that runs it: look up the function of pc, call it, stop when pc is 0 (the guest
// returned to ra = 0).

#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace nxr {

// Answers "yield now" at every `period`-th charge.
class YieldEvery final : public GuestSchedulerHooks {
public:
    explicit YieldEvery(uint32_t period) : period_(period) {}
    bool advanceTicks(uint32_t) override { return ++charges_ % period_ == 0; }
    uint64_t vblankCount() const override { return 0; }
    int32_t currentThreadId() const override { return 1; }
    uint32_t charges_ = 0;

private:
    uint32_t period_;
};

// Counts every tick handed over, arms a threshold so that charges are counted inline and loops run
// on tick budgets of `room` ticks at most, and asks for a return at every `period`-th call that
// reaches it (0: never).
class TickLedger final : public GuestSchedulerHooks {
public:
    explicit TickLedger(uint32_t period, uint64_t room = 200) : room_(room), period_(period) {
        chargeThreshold_.store(room_);
    }
    bool advanceTicks(uint32_t ticks) override {
        handovers_.push_back(takeCountedTicks() + (ticks ? ticks : 1));
        handedOver_ += handovers_.back();
        chargeThreshold_.store(room_);
        return period_ != 0 && ++calls_ % period_ == 0;
    }
    uint64_t vblankCount() const override { return 0; }
    int32_t currentThreadId() const override { return 1; }
    uint64_t total() const { return handedOver_ + countedTicks_; }
    // The ticks handed over at each advanceTicks, in order.
    const std::vector<uint64_t>& handovers() const { return handovers_; }

private:
    uint64_t room_;
    uint32_t period_;
    uint32_t calls_ = 0;
    uint64_t handedOver_ = 0;
    std::vector<uint64_t> handovers_;
};

class GuestProgram {
public:
    GuestProgram(const char* elfPath, const std::function<size_t()>& registerTable)
        : image_(gen::ElfImage::fromFile(elfPath)) {
        EXPECT_TRUE(runtime.memory.initialize(kRdramSize));
        rdram = runtime.memory.rdram;
        for (const gen::ElfSegment& seg : image_.segments()) {
            auto bytes = image_.segmentBytes(seg);
            if (!bytes.empty())
                std::memcpy(rdram + (seg.vaddr & 0x1FFFFFF), bytes.data(), bytes.size());
        }
        EXPECT_EQ(registerTable(), 0u);
        ctx.r[kRegSp].u64[0] = 0x1F00000;
    }

    uint32_t symbol(const std::string& name) const {
        for (const gen::ElfSymbol& sym : image_.symbols())
            if (sym.name == name)
                return sym.value;
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }

    // Runs from `pc` until the guest returns to 0; returns the number of host calls it took.
    size_t runFrom(uint32_t pc, size_t maxCalls = 1000) {
        ctx.pc = pc;
        size_t calls = 0;
        while (ctx.pc != 0 && calls < maxCalls) {
            GuestFunction f = runtime.lookupGuestFunction(ctx.pc);
            f(rdram, &ctx, &runtime);
            ++calls;
        }
        EXPECT_EQ(ctx.pc, 0u) << "did not finish";
        return calls;
    }
    size_t call(const std::string& name, size_t maxCalls = 1000) {
        ctx.r[kRegRa].u64[0] = 0;
        return runFrom(symbol(name), maxCalls);
    }

    uint64_t& reg(int n) { return ctx.r[n].u64[0]; }
    uint32_t cause() const { return (ctx.cop0[kCop0Cause] >> 2) & 0x1F; }

    PS2Runtime runtime;
    R5900Context ctx;
    uint8_t* rdram = nullptr;

private:
    gen::ElfImage image_;
};

} // namespace nxr
