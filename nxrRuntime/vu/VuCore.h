#pragma once

// One vector unit (VU0 or VU1): its architectural registers, the interpreter that runs a
// microprogram pair by pair with the unit's timing, the decode cache, the result queues and
// scoreboard of the pipeline, and the XGKICK transfer to the GIF.
//
// A pair is one 64-bit word of micro memory: the lower instruction in the low 32 bits, the upper in
// the high 32 bits. Each pair costs one cycle plus the stalls the scoreboard demands; results that
// the hardware delivers late (Q, P, the MAC/status/clip flags, stores, VI writes) wait in small
// queues until their due cycle.

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "nxrRuntime/vu/VuFloat.h"

namespace nxr {

class PS2Memory;
class GifPacketSink;
class GifPaths;

// ---- Registers ------------------------------------------------------------------------------------

// The architectural block. Its fields, their order and widths are shared with the EE context copy
// of VU0 and with the lifted programs: do not reorder.
struct VuRegisters {
    uint32_t vf[32][4]; // lanes x, y, z, w as float bit patterns; VF0 reads (0, 0, 0, 1.0)
    int32_t vi[16];     // 16-bit values in 32-bit slots; VI0 reads 0
    uint32_t acc[4];
    uint32_t q;
    uint32_t p;
    uint32_t i;
    uint32_t r;      // random-number register, a float in [1, 2)
    uint32_t pc;     // byte offset of the current pair, a multiple of 8
    uint32_t mac;    // 15-12 O, 11-8 U, 7-4 S, 3-0 Z; x in the highest bit of each nibble
    uint32_t clip;   // four 6-bit judgements, newest in bits 5-0
    uint32_t status; // Z S U O I D in bits 0-5, their sticky copies in bits 6-11
    uint64_t cycle;  // copy of VuCore::cycle, taken where a run ends
    bool ebitPending;
    bool stopPending; // a D/T stop on a branch pair waits for its delay slot
    bool dbitEnable;
    bool tbitEnable;
    bool dbitStop;
    bool tbitStop;
    uint32_t top;
    uint32_t itop;
    bool branchPending;
    uint32_t branchTarget;
    uint32_t branchDelay;
};

inline constexpr uint32_t kVuOneBits = 0x3F800000u;
inline constexpr uint64_t kVuNever = ~uint64_t{0};

inline constexpr uint32_t kVuStatusInvalid = 0x10, kVuStatusDivByZero = 0x20;

// Lane masks follow the instruction's dest field: x = bit 3 ... w = bit 0.
inline constexpr uint8_t kVuLaneX = 8, kVuLaneY = 4, kVuLaneZ = 2, kVuLaneW = 1, kVuLanesAll = 15;

// Queue overflow codes, reported in place of an instruction word.
enum VuQueueFault : int32_t {
    kVuFaultFlagQueue = -1,
    kVuFaultStatusSticky = -2,
    kVuFaultClip = -3,
    kVuFaultStore = -4,
    kVuFaultKickStaging = -5,
    kVuFaultClipSet = -6,
    kVuFaultPQueue = -7,
    kVuFaultVfQueue = -9,
    kVuFaultViQueue = -10,
    kVuFaultAccQueue = -11,
};

// ---- Decoded instructions ---------------------------------------------------------------------------

enum VuUnitClass : uint8_t {
    kVuUnitNone = 0,
    kVuUnitFmac = 1, // FMAC and register moves
    kVuUnitLoadStore = 2,
    kVuUnitFdiv = 3,
    kVuUnitEfu = 4,
    kVuUnitIalu = 5, // integer ALU and flag reads
    kVuUnitBranch = 6,
    kVuUnitXgkick = 7,
};

struct VuVfOperand {
    uint8_t reg;
    uint8_t lanes;
};

// What one half reads and writes, for the scoreboard and the pair's execution order.
struct VuOpInfo {
    VuVfOperand src[2]; // at most two distinct registers; a repeated register ORs its lanes
    uint8_t srcCount;
    VuVfOperand dst; // reg 0: none
    uint16_t viSrc;  // bit n: VIn read (never VI0)
    uint16_t viDst;  // bit n: VIn written (never VI0)
    uint8_t accRead;
    uint8_t accWrite;
    uint8_t latency;
    uint8_t viUpdateLatency; // 1 for LQI/LQD: their address update is ready early
    uint8_t unitClass;
    bool waitsQ;
    bool waitsP;
    bool ialuVi; // the VI result comes from the integer ALU (a following branch sees the old value)
    bool reserved;
};

class VuCore;
// One upper form's execution (VuUpper.cpp), resolved from its word when the pair is decoded.
using VuUpperHandler = void (*)(VuCore& core, uint32_t word);
VuUpperHandler vuUpperHandler(uint32_t word);
// One lower form's execution (VuLower.cpp), resolved likewise.
using VuLowerHandler = void (*)(VuCore& core, uint32_t word, uint8_t* data, uint32_t dataSize);
VuLowerHandler vuLowerHandler(uint32_t word);
// The same for the run loop, whose stores are written at once while no older one is queued.
VuLowerHandler vuRunLoopLowerHandler(uint32_t word);

// 128 bytes on a cache-line boundary: an entry is two whole lines and its index scales by a shift.
struct alignas(64) VuDecodedPair {
    uint32_t lowerWord;
    uint32_t upperWord;
    VuOpInfo lower;
    VuOpInfo upper;
    bool ibit, ebit, mbit, dbit, tbit;
    uint8_t swapReg;       // VF written by the upper and read (or written) by the lower; 0 none
    uint8_t sharedDestReg; // swapReg when the lower writes it too
    // The VF lanes both halves read, as register x 4 + lane, so that the issue check is one pass;
    // a register read on all four lanes is listed once by itself instead.
    uint8_t vfReadCount;
    uint8_t vfReadSlots[16];
    uint8_t vfReadWholeCount;
    uint8_t vfReadWholeRegs[4];
    // What the run loop may leave out for this pair: the upper or lower half does nothing (an
    // I-bit pair's lower half never runs), the scoreboard has nothing to delay its issue or
    // nothing to record after it.
    bool upperNop, lowerNop;
    bool issuesFreely;
    bool marksNothing;
    bool noStopBits;  // neither E, D nor T: the pair ends like any other unless a stop is pending
    uint8_t viDstReg; // the lowest VI the lower half writes (never VI0); 0 none
    VuUpperHandler upperRun;
    VuLowerHandler lowerRun;
    // The run loop's per-pair checks, each one field: either half is reserved; the lower half's
    // unit has issue rules of its own (divider, EFU, WAITP, XGKICK); the VI it reads (0 none: VI0
    // is always ready) and the cycles until its VI result is ready.
    bool fetchFault;
    bool unitRules;
    uint8_t viSrcRegs[2];
    uint8_t viLatency;
    // The VF registers the pair's results make wait (the lower half's, unless the upper writes the
    // same register, whose result wins; then the upper half's; 0 none), their lanes and the cycles
    // after issue until they are ready.
    uint8_t vfWriteRegs[2];
    uint8_t vfWriteLanes[2];
    uint8_t vfWriteLatency[2];
    uint8_t vfWriteLatencyMax; // the longer of vfWriteLatency, 0 without VF results
};
static_assert(sizeof(VuDecodedPair) == 128);

// ---- Result queues ------------------------------------------------------------------------------------

// 64 bytes, so that the ring's index scales by a shift.
struct alignas(64) VuFlagUpdate {
    uint64_t due;
    uint64_t issue;
    uint32_t mac;
    uint32_t statusBits;
    uint32_t extraSticky;
    uint32_t clip;
    bool valid, setMac, setStatus, setStatusSticky, setClip;
};
struct VuPendingP {
    uint64_t due;
    uint32_t value;
    bool valid;
};
struct VuPendingStore {
    uint64_t due;
    uint32_t address;
    uint32_t value[4];
    uint8_t lanes;
    bool valid;
};
struct VuPendingVf {
    uint64_t due;
    uint64_t seq;
    uint32_t value[4];
    uint8_t reg;
    uint8_t lanes;
    bool valid;
};
struct VuPendingVi {
    uint64_t due;
    uint64_t seq;
    uint32_t value;
    uint8_t reg;
    bool valid;
};
struct VuPendingAcc {
    uint64_t due;
    uint64_t seq;
    uint32_t value[4];
    uint8_t lanes;
    bool valid;
};

// Receiver of finished XGKICK packets in place of the GIF; data lives only for the call.
using VuKickHook = void (*)(void* user, const uint8_t* data, uint32_t size);

inline constexpr uint32_t kVuDecodeCacheEntries = 2048;
inline constexpr uint32_t kVuKickStagingBytes = 65536;

void decodeVuPair(const VuCore& core, VuDecodedPair& out, const uint8_t* code, uint32_t pc);

// ---- The unit ---------------------------------------------------------------------------------------------

class VuCore {
public:
    explicit VuCore(uint8_t unit);
    VuCore(const VuCore&) = delete;
    VuCore& operator=(const VuCore&) = delete;

