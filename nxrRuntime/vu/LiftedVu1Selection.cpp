// The choice made at every VU1 start: a lifted program runs when micro memory begins with its image
// and the start PC is one of its block heads, else the interpreter does. The search runs once per
// micro-memory upload; the run shares the caller's cycle budget with the interpreter that continues
// a handed-off run.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <xmmintrin.h>

#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/LiftedVu1.h"
#include "nxrRuntime/vu/Vu1Census.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

struct SelectionCache {
    uint64_t generation = ~uint64_t{0};
    const uint8_t* micro = nullptr;
    const LiftedVu1Program* row = nullptr;
    // The latest start PC asked of the row under this key, and the row's hasEntry answer (a pure
    // function of the PC); a PC above the unit's mask means none was asked yet.
    uint32_t entryPc = ~0u;
    bool entered = false;
};

std::span<const LiftedVu1Program> programTable;
SelectionCache selectionCache;
const LiftedVu1Program* currentRow = nullptr;

// Rounding toward zero for the lifted code, which computes in SSE registers only: the SSE control
// register alone, saved and restored (the C library's calls also rewrite the x87 control word).
class LiftRoundTowardZero {
public:
    LiftRoundTowardZero() : saved_(_mm_getcsr()) { _mm_setcsr((saved_ & ~kRoundingBits) | kTowardZero); }
    ~LiftRoundTowardZero() { _mm_setcsr(saved_); }
    LiftRoundTowardZero(const LiftRoundTowardZero&) = delete;
    LiftRoundTowardZero& operator=(const LiftRoundTowardZero&) = delete;

private:
    static constexpr unsigned kRoundingBits = 0x6000, kTowardZero = 0x6000;
    unsigned saved_;
};

void setVf0AndVi0(VuCore& vu) {
    vu.regs.vf[0][0] = vu.regs.vf[0][1] = vu.regs.vf[0][2] = 0;
    vu.regs.vf[0][3] = kVuOneBits;
    vu.regs.vi[0] = 0;
}

// A continuation after an interpreted run that ran out of budget may find results (an integer
// load's VI) or stores still queued, or an XGKICK still copying. A lifted program keeps those registers in
// locals and writes data memory at once, so they land first, each at its own cycle, as the
// interpreter's reader would stall for them; otherwise the write-back would overwrite them with
// the values they replace. Called only where the core's resultsMayBeQueued.
void landInterpretedResults(VuCore& vu) {
    // A queue's due is never exactly while it holds no entry.
    while (vu.kickActive || vu.vfQueueDue != kVuNever || vu.viQueueDue != kVuNever ||
           vu.accQueueDue != kVuNever || vu.storeQueueDue != kVuNever) {
        vu.skipIdleCycles(kVuNever);
        vu.stepCycle();
    }
}

} // namespace

Vu1LiftSettings vu1LiftSettingsFrom(const char* lift, const char* verify) {
    return {lift == nullptr || std::strcmp(lift, "0") != 0,
            verify != nullptr && verify[0] != '\0' && std::strcmp(verify, "0") != 0};
}

namespace {

// Out of line, so that the settings' accessor is a guard test where it is inlined.
[[gnu::noinline]] Vu1LiftSettings readVu1LiftSettings() {
    const Vu1LiftSettings s = vu1LiftSettingsFrom(std::getenv("NXR_VU1_LIFT"), std::getenv("NXR_VU1_VERIFY"));
    if (s.verify) {
        std::fprintf(stderr, "[vu1-lift] lockstep verification on (NXR_VU1_VERIFY)\n");
    } else if (s.lift) {
        std::fprintf(stderr, "[vu1-lift] recompiled VU1 microprogram enabled (NXR_VU1_LIFT=0 disables)\n");
    }
    return s;
}

// The settings, read once; inlined where a start asks for them.
[[gnu::always_inline]] inline const Vu1LiftSettings& liftSettings() {
    static const Vu1LiftSettings settings = readVu1LiftSettings();
    return settings;
}

} // namespace

const Vu1LiftSettings& vu1LiftSettings() {
    return liftSettings();
}

std::span<const LiftedVu1Program> liftedVu1ProgramTable() {
    return programTable;
}

void installLiftedVu1Programs(std::span<const LiftedVu1Program> rows) {
    programTable = rows;
    selectionCache = SelectionCache{};
    currentRow = nullptr;
}

const LiftedVu1Program* findLiftedVu1Program(const uint8_t* micro, uint32_t microSize, uint64_t generation) {
    if (generation == selectionCache.generation && micro == selectionCache.micro) {
        return selectionCache.row;
    }
    selectionCache.generation = generation;
    selectionCache.micro = micro;
    selectionCache.row = nullptr;
    selectionCache.entryPc = ~0u;
    for (const LiftedVu1Program& row : programTable) {
        if (row.imageSize != 0 && microSize >= row.imageSize &&
            std::memcmp(micro, row.image, row.imageSize) == 0) {
            selectionCache.row = &row;
            break;
        }
    }
    return selectionCache.row;
}

const LiftedVu1Program* currentLiftedVu1Program() {
    return currentRow;
}

