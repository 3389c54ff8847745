#pragma once

// The VU1 census: an optional recorder (NXR_VU1_CENSUS) that watches interpreted VU1 runs and
// collects, per distinct micro-memory image, its starts, instruction and cycle counts, the jumps it
// takes and where timing-sensitive patterns occur (reads of results still in flight, branches on a
// VI register the previous instruction changed, stores into data an XGKICK has not sent yet). Its
// files are for study outside the system; nothing here reads them back. VU1 runs on one thread at a
// time, so the state has no lock.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace nxr {

inline constexpr uint32_t kVu1CensusPairs = 2048;

// 64-bit FNV-1a over the bytes: the image's identity and the name of its files.
uint64_t vu1ImageHash(const uint8_t* bytes, size_t size);

struct Vu1CensusEntry {
    uint64_t activations = 0;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
};

struct Vu1CensusProgram {
    uint64_t crc = 0;
    std::vector<uint8_t> image;
    uint32_t codeLo = 0, codeHi = 0; // first non-zero word and the end of the last one
    uint64_t activations = 0, instructions = 0, xgkicks = 0, cycles = 0;
    std::map<uint32_t, Vu1CensusEntry> entries; // by start address
    std::vector<uint64_t> pcCount = std::vector<uint64_t>(kVu1CensusPairs, 0);
};

enum Vu1HazardKind : uint8_t { kVu1HazardQ = 0, kVu1HazardP = 1, kVu1HazardClip = 2, kVu1HazardMac = 3 };

struct Vu1CensusPending {
    uint64_t instruction = 0;
    uint64_t cycle = 0;
    uint32_t latency = 0;
    bool pending = false;
};

struct Vu1HazardCounts {
    uint64_t reads = 0, instrPending = 0, cyclePending = 0, disagree = 0;
};

struct Vu1CensusState {
    bool envRead = false;
    bool enabled = false;
    std::string directory;
    std::vector<Vu1CensusProgram> programs;
    int32_t currentIndex = -1;
    uint32_t lastStartPc = 0;
    uint64_t lastGeneration = ~uint64_t{0};
    const uint8_t* lastImage = nullptr;
    uint64_t instructionCount = 0;
    Vu1CensusPending pending[4];
    std::map<std::pair<uint32_t, uint8_t>, Vu1HazardCounts> hazards;
    std::map<uint32_t, uint64_t> viBranchBackups;
    std::map<std::pair<uint32_t, uint32_t>, uint64_t> jumps; // (pc, target)
    // (program index, pc, target): listed by program first.
    std::map<std::tuple<int32_t, uint32_t, uint32_t>, uint64_t> imageJumps;
    uint32_t kickStart = 0, kickBytes = 0;
    uint64_t kickStartCycle = 0;
    bool kickActive = false;
    std::map<uint32_t, uint64_t> xgkickStoreRaces;
    std::chrono::steady_clock::time_point lastWriteTime = std::chrono::steady_clock::now();
};

namespace detail {
extern Vu1CensusState vu1CensusStateStorage;
// The first question: reads NXR_VU1_CENSUS once.
bool vu1CensusReadEnvironment();
} // namespace detail

// The process-wide state.
Vu1CensusState& vu1CensusState();
// Starts the census afresh on `directory` without consulting the environment (tools and tests).
void armVu1Census(std::string directory);

// The census folder NXR_VU1_CENSUS asks for: none when unset, empty or "0"; "build/vu_census" for
// "1"; else the value itself.
std::optional<std::string> vu1CensusDirectoryFor(const std::optional<std::string>& value);
// Asked at every VU1 start, so inline once the environment is read.
inline bool vu1CensusEnabled() {
    const Vu1CensusState& s = detail::vu1CensusStateStorage;
    return s.envRead ? s.enabled : detail::vu1CensusReadEnvironment();
}
void vu1CensusRecordRun(const uint8_t* micro, uint32_t size, uint64_t generation, uint32_t startPc);
void vu1CensusLiftedRun();
void vu1CensusStep(uint32_t pc, uint32_t lower, uint32_t upper, uint64_t issueCycle, const int32_t* vi,
                   const uint8_t* data, uint32_t dataSize);
void vu1CensusViBranchBackup(uint32_t pc);
void vu1CensusJump(uint32_t pc, uint32_t target);
void vu1CensusCycles(uint64_t cycles);
// Length in bytes of the GIF packet whose first tag is at `firstQuadword` (wrapping in memory).
uint32_t vu1CensusKickBytes(const uint8_t* data, uint32_t size, uint32_t firstQuadword);

// Vu1CensusFiles.cpp: rewrites the image files, "manifest.json" and "brevane_census.json".
void writeVu1CensusManifest();

// What a process that ends without static destructors must still write: the census files (when
// on and something was recorded) and the lift statistics line.
void finishVu1Diagnostics();

} // namespace nxr