    // State, in this order.
    uint8_t unit;
    VuRegisters regs;
    VuDecodedPair decodeCache[kVuDecodeCacheEntries];
    const uint8_t* predecodedCode = nullptr;
    const PS2Memory* predecodedMemory = nullptr;
    uint32_t predecodedSize = 0;
    uint64_t predecodedGeneration = 0;
    bool predecoded = false;
    bool flagsNeeded = true;
    uint64_t flagScanGeneration = 0;
    const uint8_t* flagScanCode = nullptr;

    VuFlagUpdate flagQueue[8];
    // The flag queue is a ring in queued order, which is also due order (every entry is due 4
    // cycles after its issue): the oldest entry at flagQueueHead, flagQueueCount entries valid.
    uint8_t flagQueueHead = 0;
    uint8_t flagQueueCount = 0;
    uint64_t fdivDue;
    uint32_t fdivValue;
    uint32_t fdivFlags; // kVuStatusInvalid, kVuStatusDivByZero
    bool fdivPending;
    VuPendingP pQueue[2];
    VuPendingStore storeQueue[8];
    VuPendingVf vfWriteQueue[16];
    VuPendingVi viWriteQueue[8];
    VuPendingAcc accWriteQueue[8];

    uint8_t kickStaging[kVuKickStagingBytes];
    uint32_t kickSource, kickPacketBytes, kickStaged, kickTagEnd, kickCredit;
    uint64_t kickStartCycle;
    bool kickActive, kickTagEop;

