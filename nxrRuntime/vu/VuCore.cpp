// The unit's lifecycle and the run loop: one pair per step, stalled by the scoreboard, stopped by
// the E bit after its delay slot, by D/T stops, by faults, at the end of micro memory or when the
// cycle budget is used up.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/Vu1Census.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

constexpr int32_t kTimeBucketGameCode = 0;
constexpr int32_t kTimeBucketVu1 = 1;

void setVf0(VuRegisters& r) {
    r.vf[0][0] = r.vf[0][1] = r.vf[0][2] = 0;
    r.vf[0][3] = kVuOneBits;
}

bool isFlagRead(uint32_t lower) {
    switch (lower >> 25) {
        case 0x14: // FSEQ
        case 0x16: // FSAND
        case 0x17: // FSOR
        case 0x18: // FMEQ
        case 0x1A: // FMAND
        case 0x1B: // FMOR
            return true;
        default:
            return false;
    }
}

template <typename T, size_t N>
void zero(T (&array)[N]) {
    std::fill(std::begin(array), std::end(array), T{});
}

} // namespace

VuCore::VuCore(uint8_t unitNumber) : unit(unitNumber), regs{} {
    zero(decodeCache);
    scratchPair = VuDecodedPair{};
    zero(kickStaging);
    kickSource = kickPacketBytes = kickStaged = kickTagEnd = kickCredit = 0;
    kickStartCycle = 0;
    kickActive = kickTagEop = false;
    cycle = 0;
    nextDue = flagQueueDue = storeQueueDue = vfQueueDue = viQueueDue = accQueueDue = 0;
    currentUpper = 0;
    setVf0(regs);
    regs.q = regs.r = kVuOneBits;
    resetPipeline();
}

void VuCore::reset() {
    regs = VuRegisters{};
    setVf0(regs);
    regs.q = regs.r = kVuOneBits;
    cycle = 0;
    nextDue = flagQueueDue = storeQueueDue = vfQueueDue = viQueueDue = accQueueDue = 0;
    resetPipeline();
}

void VuCore::clearQueuesAndScoreboard() {
    zero(flagQueue);
    flagQueueHead = flagQueueCount = 0;
    zero(pQueue);
    zero(storeQueue);
    zero(vfWriteQueue);
    zero(viWriteQueue);
    zero(accWriteQueue);
    for (int reg = 0; reg < 32; ++reg) {
        zero(vfReady[reg]);
        zero(vfSeq[reg]);
    }
    vfQuietAt = 0;
    zero(viReady);
    zero(accReady);
    zero(viSeq);
    zero(accSeq);
    writeSeq = 0;
    efuBusyUntil = 0;
    nextDue = flagQueueDue = storeQueueDue = vfQueueDue = viQueueDue = accQueueDue = kVuNever;
    pipelineDirty = false;
}

void VuCore::execute(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                     GifPacketSink* gsSink, PS2Memory* mem, uint32_t startPc, uint32_t top, uint32_t itop,
                     uint64_t cycleBudget) {
    ThreadTimeScope time(unit == 1 ? kTimeBucketVu1 : kTimeBucketGameCode);
    if (dataMem != nullptr && pipelineBusy()) {
        drainPipeline(); // what the previous run left lands in the previous data memory
    }
    resetPipeline();
    regs.pc = startPc & pcMask();
    regs.ebitPending = regs.stopPending = regs.dbitStop = regs.tbitStop = false;
    regs.top = top;
    regs.itop = itop;
    regs.branchPending = false;
    regs.branchTarget = 0;
    regs.branchDelay = 0;
    setVf0(regs);
    if (unit == 1 && tryRunLiftedVu1(micro, microSize, data, size, gsSink, mem, cycleBudget)) {
        return;
    }
    if (unit == 1 && vu1CensusEnabled()) {
        vu1CensusRecordRun(micro, microSize,
                           mem != nullptr ? mem->vu1MicroGeneration.load(std::memory_order_relaxed) : 0,
                           regs.pc);
    }
    interpret(micro, microSize, data, size, gsSink, mem, cycleBudget);
}

void VuCore::executeWithCapture(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                                GifPacketSink* gsSink, PS2Memory* mem, uint32_t top, uint32_t itop,
                                uint64_t cycleBudget) {
    ThreadTimeScope time(unit == 1 ? kTimeBucketVu1 : kTimeBucketGameCode);
    regs.top = top;
    regs.itop = itop;
    regs.dbitStop = regs.tbitStop = false;
    if (unit == 1) {
        captureVu1Dump(micro, microSize, data, size, mem, top, itop);
        if (tryRunLiftedVu1(micro, microSize, data, size, gsSink, mem, cycleBudget)) {
            return;
        }
    }
    interpret(micro, microSize, data, size, gsSink, mem, cycleBudget);
}

