#pragma once

// Lifted VU1 programs: host functions generated ahead of time (tools/vulifter) from one VU1
// micro-memory image each, chosen at a VU1 start when micro memory begins with their image, and run
// in place of the interpreter. With NXR_VU1_VERIFY each such start runs both and compares them.
//
// The product's table is empty unless the build generated one from a census folder; tests install
// tables of their own.

#include <cstdint>
#include <span>
#include <string>

namespace nxr {

class VuCore;
class GifPacketSink;
class PS2Memory;

enum class LiftedVu1Result : int {
    NotEntered = 0,  // the start PC is not a block head of the program; nothing ran
    Finished = 1,    // the program ended after its E bit's delay slot
    HandOff = 2,     // a jump left the program's blocks; regs.pc is the target
    OutOfBudget = 3, // the cycle limit was reached at a block head; regs.pc is that head
};

struct LiftedVu1Context {
    uint8_t* dataMem;
    uint32_t dataSize;
    uint32_t dataMask;
    const uint8_t* micro;
    uint64_t cycleLimit;
    GifPacketSink* gs;
    PS2Memory* memory;
};

struct LiftedVu1Program {
    const uint8_t* image; // the first imageSize bytes of micro memory this program was made from
    uint32_t imageSize;   // 0 never matches
    bool (*hasEntry)(uint32_t startPc);
    LiftedVu1Result (*run)(VuCore& core, const LiftedVu1Context& context, uint32_t startPc);
    bool comparesFlags; // the lockstep check also compares MAC and status
    const char* name;   // 16 hex digits: the census name of the whole micro memory
};

struct Vu1LiftSettings {
    bool lift;
    bool verify;
};

// The settings from the values of NXR_VU1_LIFT and NXR_VU1_VERIFY (null when unset).
Vu1LiftSettings vu1LiftSettingsFrom(const char* lift, const char* verify);
// Read once, with the start-up line.
const Vu1LiftSettings& vu1LiftSettings();

// The rows searched at a VU1 start, in order; installing a table forgets the cached selection.
std::span<const LiftedVu1Program> liftedVu1ProgramTable();
void installLiftedVu1Programs(std::span<const LiftedVu1Program> rows);

// The row whose image micro memory begins with, cached per (generation, pointer); null for none.
const LiftedVu1Program* findLiftedVu1Program(const uint8_t* micro, uint32_t microSize, uint64_t generation);
// The row chosen by the latest selection.
const LiftedVu1Program* currentLiftedVu1Program();

LiftedVu1Result runLiftedVu1(VuCore& vu, const uint8_t* micro, uint32_t microSize, uint8_t* data,
                             uint32_t dataSize, GifPacketSink* gs, PS2Memory* memory, uint64_t cycleBudget);

struct Vu1LiftStats {
    uint64_t liftedRuns = 0;
    uint64_t handedOff = 0;
    uint64_t outOfBudget = 0;
    uint64_t verifiedRuns = 0;
    uint64_t mismatches = 0;
    uint64_t budgetSkipped = 0;
    uint64_t notEntered = 0; // runs that entered nothing although the program claimed the start
};
namespace detail {
extern constinit Vu1LiftStats vu1LiftStatsStorage;
}
// Counted at every lifted start, so reached without a call.
inline Vu1LiftStats& vu1LiftStats() {
    return detail::vu1LiftStatsStorage;
}
// The summary line; nothing when nothing was lifted or verified. Printed once a process.
void printVu1LiftStats();

} // namespace nxr