    uint64_t vfReady[32][4];
    // No VF lane is ready later than this cycle: from it on, reads of VF never stall.
    uint64_t vfQuietAt = 0;
    uint64_t viReady[16];
    uint64_t accReady[4];
    uint64_t vfSeq[32][4];
    uint64_t viSeq[16];
    uint64_t accSeq[4];

    uint64_t cycle; // counts across runs; zeroed only by the constructor and reset
    uint64_t nextDue, flagQueueDue, storeQueueDue, vfQueueDue, viQueueDue, accQueueDue;
    uint64_t writeSeq;
    uint64_t efuBusyUntil;
    uint32_t clipPipe; // the clip flag with the judgements not yet landed
    uint32_t currentUpper;
    uint32_t viBackupValue;
    uint8_t viBackupReg;
    bool viBackupValid;

    uint8_t* dataMem = nullptr;
    uint32_t dataSize = 0;
    GifPacketSink* gs = nullptr;
    PS2Memory* memory = nullptr;
    bool faulted = false;
    bool savedDStop = false, savedTStop = false;
    // The interpreter ran since the last resetPipeline: the scoreboard may hold ready cycles.
    bool pipelineDirty = true;
    VuKickHook kickHook = nullptr;
    void* kickHookUser = nullptr;
    VuDecodedPair scratchPair;
    // The GIF's front door for XGKICK packets (path 1), bound once by the runtime; without it
    // packets go to `gs`.
    GifPaths* gifPaths = nullptr;

    uint32_t pcMask() const { return unit == 1 ? 0x3FFFu : 0xFFFu; }

