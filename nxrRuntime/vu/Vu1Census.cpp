// The census recorder: identifies the image of each interpreted VU1 start, counts what runs, and
// notes hazards, VI-branch backups, jumps and XGKICK store races as the interpreter steps.

#include "nxrRuntime/vu/Vu1Census.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/vu/LiftedVu1.h"

namespace nxr {

// Has external linkage so that the inline vu1CensusEnabled in the header can test it without a
// call.
Vu1CensusState detail::vu1CensusStateStorage;

namespace {

constexpr uint64_t kManifestEveryActivations = 4096;
constexpr auto kTimedWriteInterval = std::chrono::seconds(5);
// Each latency is compared with a distance in instructions and with one in cycles; see readHazard.
constexpr uint32_t kMacLatency = 4, kClipLatency = 4, kFlagSetLatency = 4;
constexpr uint32_t kDivLatency = 7, kRsqrtLatency = 13;
// Bounds the walk over a packet whose tags never set EOP.
constexpr uint32_t kMaxKickTags = 256;

Vu1CensusState& censusState = detail::vu1CensusStateStorage;

// Written at normal exit when the census is on and recorded something.
struct CensusExitWriter {
    // Defined after the state in this file, so it is destroyed first and the programs still exist
    // when they are written.
    ~CensusExitWriter() {
        if (censusState.enabled && !censusState.programs.empty()) {
            writeVu1CensusManifest();
        }
    }
} censusExitWriter;

// Special instructions keep their number in two pieces: bits 6 to 10 move down to bits 2 to 6,
// above bits 0 and 1. Low bits 0x1FF give 0x1C | 3 = 0x1F, CLIPw. Plain opcodes use the same
// numbers, so 0x1F alone is ambiguous and callers must also ask isUpperSpecial.
uint32_t upperOpcode(uint32_t upper) {
    if ((upper & 0x3C) == 0x3C) {
        return ((upper >> 4) & 0x7C) | (upper & 3);
    }
    return upper & 0x3F;
}
bool isUpperSpecial(uint32_t upper) {
    return (upper & 0x3C) == 0x3C;
}
bool isLowerSpecial(uint32_t lower) {
    return (lower >> 25) == 0x40 && (lower & 0x3F) >= 0x3C;
}
// Meaningful only after isLowerSpecial. Low bits 0x6FC give 0x6C, XGKICK.
uint32_t lowerSpecialOpcode(uint32_t lower) {
    return ((lower >> 4) & 0x7C) | (lower & 3);
}

// Upper instructions that update the MAC and status flags.
bool updatesMacStatus(uint32_t upper) {
    const uint32_t op = upperOpcode(upper);
    if (isUpperSpecial(upper)) {
        // One bit per special opcode, set when it updates the flags; 0x1F, CLIPw, has a clear bit.
        // The range test comes first because opcodes reach 0x7F and a shift by 64 or more is
        // undefined.
        return op <= 0x2E && ((0x77FF5F00FFFFull >> op) & 1) != 0;
    }
    if (op >= 0x30) {
        return false;
    }
    // The exceptions are the MAX and MINI forms, which leave the flags alone.
    return !((op >= 0x10 && op <= 0x17) || op == 0x1D || op == 0x1F || op == 0x2B || op == 0x2F);
}

// Zero means the opcode is not an EFU operation, and vu1CensusStep then leaves P as it was.
uint32_t efuLatency(uint32_t special) {
    switch (special) {
        case 0x70:
            return 11; // ESADD
        case 0x71:
            return 18; // ERSADD
        case 0x72:
            return 18; // ELENG
        case 0x73:
            return 24; // ERLENG
        case 0x74:
            return 54; // EATANxy
        case 0x75:
            return 54; // EATANxz
        case 0x76:
            return 12; // ESUM
        case 0x78:
            return 12; // ESQRT
        case 0x79:
            return 18; // ERSQRT
        case 0x7A:
            return 12; // ERCPR
        case 0x7C:
            return 29; // ESIN
        case 0x7D:
            return 54; // EATAN
        case 0x7E:
            return 44; // EEXP
        default:
            return 0;
    }
}

// The XOR flips the sign bit and the subtraction restores it: 0x7FF becomes 0x3FF, then -1, while
// 0x3FF stays 0x3FF. The unsigned result lets callers add it with defined wraparound.
uint32_t signExtend11(uint32_t lower) {
    return static_cast<uint32_t>(static_cast<int32_t>((lower & 0x7FF) ^ 0x400) - 0x400);
}

// Judges one read by two clocks, to show where counting instructions differs from counting cycles.
// With a latency of 7, a read 4 instructions but 10 cycles after the write is pending by the first
// and not by the second, so disagree rises. The pending flag does not expire with time, so reads
// also counts those long after the result arrived.
void readHazard(Vu1CensusState& s, uint32_t pc, uint8_t kind, uint64_t issueCycle) {
    const Vu1CensusPending& p = s.pending[kind];
    if (!p.pending) {
        return;
    }
    Vu1HazardCounts& counts = s.hazards[{pc, kind}];
    counts.reads += 1;
    const bool instrPending = s.instructionCount - p.instruction < p.latency;
    const bool cyclePending = issueCycle - p.cycle < p.latency;
    counts.instrPending += instrPending ? 1 : 0;
    counts.cyclePending += cyclePending ? 1 : 0;
    counts.disagree += instrPending != cyclePending ? 1 : 0;
}

// Only the latest write of each kind is remembered; it replaces one still in flight.
void setPending(Vu1CensusState& s, uint8_t kind, uint64_t issueCycle, uint32_t latency) {
    s.pending[kind] = {s.instructionCount, issueCycle, latency, true};
}

// The quadword a store writes, as a 16-bit value; false for anything but a store.
bool storeQuadword(uint32_t lower, const int32_t* vi, uint16_t& quadword) {
    const uint32_t it = (lower >> 16) & 15, is = (lower >> 11) & 15;
    switch (lower >> 25) {
        case 0x01: // SQ
            // The sum is cut to 16 bits, so base 0 with offset -1 gives 0xFFFF. The caller reduces
            // it to the size of data memory.
            quadword = static_cast<uint16_t>(static_cast<uint32_t>(vi[it]) + signExtend11(lower));
            return true;
        case 0x05: // ISW
            quadword = static_cast<uint16_t>(static_cast<uint32_t>(vi[is]) + signExtend11(lower));
            return true;
        default:
            break;
    }
    if (!isLowerSpecial(lower)) {
        return false;
    }
    switch (lowerSpecialOpcode(lower)) {
        case 0x35: // SQI
            quadword = static_cast<uint16_t>(vi[it]);
            return true;
        case 0x37: // SQD
            // SQD decrements before it stores and SQI increments afterwards, so vi must hold the
            // values from before the instruction runs.
            quadword = static_cast<uint16_t>(static_cast<uint32_t>(vi[it]) - 1);
            return true;
        case 0x3F: // ISWR
            quadword = static_cast<uint16_t>(vi[is]);
            return true;
        default:
            return false;
    }
}

} // namespace

uint64_t vu1ImageHash(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    }
    return hash;
}