void VuCore::scanFlagUse(const uint8_t* micro, uint32_t microSize, PS2Memory* mem) {
    static const bool alwaysFlags = envFlag("NXR_VU1_FLAGS");
    if (alwaysFlags || unit != 1 || mem == nullptr || micro != mem->vu1MicroMemory) {
        flagsNeeded = true;
        return;
    }
    const uint64_t generation = mem->vu1MicroGeneration.load(std::memory_order_relaxed);
    if (generation == flagScanGeneration && micro == flagScanCode) {
        return;
    }
    flagScanGeneration = generation;
    flagScanCode = micro;
    flagsNeeded = false;
    for (uint32_t offset = 0; uint64_t{offset} + 8 <= microSize; offset += 8) {
        uint32_t words[2];
        std::memcpy(words, micro + offset, 8);
        if ((words[1] >> 31) == 0 && isFlagRead(words[0])) {
            flagsNeeded = true;
            return;
        }
    }
}

void VuCore::interpret(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size,
                       GifPacketSink* gsSink, PS2Memory* mem, uint64_t cycleBudget) {
    dataMem = data;
    dataSize = size;
    gs = gsSink;
    memory = mem;
    pipelineDirty = true;
    scanFlagUse(micro, microSize, mem);
    VuRoundTowardZero rounding;
    const uint64_t start = cycle;
    const uint64_t end = cycleBudget > kVuNever - cycle ? kVuNever : cycle + cycleBudget;
    const bool census = unit == 1 && vu1CensusEnabled();
    // The decode cache serves the unit's own micro memory; the predecode happens once per pointer.
    const uint8_t* ownMicro = mem == nullptr ? nullptr
                              : unit == 1    ? mem->vu1MicroMemory
                                             : mem->vu0MicroMemory;
    const bool cached = ownMicro != nullptr && micro == ownMicro;
    if (cached &&
        (!predecoded || micro != predecodedCode || mem != predecodedMemory || microSize != predecodedSize)) {
        predecodeProgram(
            micro, microSize, mem,
            (unit == 1 ? mem->vu1MicroGeneration : mem->vu0MicroGeneration).load(std::memory_order_relaxed));
    }

    const bool programEnded = census ? runPairs<true>(micro, microSize, data, size, mem, end, cached)
                                     : runPairs<false>(micro, microSize, data, size, mem, end, cached);

    if (programEnded) {
        drainPipeline();
        regs.ebitPending = regs.stopPending = false;
        savedDStop = savedTStop = false;
    }
    regs.cycle = cycle;
    if (census) {
        vu1CensusCycles(cycle - start);
    }
}