    // VuCore.cpp: lifecycle and the run loop.
    void reset();
    // The pipeline as a start finds it: nothing queued or in flight, no fault, no pending stop.
    void resetPipeline() {
        // Only the interpreter fills the scoreboard; with nothing queued (every entry lowers
        // nextDue) the queues hold no valid entry, so after a lifted run they are as clearing
        // would leave them.
        if (pipelineDirty || resultsMayBeQueued()) {
            clearQueuesAndScoreboard();
        }
        fdivDue = 0;
        fdivValue = 0;
        fdivFlags = 0;
        fdivPending = false;
        kickActive = false;
        clipPipe = regs.clip;
        viBackupValue = 0;
        viBackupReg = 0;
        viBackupValid = false;
        faulted = false;
        savedDStop = savedTStop = false;
    }
    void clearQueuesAndScoreboard();
    // A start at startPc (MSCAL, MSCALF, VCALLMS): drains what an earlier run left, then runs.
    void execute(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                 GifPacketSink* gs, PS2Memory* memory, uint32_t startPc, uint32_t top, uint32_t itop,
                 uint64_t cycleBudget);
    // A continuation from the current pc (MSCNT), keeping the pipeline and branch state.
    void executeWithCapture(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                            GifPacketSink* gs, PS2Memory* memory, uint32_t top, uint32_t itop,
                            uint64_t cycleBudget);
    void interpret(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                   GifPacketSink* gs, PS2Memory* memory, uint64_t cycleBudget);
    // The pairs of an interpret run up to the cycle end, with or without the census's look at each
    // pair; true when the program ended (E bit, D/T stop, reserved instruction).
    template <bool kCensus>
    bool runPairs(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                  PS2Memory* memory, uint64_t end, bool cached);
    // Waits until the pair may issue (issue is its issue cycle, beyond the current one); false when
    // the cycle end comes first, with the count at the end.
    bool stallUntil(const VuDecodedPair& pair, uint64_t issue, uint64_t end);
    // LiftedVu1Selection.cpp: a VU1 start (regs.pc set) offered to the lifted programs; true when it
    // was handled there, false when the caller must interpret.
    bool tryRunLiftedVu1(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                         GifPacketSink* gs, PS2Memory* memory, uint64_t cycleBudget);
    // LiftedVu1Verify.cpp: the start run by the interpreter and by the lifted program, compared; the
    // interpreter's outcome stays.
    void verifyLiftedVu1(const uint8_t* micro, uint32_t microSize, uint8_t* data, uint32_t dataSize,
                         GifPacketSink* gs, PS2Memory* memory, uint64_t cycleBudget);
    // The census's look at a pair about to execute, at its issue cycle.
    void noteCensusStep(const VuDecodedPair& pair, const uint8_t* data, uint32_t size);
    // Whether a VU1 program can read the MAC or status flag; without reads they are not queued.
    void scanFlagUse(const uint8_t* micro, uint32_t microSize, PS2Memory* memory);
    // The same for VU1's own micro memory (memory non-null, micro its VU1 micro memory) at
    // `generation`: a scan already made for this key stands.
    void scanFlagUseOfVu1Memory(const uint8_t* micro, uint32_t microSize, PS2Memory* memory,
                                uint64_t generation) {
        if (generation != flagScanGeneration || micro != flagScanCode) [[unlikely]] {
            scanFlagUse(micro, microSize, memory);
        }
    }

    // VuDecode.cpp: the decode cache.
    void predecodeProgram(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory,
                          uint64_t generation);
    const VuDecodedPair* fetchDecoded(const uint8_t* code, uint32_t codeSize, const PS2Memory* memory,
                                      uint32_t pc);
    // The cache entry of pc (a multiple of 8, at most 0x3FFF) once the program is predecoded,
    // decoded again when micro memory no longer holds its words.
    const VuDecodedPair* cachedPair(const uint8_t* code, uint32_t pc) {
        VuDecodedPair& entry = decodeCache[pc / 8];
        static_assert(offsetof(VuDecodedPair, lowerWord) == 0 && offsetof(VuDecodedPair, upperWord) == 4);
        uint64_t words, cachedWords;
        std::memcpy(&words, code + pc, 8);
        std::memcpy(&cachedWords, reinterpret_cast<const uint8_t*>(&entry), 8);
        if (words != cachedWords) {
            decodeVuPair(*this, entry, code, pc);
        }
        return &entry;
    }

    // VuUpper.cpp: FMAC instructions and their flags.
    void executeUpper(uint32_t word);
    void writeVfWithFlags(uint32_t* dst, uint32_t value[4], uint8_t mask);
    void writeAccWithFlags(uint32_t value[4], uint8_t mask);
    // writeVfWithFlags with the products' sticky flags already known.
    void writeFlagged(uint32_t* dst, uint32_t value[4], uint8_t mask, uint32_t extraSticky);
    // Z/S/U/O for the sticky status bits of the products a multiply-add lane forms.
    uint32_t productStickyFlags(uint8_t mask) const;