namespace {

// The current row for this start and whether it has an entry at `pc`: a start with the key and PC of
// the one before takes both from the cache, without the search or the hasEntry call.
bool selectEntry(const uint8_t* micro, uint32_t microSize, uint64_t generation, uint32_t pc) {
    SelectionCache& cache = selectionCache;
    if (generation == cache.generation && micro == cache.micro && pc == cache.entryPc) [[likely]] {
        currentRow = cache.row;
        return cache.entered;
    }
    currentRow = findLiftedVu1Program(micro, microSize, generation);
    cache.entryPc = pc;
    cache.entered = currentRow != nullptr && currentRow->hasEntry(pc);
    return cache.entered;
}

// What follows a lifted run that did not finish: a hand-off goes on in the interpreter with the
// rest of the budget; the arguments come back from the run's context, so that the call of the
// program keeps few registers across it.
[[gnu::noinline]] void continueLiftedRun(VuCore& vu, LiftedVu1Result result, const LiftedVu1Context& context,
                                         uint32_t microSize) {
    Vu1LiftStats& stats = vu1LiftStats();
    switch (result) {
        case LiftedVu1Result::HandOff:
            stats.handedOff += 1;
            if (vu.cycle < context.cycleLimit) {
                vu.interpret(context.micro, microSize, context.dataMem, context.dataSize, context.gs,
                             context.memory, context.cycleLimit - vu.cycle);
            }
            break;
        case LiftedVu1Result::OutOfBudget:
            stats.outOfBudget += 1;
            break;
        case LiftedVu1Result::NotEntered:
            stats.notEntered += 1;
            break;
        case LiftedVu1Result::Finished:
            break;
    }
}

// runLiftedVu1 once the flag-use scan is made.
[[gnu::always_inline]] inline LiftedVu1Result runSelectedRow(VuCore& vu, const uint8_t* micro,
                                                             uint32_t microSize, uint8_t* data,
                                                             uint32_t dataSize, GifPacketSink* gs,
                                                             PS2Memory* memory, uint64_t cycleBudget) {
    vu.dataMem = data;
    vu.dataSize = dataSize;
    vu.gs = gs;
    vu.memory = memory;
    const uint64_t limit = cycleBudget > kVuNever - vu.cycle ? kVuNever : vu.cycle + cycleBudget;
    const LiftedVu1Context context{data, dataSize, dataSize - 1, micro, limit, gs, memory};
    if (vu.resultsMayBeQueued()) [[unlikely]] {
        landInterpretedResults(vu);
    }
    LiftedVu1Result result = LiftedVu1Result::NotEntered;
    if (const LiftedVu1Program* row = currentRow; row != nullptr) [[likely]] {
        {
            LiftRoundTowardZero rounding;
            result = row->run(vu, context, vu.regs.pc);
        }
        vu1LiftStats().liftedRuns += 1;
        if (result == LiftedVu1Result::Finished) [[likely]] {
            if (vu.resultsMayBeQueued()) {
                vu.drainPipeline();
            }
            vu.regs.ebitPending = vu.regs.stopPending = false;
            vu.savedDStop = vu.savedTStop = false;
        } else {
            continueLiftedRun(vu, result, context, microSize);
        }
    } else {
        vu1LiftStats().liftedRuns += 1;
    }
    setVf0AndVi0(vu);
    vu.regs.cycle = vu.cycle;
    return result;
}

} // namespace

bool VuCore::tryRunLiftedVu1(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                             GifPacketSink* gsSink, PS2Memory* mem, uint64_t cycleBudget) {
    const Vu1LiftSettings& settings = liftSettings();
    if (!settings.lift && !settings.verify) {
        return false;
    }
    if (mem == nullptr || micro != mem->vu1MicroMemory || size < 16 || (size & (size - 1)) != 0) {
        return false;
    }
    const uint64_t generation = mem->vu1MicroGeneration.load(std::memory_order_relaxed);
    const bool entered = selectEntry(micro, microSize, generation, regs.pc);
    // A continuation stopped inside a branch or an E-bit delay slot is the interpreter's to finish;
    // lifted programs have no D or T stops. Read as the bytes they are: execute has just stored
    // some of them, and a wider read would wait for those stores to reach the cache.
    if (!entered ||
        (regs.ebitPending | regs.stopPending | regs.dbitEnable | regs.tbitEnable | regs.branchPending)) {
        return false;
    }
    if (vu1CensusEnabled()) {
        vu1CensusLiftedRun();
    }
    if (settings.verify) {
        verifyLiftedVu1(micro, microSize, data, size, gsSink, mem, cycleBudget);
        return true;
    }
    // A program that claimed the start but entered nothing leaves it to the interpreter.
    scanFlagUseOfVu1Memory(micro, microSize, mem, generation);
    return runSelectedRow(*this, micro, microSize, data, size, gsSink, mem, cycleBudget) !=
           LiftedVu1Result::NotEntered;
}

LiftedVu1Result runLiftedVu1(VuCore& vu, const uint8_t* micro, uint32_t microSize, uint8_t* data,
                             uint32_t dataSize, GifPacketSink* gs, PS2Memory* memory, uint64_t cycleBudget) {
    vu.scanFlagUse(micro, microSize, memory);
    return runSelectedRow(vu, micro, microSize, data, dataSize, gs, memory, cycleBudget);
}

} // namespace nxr
