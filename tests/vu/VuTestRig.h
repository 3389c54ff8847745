#pragma once

// A vector unit with its own micro and data memory (or PS2Memory's, for the decode cache and the
// flag-use scan), a recording GIF sink, and helpers to load an assembled program and set lanes.

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/RecordingGifSink.h"
#include "tests/support/VuAssembler.h"

namespace nxr::test {

// A float's bit pattern, short for the tables of cases.
constexpr uint32_t F(float f) {
    return std::bit_cast<uint32_t>(f);
}

struct VuTestRig {
    std::unique_ptr<VuCore> core;
    std::vector<uint8_t> ownMicro;
    std::vector<uint8_t> ownData;
    std::unique_ptr<PS2Memory> memory; // set by usePs2Memory
    RecordingGifSink sink;
    uint8_t* micro;
    uint8_t* data;
    uint32_t size;
    uint32_t top = 0;
    uint32_t itop = 0;

    explicit VuTestRig(uint8_t unit = 1)
        : core(std::make_unique<VuCore>(unit)), ownMicro(unit == 1 ? kVu1MemorySize : kVu0MemorySize),
          ownData(ownMicro.size()), micro(ownMicro.data()), data(ownData.data()),
          size(static_cast<uint32_t>(ownMicro.size())) {}

    // Runs out of PS2Memory's micro and data memory of this unit, where the decode cache and (on
    // VU1) the flag-use scan apply.
    void usePs2Memory() {
        memory = std::make_unique<PS2Memory>();
        ASSERT_TRUE(memory->initialize(kRdramSize));
        micro = core->unit == 1 ? memory->vu1MicroMemory : memory->vu0MicroMemory;
        data = core->unit == 1 ? memory->vu1DataMemory : memory->vu0DataMemory;
    }

    // Stores the program as an upload would: PS2Memory's generation counts the change.
    void load(std::string_view program, uint32_t offset = 0) {
        storeVuProgram(assembleVu(program), micro, offset);
        if (memory) {
            (core->unit == 1 ? memory->vu1MicroGeneration : memory->vu0MicroGeneration) += 1;
        }
    }

    void execute(uint32_t startPc = 0, uint64_t budget = 100000) {
        core->execute(micro, size, data, size, &sink, memory.get(), startPc, top, itop, budget);
    }
    void resume(uint64_t budget = 100000) {
        core->executeWithCapture(micro, size, data, size, &sink, memory.get(), top, itop, budget);
    }

    void setVf(int reg, float x, float y, float z, float w) { setVfBits(reg, F(x), F(y), F(z), F(w)); }
    void setVfBits(int reg, uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
        uint32_t* v = core->regs.vf[reg];
        v[0] = x;
        v[1] = y;
        v[2] = z;
        v[3] = w;
    }
    void storeQuad(uint32_t address, const uint32_t (&lanes)[4]) { std::memcpy(data + address, lanes, 16); }
    uint32_t dataWord(uint32_t address) const {
        uint32_t w;
        std::memcpy(&w, data + address, 4);
        return w;
    }
};

} // namespace nxr::test