Vu1CensusState& vu1CensusState() {
    return censusState;
}

void armVu1Census(std::string directory) {
    // The fresh state also sets lastWriteTime to now, so the first timed write is a full interval
    // away.
    censusState = Vu1CensusState{};
    censusState.envRead = true;
    censusState.enabled = true;
    censusState.directory = std::move(directory);
}

std::optional<std::string> vu1CensusDirectoryFor(const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "0") {
        return std::nullopt;
    }
    return *value == "1" ? std::string("build/vu_census") : *value;
}

bool detail::vu1CensusReadEnvironment() {
    Vu1CensusState& s = censusState;
    if (!s.envRead) {
        // Set even when the census stays off, so later starts skip the environment lookup.
        s.envRead = true;
        if (const auto directory = vu1CensusDirectoryFor(envString("NXR_VU1_CENSUS"))) {
            s.enabled = true;
            s.directory = *directory;
            std::fprintf(stderr, "[vu1-census] armed, writing %s/manifest.json\n", s.directory.c_str());
        }
    }
    return s.enabled;
}

void vu1CensusRecordRun(const uint8_t* micro, uint32_t size, uint64_t generation, uint32_t startPc) {
    Vu1CensusState& s = censusState;
    // Hashing the whole image at every start would be slow, so it is done only when the generation
    // or pointer changes, or after a lifted run. The caller must therefore change the generation
    // whenever micro memory changes, or the run is credited to the previous image.
    if (s.currentIndex < 0 || generation != s.lastGeneration || micro != s.lastImage) {
        s.lastGeneration = generation;
        s.lastImage = micro;
        const uint64_t crc = vu1ImageHash(micro, size);
        s.currentIndex = -1;
        for (size_t i = 0; i < s.programs.size(); ++i) {
            // The hash alone decides identity; the bytes are not compared.
            if (s.programs[i].crc == crc) {
                s.currentIndex = static_cast<int32_t>(i);
                break;
            }
        }
        if (s.currentIndex < 0) {
            Vu1CensusProgram program;
            program.crc = crc;
            program.image.assign(micro, micro + size);
            bool any = false;
            // Finds the span of non-zero 8-byte words: with words only at 0x10 and 0x40, codeLo is
            // 0x10 and codeHi 0x48. An all-zero image leaves both at 0.
            for (uint32_t offset = 0; uint64_t{offset} + 8 <= size; offset += 8) {
                uint64_t word;
                std::memcpy(&word, micro + offset, 8);
                if (word != 0) {
                    if (!any) {
                        program.codeLo = offset;
                        any = true;
                    }
                    program.codeHi = offset + 8;
                }
            }
            s.programs.push_back(std::move(program));
            s.currentIndex = static_cast<int32_t>(s.programs.size() - 1);
            // Saves a new image at once, before this start is counted, so the first manifest to
            // list it shows 0 activations.
            writeVu1CensusManifest();
        }
    }
    // Taken only after the push_back above, which may move the vector's elements.
    Vu1CensusProgram& program = s.programs[static_cast<size_t>(s.currentIndex)];
    program.activations += 1;
    if (program.activations % kManifestEveryActivations == 0) {
        writeVu1CensusManifest();
    }
    program.entries[startPc].activations += 1;
    s.lastStartPc = startPc;
    // In-flight results and the kicked packet are tracked within one run, so nothing carries over
    // from the run before.
    s.instructionCount = 0;
    for (Vu1CensusPending& p : s.pending) {
        p.pending = false;
    }
    s.kickActive = false;
}