    // VuLower.cpp: lower instructions.
    void executeLower(uint32_t word, uint8_t* data, uint32_t dataSize);
    // executeLower for one form of lower word (see vuLowerHandler).
    template <uint32_t kForm, bool kStoreNow>
    void runLowerForm(uint32_t word, uint8_t* data, uint32_t dataSize);
    uint32_t readViForBranch(uint32_t reg) const;
    void setViBackup(uint32_t value, uint8_t reg);

    // VuPipeline.cpp: cycles, the write-back stage, the scoreboard and the queue pushes.
    void stepCycle() {
        ++cycle; // regs.cycle is brought up to date where a run ends
        if (cycle >= nextDue) {
            retireDue();
        }
        if (kickActive) {
            stepXgkick();
        }
    }
    void runUntil(uint64_t target) {
        while (cycle < target) {
            skipIdleCycles(target);
            stepCycle();
        }
    }
    // Moves the count past cycles that would land nothing, up to (not including) limit.
    void skipIdleCycles(uint64_t limit) {
        // Steps before the next due cycle land nothing; without a running XGKICK they only count.
        if (!kickActive) {
            const uint64_t quiet = std::min(limit, nextDue) - 1;
            if (quiet > cycle && quiet != kVuNever - 1) {
                cycle = quiet;
            }
        }
    }
    // Every queued entry lowers nextDue: with none due and no kick, nothing is queued or in flight.
    bool resultsMayBeQueued() const { return nextDue != kVuNever || kickActive; }
    bool pipelineBusy() const { return resultsMayBeQueued() && anyResultQueued(); }
    bool anyResultQueued() const;
    void drainPipeline();
    void retireDue();
    // The write-back of the flag entries due by `now`, and of the P, store, VF, VI and ACC queues.
    void retireFlags(uint64_t now);
    void retireResults();
    // A stall's early landing of the flag entries due by the issue cycle.
    void landFlagsBeforeIssue(uint64_t issue);
    uint64_t resultsDue() const;
    // The next due of the whole pipeline, given the earliest of the result queues'.
    uint64_t earliestDue(uint64_t results) const {
        return std::min(std::min(flagQueueDue, fdivPending ? fdivDue : kVuNever), results);
    }
    // The divider's result lands: Q, and I and D in the status flag with their sticky copies.
    void landFdiv() {
        landQuotient(fdivValue, fdivFlags);
        fdivPending = false;
    }
    // A quotient arriving in Q, with its D and I flags (also sticky) in the status flag.
    void landQuotient(uint32_t value, uint32_t flags) {
        uint32_t status = regs.status & 0xFCF;
        if (flags & kVuStatusInvalid) {
            status |= 0x410;
        }
        if (flags & kVuStatusDivByZero) {
            status |= 0x820;
        }
        regs.status = status;
        regs.q = value;
    }
    // Inline: the run loop asks both for nearly every pair.
    uint64_t issueCycle(const VuDecodedPair& pair) const {
        uint64_t t = cycle;
        const uint64_t* laneReady = &vfReady[0][0]; // indexed by register x 4 + lane
        if (cycle < vfQuietAt) {
            for (uint8_t k = 0; k < pair.vfReadWholeCount; ++k) {
                const uint64_t* ready = vfReady[pair.vfReadWholeRegs[k]];
                t = std::max(t, std::max(std::max(ready[0], ready[1]), std::max(ready[2], ready[3])));
            }
            for (uint8_t k = 0; k < pair.vfReadCount; ++k) {
                t = std::max(t, laneReady[pair.vfReadSlots[k]]);
            }
        }
        // Only lower instructions read VI. ACC is left out: its results are ready the cycle after
        // issue (markIssued), and every pair takes a cycle.
        t = std::max(t, std::max(viReady[pair.viSrcRegs[0]], viReady[pair.viSrcRegs[1]]));
        if (pair.unitRules) [[unlikely]] {
            t = unitIssueCycle(pair.lower, t);
        }
        return t;
    }
    // The divider, the EFU, WAITP and XGKICK's part of issueCycle.
    uint64_t unitIssueCycle(const VuOpInfo& lower, uint64_t t) const;
    // The ready cycle of a register's lanes (x = bit 3); all four lanes take two 16-byte stores.
    static void markLanesReady(uint64_t (&ready)[4], uint8_t lanes, uint64_t at) {
        if (lanes == kVuLanesAll) {
            const __m128i both = _mm_set1_epi64x(static_cast<long long>(at));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&ready[0]), both);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&ready[2]), both);
            return;
        }
        ready[0] = (lanes & kVuLaneX) != 0 ? at : ready[0];
        ready[1] = (lanes & kVuLaneY) != 0 ? at : ready[1];
        ready[2] = (lanes & kVuLaneZ) != 0 ? at : ready[2];
        ready[3] = (lanes & kVuLaneW) != 0 ? at : ready[3];
    }
    [[gnu::always_inline]] void markIssued(const VuDecodedPair& pair) {
        const uint64_t c = cycle;
        if (const uint8_t reg = pair.vfWriteRegs[0]; reg != 0) {
            markLanesReady(vfReady[reg], pair.vfWriteLanes[0], c + pair.vfWriteLatency[0]);
        }
        if (const uint8_t reg = pair.vfWriteRegs[1]; reg != 0) {
            markLanesReady(vfReady[reg], pair.vfWriteLanes[1], c + pair.vfWriteLatency[1]);
        }
        vfQuietAt = std::max(vfQuietAt, c + pair.vfWriteLatencyMax);
        if (pair.viDstReg != 0) {
            viReady[pair.viDstReg] = c + pair.viLatency;
        }
        if (const uint8_t lanes = pair.upper.accWrite; lanes != 0) {
            markLanesReady(accReady, lanes, c + 1);
        }
    }
    // The flag ring's next entry, valid with its issue now and its due 4 cycles on, the queue's
    // dues lowered; the caller writes every other field. Null after reporting the overflow.
    VuFlagUpdate* appendFlagEntry(bool isUpper, uint32_t code) {
        if (flagQueueCount == std::size(flagQueue)) {
            reportFault(isUpper, code);
            return nullptr;
        }
        const uint64_t due = cycle + 4;
        // Behind an older entry the dues already come no later than this one (all are 4 cycles
        // after their issue, and nextDue is never past flagQueueDue).
        if (flagQueueCount == 0) {
            nextDue = std::min(nextDue, due);
            flagQueueDue = due;
        }
        VuFlagUpdate* entry = &flagQueue[(flagQueueHead + flagQueueCount++) % std::size(flagQueue)];
        entry->due = due;
        entry->issue = cycle;
        entry->valid = true;
        return entry;
    }
    // A flag-queue entry due in 4 cycles with nothing set yet, or null after reporting the overflow.
    VuFlagUpdate* takeFlagEntry(bool isUpper, VuQueueFault code) {
        VuFlagUpdate* entry = appendFlagEntry(isUpper, static_cast<uint32_t>(code));
        if (entry != nullptr) {
            entry->mac = entry->statusBits = entry->extraSticky = entry->clip = 0;
            entry->setMac = entry->setStatus = entry->setStatusSticky = entry->setClip = false;
        }
        return entry;
    }
    void queueMacStatus(const uint32_t laneFlags[4], uint8_t mask, uint32_t extraSticky);
    // queueMacStatus with the MAC bits and the OR of the lane flags already formed. Inline, every
    // field written once: nearly every FMAC result of a program that reads flags comes here.
    void queueFlagBits(uint32_t mac, uint32_t statusBits, uint32_t extraSticky) {
        if (VuFlagUpdate* entry = appendFlagEntry(true, static_cast<uint32_t>(kVuFaultFlagQueue))) {
            entry->mac = mac;
            entry->statusBits = statusBits;
            entry->extraSticky = extraSticky;
            entry->clip = 0;
            entry->setMac = entry->setStatus = true;
            entry->setStatusSticky = entry->setClip = false;
        }
    }
    void setStatusSticky(uint32_t value);
    void pushClip(uint32_t bits);
    void setClipFlag(uint32_t value);
    void queueStore(uint32_t address, const uint32_t value[4], uint8_t mask);
    // A store's write into data memory (nothing outside it), as the write-back stage lands it.
    void landStore(uint32_t address, const uint32_t value[4], uint8_t mask);
    void queueP(uint32_t value, uint32_t latency);
    // Inline: a lifted DIV queues its result without a call.
    void queueQ(uint32_t value, uint32_t latency, uint32_t flags) {
        fdivDue = cycle + latency;
        fdivValue = vuClamp(value);
        fdivFlags = flags & (kVuStatusInvalid | kVuStatusDivByZero);
        fdivPending = true;
        nextDue = std::min(nextDue, fdivDue);
    }
    void queueVfWrite(uint8_t reg, uint8_t mask, const uint32_t value[4], uint32_t latency);
    void queueViWrite(uint8_t reg, uint32_t value, uint32_t latency);
    void queueAccWrite(uint8_t mask, const uint32_t value[4], uint32_t latency);

    // VuXgkick.cpp: the transfer of a GIF packet out of data memory, two cycles a quadword.
    void startXgkick(uint32_t address);
    void stepXgkick();
    void deliverXgkickPacket();
    // A whole transfer at once, for a caller that runs no cycles meanwhile: when no transfer is
    // active and the packet lies inside data memory and the staging limit, it goes out straight
    // from data memory and the transfer's fields end as a bulk step would leave them; false (nothing
    // done) otherwise.
    bool kickInPlace(uint32_t address);
    // A finished packet to the kick hook, else to the GIF path 1, else to `gs`.
    void deliverKickPacket(const uint8_t* packet, uint32_t bytes);

    // VuFaults.cpp: fault lines and the code listing.
    void reportFault(bool isUpper, uint32_t word);

    // VuDump.cpp: the VU1 snapshot an MSCNT continuation takes of the program NXR_VU1_DUMP_IMAGE
    // names, after vertical blank 9,000 and at most 40 times a process.
    void captureVu1Dump(const uint8_t* micro, uint32_t microSize, const uint8_t* data, uint32_t size,
                        const PS2Memory* mem, uint32_t top, uint32_t itop);
};