template <bool kCensus>
bool VuCore::runPairs(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t size, PS2Memory* mem,
                      uint64_t end, bool cached) {
    const uint32_t mask = pcMask();
    // Within micro memory of at most 16 KiB every pc the loop fetches has its cache entry.
    const bool cacheServes = cached && microSize <= kVuDecodeCacheEntries * 8;
    // Every cycle step ends with nothing due, so the write-back is only asked here.
    if (cycle >= nextDue) {
        retireDue();
    }
    // The pc in a local as well: nothing the loop calls moves regs.pc, and it holds the local.
    uint32_t pc = regs.pc;
    while (cycle < end && !faulted) {
        if (uint64_t{pc} + 8 > microSize) {
            break;
        }
        vuRecordPc(pc);
        const VuDecodedPair* pair =
            cacheServes ? cachedPair(micro, pc) : fetchDecoded(micro, microSize, mem, pc);
        if (pair->fetchFault) [[unlikely]] {
            printVuFetchFault(*this, micro, microSize, *pair);
            if (pair->upper.reserved) {
                reportFault(true, pair->upperWord);
            } else {
                reportFault(false, pair->lowerWord);
            }
            faulted = false;
            return true;
        }
        if (!pair->issuesFreely) {
            const uint64_t issue = issueCycle(*pair);
            if (issue > cycle) {
                // The common stall, within the budget and without XGKICK's second look, is waited
                // out here; the rest goes through stallUntil.
                if (issue < end && pair->lower.unitClass != kVuUnitXgkick) [[likely]] {
                    if (flagQueueDue <= issue) {
                        landFlagsBeforeIssue(issue);
                    }
                    runUntil(issue);
                } else if (!stallUntil(*pair, issue, end)) {
                    break; // the pc stays on the stalled pair
                }
            }
        }

        const VuOpInfo& lower = pair->lower;
        if constexpr (kCensus) {
            noteCensusStep(*pair, data, size);
        }
        const uint32_t viReg = pair->viDstReg;
        const int32_t viOld = regs.vi[viReg];

        if (pair->upperNop) {
            currentUpper = pair->upperWord;
            if (pair->ibit) {
                regs.i = vuClamp(pair->lowerWord);
            } else if (!pair->lowerNop) {
                pair->lowerRun(*this, pair->lowerWord, data, size);
            }
        } else if (pair->ibit) {
            pair->upperRun(*this, pair->upperWord);
            regs.i = vuClamp(pair->lowerWord);
        } else if (pair->lowerNop) {
            pair->upperRun(*this, pair->upperWord);
        } else if (pair->swapReg != 0) {
            // The lower half reads the register as it was before the upper half wrote it; the upper
            // result is what stays.
            uint32_t* reg = regs.vf[pair->swapReg];
            uint32_t before[4], upperResult[4];
            std::memcpy(before, reg, sizeof before);
            pair->upperRun(*this, pair->upperWord);
            std::memcpy(upperResult, reg, sizeof upperResult);
            std::memcpy(reg, before, sizeof before);
            pair->lowerRun(*this, pair->lowerWord, data, size);
            std::memcpy(reg, upperResult, sizeof upperResult);
        } else {
            pair->upperRun(*this, pair->upperWord);
            pair->lowerRun(*this, pair->lowerWord, data, size);
        }
        viBackupValid = false;
        if (kCensus && !pair->ibit && ((pair->lowerWord >> 25) == 0x24 || (pair->lowerWord >> 25) == 0x25)) {
            vu1CensusJump(regs.pc, regs.branchTarget);
        }
        if (viReg != 0) {
            // VI results arrive through the write queue; only a branch right after an integer-ALU
            // instruction sees the value from before it. A result due by the next cycle would land
            // as this pair's cycle steps, before anything reads it, so it stays where the lower
            // half put it; it still supersedes the writes in flight. A full queue takes the queued
            // path, which reports the overflow.
            if (pair->viLatency <= 1 && !viWriteQueue[std::size(viWriteQueue) - 1].valid) {
                viSeq[viReg] = ++writeSeq;
            } else {
                const auto value = static_cast<uint32_t>(regs.vi[viReg]);
                regs.vi[viReg] = viOld;
                queueViWrite(static_cast<uint8_t>(viReg), value, pair->viLatency);
            }
            markIssued(*pair);
            if (lower.ialuVi) {
                setViBackup(static_cast<uint32_t>(viOld), static_cast<uint8_t>(viReg));
            }
        } else if (!pair->marksNothing) {
            markIssued(*pair);
        }

        pc += 8;
        if (pc >= microSize) {
            pc = 0;
        }
        setVf0(regs);
        regs.vi[0] = 0;
        if (regs.branchPending) {
            if (regs.branchDelay != 0) {
                --regs.branchDelay;
            } else {
                regs.branchPending = false;
                pc = regs.branchTarget & mask;
            }
        }
        regs.pc = pc;

        uint16_t pending; // ebitPending and stopPending at once
        static_assert(offsetof(VuRegisters, stopPending) == offsetof(VuRegisters, ebitPending) + 1);
        std::memcpy(&pending, &regs.ebitPending, sizeof pending);
        if (pair->noStopBits && pending == 0) {
            stepCycle();
            continue;
        }
        const bool dStop = pair->dbit && regs.dbitEnable;
        const bool tStop = pair->tbit && regs.tbitEnable;
        const bool stop = dStop || tStop;
        const bool deferred = stop && lower.unitClass == kVuUnitBranch;
        if (regs.stopPending) {
            regs.dbitStop = savedDStop;
            regs.tbitStop = savedTStop;
            stepCycle();
            return true;
        }
        if (regs.ebitPending) {
            stepCycle();
            return true;
        }
        if (!stop || deferred) {
            if (pair->ebit) {
                regs.ebitPending = true;
            } else if (deferred) {
                regs.stopPending = true;
                savedDStop = dStop;
                savedTStop = tStop;
            }
            stepCycle();
            continue;
        }
        regs.dbitStop = dStop;
        regs.tbitStop = tStop;
        stepCycle();
        return true;
    }
    return false;
}

bool VuCore::stallUntil(const VuDecodedPair& pair, uint64_t issue, uint64_t end) {
    for (;;) {
        if (issue >= end) {
            runUntil(end);
            return false;
        }
        // Nothing a stall waits for comes earlier while it waits, and waiting moves no ready cycle
        // later; only a running XGKICK keeps a second one a cycle ahead, so its issue cycle is
        // looked at again on arrival.
        if (flagQueueDue <= issue) {
            landFlagsBeforeIssue(issue);
        }
        runUntil(issue);
        if (pair.lower.unitClass != kVuUnitXgkick) {
            return true;
        }
        issue = issueCycle(pair);
        if (cycle >= issue) {
            return true;
        }
    }
}

void VuCore::noteCensusStep(const VuDecodedPair& pair, const uint8_t* data, uint32_t size) {
    vu1CensusStep(regs.pc, pair.lowerWord, pair.upperWord, cycle, regs.vi, data, size);
    const VuOpInfo& lower = pair.lower;
    if (lower.unitClass == kVuUnitBranch && viBackupValid && (lower.viSrc & (1u << viBackupReg)) != 0 &&
        static_cast<uint32_t>(regs.vi[viBackupReg]) != viBackupValue) {
        vu1CensusViBranchBackup(regs.pc);
    }
}

} // namespace nxr