void vu1CensusLiftedRun() {
    // With no current program, steps are ignored and the next interpreted start identifies its
    // image again.
    censusState.currentIndex = -1;
    censusState.lastImage = nullptr;
}

// Handles one instruction pair, with vi and data as they were before it ran. Reads are checked
// before the pair's own writes are noted; the other order would make an instruction such as CLIPw
// appear to wait for its own result.
void vu1CensusStep(uint32_t pc, uint32_t lower, uint32_t upper, uint64_t c, const int32_t* vi,
                   const uint8_t* data, uint32_t dataSize) {
    Vu1CensusState& s = censusState;
    if (s.currentIndex < 0) {
        return;
    }
    Vu1CensusProgram& program = s.programs[static_cast<size_t>(s.currentIndex)];
    program.instructions += 1;
    program.entries[s.lastStartPc].instructions += 1;
    // pc is in bytes, 8 to a pair. A pc past the table still counts in the totals above.
    if (pc / 8 < kVu1CensusPairs) {
        program.pcCount[pc / 8] += 1;
    }
    s.instructionCount += 1;

    const bool ibit = (upper >> 31) != 0;
    const bool upperSpecial = isUpperSpecial(upper);
    const uint32_t upperOp = upperOpcode(upper);
    const bool clipw = upperSpecial && upperOp == 0x1F;
    const bool lowerSpecial = !ibit && isLowerSpecial(lower);
    const uint32_t lowerOp = ibit ? 0xFFFFFFFFu : lower >> 25;
    const uint32_t special = lowerSpecial ? lowerSpecialOpcode(lower) : 0xFFFFFFFFu;

    // Reads, before this pair's writes.
    if (clipw) {
        readHazard(s, pc, kVu1HazardClip, c);
    } else if (upperOp == 0x1C || upperOp == 0x20 || upperOp == 0x21 || upperOp == 0x24 || upperOp == 0x25) {
        // These numbers are the Q forms in both opcode spaces: 0x20 is ADDq, or ADDAq as a
        // special, so no isUpperSpecial test is needed.
        readHazard(s, pc, kVu1HazardQ, c);
    }
    switch (lowerOp) {
        case 0x10: // FCEQ
        case 0x12: // FCAND
        case 0x13: // FCOR
        case 0x1C: // FCGET
            readHazard(s, pc, kVu1HazardClip, c);
            break;
        case 0x14: // FSEQ
        case 0x16: // FSAND
        case 0x17: // FSOR
        case 0x18: // FMEQ
        case 0x1A: // FMAND
        case 0x1B: // FMOR
            // MAC and status flags are written together and share one hazard kind.
            readHazard(s, pc, kVu1HazardMac, c);
            break;
        default:
            break;
    }
    if (special == 0x64) { // MFP
        readHazard(s, pc, kVu1HazardP, c);
    }

    // A store into the part of the kicked packet that has not left data memory yet.
    uint16_t quadword = 0;
    if (!ibit && s.kickActive && dataSize != 0 && storeQuadword(lower, vi, quadword)) {
        const uint64_t size = dataSize;
        // Distance from the packet's start around the memory ring; adding size first keeps the
        // unsigned subtraction from wrapping. In 0x4000 bytes with a start of 0x3FF0, a store to
        // quadword 0 is at offset 0x10.
        const uint64_t offset = ((uint64_t{quadword} * 16) % size - s.kickStart + size) % size;
        // Assumes one quadword leaves every two cycles. Ten cycles after the kick 5 are gone, so a
        // store at offset 0x40 is too late to matter and one at 0x50 is a race.
        const uint64_t sent = std::min<uint64_t>((c - s.kickStartCycle) / 2, s.kickBytes / 16);
        if (sent * 16 <= offset && offset < s.kickBytes) {
            s.xgkickStoreRaces[pc] += 1;
        }
    }

    // Writes.
    if (updatesMacStatus(upper)) {
        setPending(s, kVu1HazardMac, c, kMacLatency);
    }
    if (clipw) {
        setPending(s, kVu1HazardClip, c, kClipLatency);
    }
    if (lowerOp == 0x11) { // FCSET
        setPending(s, kVu1HazardClip, c, kFlagSetLatency);
    } else if (lowerOp == 0x15) { // FSSET
        setPending(s, kVu1HazardMac, c, kFlagSetLatency);
    }
    switch (special) {
        case 0x38: // DIV
        case 0x39: // SQRT
            setPending(s, kVu1HazardQ, c, kDivLatency);
            break;
        case 0x3A: // RSQRT
            setPending(s, kVu1HazardQ, c, kRsqrtLatency);
            break;
        case 0x3B: // WAITQ
            // After the wait the result has arrived, so later reads of Q are not counted until the
            // next divide.
            s.pending[kVu1HazardQ].pending = false;
            break;
        case 0x7B: // WAITP
            s.pending[kVu1HazardP].pending = false;
            break;
        case 0x6C: { // XGKICK
            program.xgkicks += 1;
            const uint32_t is = (lower >> 11) & 15;
            // Avoids a modulo by zero when there is no data memory; kickBytes is then 0 and no
            // store can race.
            const uint32_t size = dataSize == 0 ? 1 : dataSize;
            s.kickStart = static_cast<uint32_t>((uint64_t{static_cast<uint16_t>(vi[is])} * 16) % size);
            // Measured from the tags as they stand at the kick. A new kick replaces the one being
            // tracked, even if that has not finished.
            s.kickBytes = dataSize == 0 ? 0 : vu1CensusKickBytes(data, dataSize, s.kickStart / 16);
            s.kickStartCycle = c;
            s.kickActive = true;
            break;
        }
        default:
            if (const uint32_t latency = efuLatency(special); latency != 0) {
                setPending(s, kVu1HazardP, c, latency);
            }
            break;
    }
}