// VuDecode.cpp (and decodeVuPair above)
VuOpInfo decodeVuUpper(uint32_t word);
VuOpInfo decodeVuLower(uint32_t word, uint8_t unit);

// The lanes of value that mask selects (x = bit 3) into dst, the others kept; dst and value may
// be the same register.
inline void writeMasked(uint32_t* dst, const uint32_t value[4], uint8_t mask) {
    static constexpr uint32_t kLaneMasks[16][4] = {
        {0, 0, 0, 0},     {0, 0, 0, ~0u},     {0, 0, ~0u, 0},     {0, 0, ~0u, ~0u},
        {0, ~0u, 0, 0},   {0, ~0u, 0, ~0u},   {0, ~0u, ~0u, 0},   {0, ~0u, ~0u, ~0u},
        {~0u, 0, 0, 0},   {~0u, 0, 0, ~0u},   {~0u, 0, ~0u, 0},   {~0u, 0, ~0u, ~0u},
        {~0u, ~0u, 0, 0}, {~0u, ~0u, 0, ~0u}, {~0u, ~0u, ~0u, 0}, {~0u, ~0u, ~0u, ~0u}};
    const __m128i select = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneMasks[mask & 15]));
    const __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
    const __m128i written = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst),
                     _mm_or_si128(_mm_and_si128(select, written), _mm_andnot_si128(select, kept)));
}

