#pragma once

// Lifted VU1 programs under test: a VU1 rig over PS2Memory holding one synthetic microprogram, the
// generated fixture table, random starting states, and a field-by-field comparison of two runs.

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "nxrRuntime/vu/LiftedVu1.h"
#include "tests/vu/LiftFixturePrograms.h"
#include "tests/vu/VuTestRig.h"

namespace nxr::test {

// Generated at build time by nxr-vulifter from the census of the fixtures.
std::span<const LiftedVu1Program> liftFixturePrograms();

// Installs a table for one scope and the empty table afterwards.
class ScopedLiftTable {
public:
    explicit ScopedLiftTable(std::span<const LiftedVu1Program> rows) { installLiftedVu1Programs(rows); }
    ~ScopedLiftTable() { installLiftedVu1Programs({}); }
    ScopedLiftTable(const ScopedLiftTable&) = delete;
    ScopedLiftTable& operator=(const ScopedLiftTable&) = delete;
};

struct LiftRig : VuTestRig {
    explicit LiftRig(const LiftFixture& fixture) {
        usePs2Memory();
        load(fixture.source);
        storeLiftFixturePacket(data);
    }
};

// The fixture table's row for a fixture's image.
inline const LiftedVu1Program& rowFor(const LiftFixture& fixture) {
    LiftRig rig(fixture);
    for (const LiftedVu1Program& row : liftFixturePrograms()) {
        if (std::memcmp(rig.micro, row.image, row.imageSize) == 0) {
            return row;
        }
    }
    throw std::runtime_error(std::string("no lifted row for ") + fixture.name);
}

// A float bit pattern, mostly ordinary, sometimes at the edges of the unit's range.
inline uint32_t randomLane(std::mt19937& rng) {
    const uint32_t sign = (rng() & 1) << 31;
    const uint32_t mantissa = rng() & 0x7FFFFF;
    switch (rng() % 20) {
        case 0:
            return sign; // zero
        case 1:
            return sign | mantissa; // denormal
        case 2:
            return sign | 0x7F800000u | mantissa; // exponent 255
        case 3:
            return sign | 0x7F000000u | mantissa; // exponent 254
        case 4:
            return sign | 0x00800000u | mantissa; // exponent 1
        case 5:
            return sign | ((100 + rng() % 56) << 23) | mantissa; // products that overflow
        case 6:
            return sign | ((1 + rng() % 30) << 23) | mantissa; // products that underflow
        default:
            return sign | ((107 + rng() % 40) << 23) | mantissa;
    }
}

inline void randomiseVu1State(LiftRig& rig, std::mt19937& rng) {
    VuRegisters& r = rig.core->regs;
    for (int reg = 1; reg < 32; ++reg) {
        for (uint32_t& lane : r.vf[reg]) {
            lane = randomLane(rng);
        }
    }
    for (uint32_t& lane : r.acc) {
        lane = randomLane(rng);
    }
    for (int reg = 1; reg < 16; ++reg) {
        r.vi[reg] = static_cast<int16_t>(rng());
    }
    r.q = randomLane(rng);
    r.i = randomLane(rng);
    r.clip = rng() & 0xFFFFFF;
    r.mac = rng() & 0xFFFF;
    r.status = rng() & 0xFFF;
    rig.top = rng() & 0x3FF;
    rig.itop = rng() & 0x3FF;
    for (uint32_t offset = 0; offset < rig.size; offset += 4) {
        const uint32_t word = randomLane(rng);
        std::memcpy(rig.data + offset, &word, 4);
    }
    storeLiftFixturePacket(rig.data);
}

// Copies the starting state of one rig into another.
inline void copyVu1State(const LiftRig& from, LiftRig& to) {
    to.core->regs = from.core->regs;
    to.top = from.top;
    to.itop = from.itop;
    std::memcpy(to.data, from.data, from.size);
}

// The differences between two outcomes, empty when they agree (timing aside).
inline std::string outcomeDifferences(const LiftRig& a, const LiftRig& b) {
    std::ostringstream out;
    const VuRegisters& x = a.core->regs;
    const VuRegisters& y = b.core->regs;
    for (int reg = 0; reg < 32; ++reg) {
        for (int lane = 0; lane < 4; ++lane) {
            if (x.vf[reg][lane] != y.vf[reg][lane]) {
                out << " vf" << reg << "."
                    << "xyzw"[lane] << "=" << std::hex << x.vf[reg][lane] << "/" << y.vf[reg][lane]
                    << std::dec;
            }
        }
    }
    for (int reg = 0; reg < 16; ++reg) {
        if (x.vi[reg] != y.vi[reg]) {
            out << " vi" << reg << "=" << x.vi[reg] << "/" << y.vi[reg];
        }
    }
    for (int lane = 0; lane < 4; ++lane) {
        if (x.acc[lane] != y.acc[lane]) {
            out << " acc."
                << "xyzw"[lane];
        }
    }
    auto field = [&](const char* name, uint32_t p, uint32_t q) {
        if (p != q) {
            out << " " << name << "=" << std::hex << p << "/" << q << std::dec;
        }
    };
    field("q", x.q, y.q);
    field("p", x.p, y.p);
    field("i", x.i, y.i);
    field("r", x.r, y.r);
    field("clip", x.clip, y.clip);
    field("mac", x.mac, y.mac);
    field("status", x.status, y.status);
    field("pc", x.pc, y.pc);
    if (std::memcmp(a.data, b.data, a.size) != 0) {
        out << " data memory";
    }
    if (a.sink.packets != b.sink.packets) {
        out << " packets " << a.sink.packets.size() << "/" << b.sink.packets.size();
    }
    return out.str();
}

} // namespace nxr::test