void vu1CensusViBranchBackup(uint32_t pc) {
    censusState.viBranchBackups[pc] += 1;
}

void vu1CensusJump(uint32_t pc, uint32_t target) {
    censusState.jumps[{pc, target}] += 1;
    // Not guarded by a current program: with none, the index recorded is -1.
    censusState.imageJumps[{censusState.currentIndex, pc, target}] += 1;
}

void vu1CensusCycles(uint64_t cycles) {
    Vu1CensusState& s = censusState;
    if (s.currentIndex >= 0) {
        Vu1CensusProgram& program = s.programs[static_cast<size_t>(s.currentIndex)];
        program.cycles += cycles;
        program.entries[s.lastStartPc].cycles += cycles;
    }
    // Checked only when a run reports its cycles, whether or not a program is current, so an idle
    // VU1 triggers no timed write.
    const auto now = std::chrono::steady_clock::now();
    if (now - s.lastWriteTime > kTimedWriteInterval) {
        s.lastWriteTime = now;
        writeVu1CensusManifest();
    }
}

uint32_t vu1CensusKickBytes(const uint8_t* data, uint32_t size, uint32_t firstQuadword) {
    if (data == nullptr || size == 0) {
        return 0;
    }
    uint64_t offset = 0;
    for (uint32_t tags = 0; tags < kMaxKickTags && offset < size; ++tags) {
        uint64_t tag = 0;
        const uint64_t start = uint64_t{firstQuadword} * 16 + offset;
        for (uint32_t b = 0; b < 8; ++b) {
            // Each byte wraps separately, so a tag may straddle the end of memory.
            tag |= uint64_t{data[(start + b) % size]} << (8 * b);
        }
        const uint64_t nloop = tag & 0x7FFF;
        const bool eop = ((tag >> 15) & 1) != 0;
        const uint32_t flg = static_cast<uint32_t>((tag >> 58) & 3);
        uint64_t nreg = (tag >> 60) & 15;
        // NREG has 4 bits, and 0 stands for 16 registers.
        if (nreg == 0) {
            nreg = 16;
        }
        uint64_t quadwords = 0;
        if (flg == 0) {
            quadwords = nloop * nreg;
        } else if (flg == 1) {
            // REGLIST packs two 64-bit registers in a quadword, rounded up: 3 loops of 3 registers
            // are 9 values in 5 quadwords.
            quadwords = (nloop * nreg + 1) / 2;
        } else {
            quadwords = nloop;
        }
        // The extra quadword is the tag itself: PACKED with 2 loops of 3 registers takes 7
        // quadwords, 112 bytes. The last tag's data is not clipped, so the total can exceed size.
        offset += (quadwords + 1) * 16;
        if (eop) {
            break;
        }
    }
    return static_cast<uint32_t>(offset);
}

void finishVu1Diagnostics() {
    // The same condition as the exit writer. If both run, the second simply rewrites the files.
    if (censusState.enabled && !censusState.programs.empty()) {
        writeVu1CensusManifest();
    }
    printVu1LiftStats();
}

} // namespace nxr