// VuUpper.cpp
// Lane flags of a result (Z1 S2 U4 O8 per lane); lanes near or beyond the range are classified
// from the exact result and may be rewritten to the clamped value.
void computeLaneFlags(const VuCore& core, uint32_t value[4], uint8_t mask, uint32_t flags[4]);
// The exact (double) result of the current upper instruction in one lane; false when it has none.
bool vuExactLaneResult(const VuCore& core, int lane, double& result);

// VuDump.cpp: the first 1,056 bytes of the file NXR_VU1_DUMP_IMAGE names, read once; empty without.
const std::vector<uint8_t>& loadVu1DumpImage();

// VuFaults.cpp
void printVuInstruction(const VuCore& core, uint32_t from, uint32_t to);
// The interpreter's line for a reserved pair, with NXR_TRACE_VU1 and before the second fault.
void printVuFetchFault(const VuCore& core, const uint8_t* micro, uint32_t microSize,
                       const VuDecodedPair& pair);
// Process-wide fault count and the ring of the last 32 fetched program counters.
uint32_t vuFaultCount();
struct VuPcRing {
    std::atomic<uint32_t> pcs[32];
    std::atomic<uint32_t> next;
};
extern VuPcRing vuPcRing;
inline void vuRecordPc(uint32_t pc) {
    // Plain load and store, no locked increment: this runs for every fetched pair.
    const uint32_t index = vuPcRing.next.load(std::memory_order_relaxed);
    vuPcRing.pcs[index & 31].store(pc, std::memory_order_relaxed);
    vuPcRing.next.store(index + 1, std::memory_order_relaxed);
}

} // namespace nxr
