// Fault lines, the code listing around a fault and the ring of recent program counters. All of it
// is process-wide and shared by both units; a torn ring entry or a lost count is accepted.

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

constexpr uint32_t kFaultLinesPrinted = 16;

// Counts every reported fault, including those past the printed limit, so vuFaultCount can exceed
// 16.
std::atomic<uint32_t> faultCount{0};
std::atomic<bool> historyPrinted{false};

bool traceVu1() {
    // The static is set on the first call, so a later change of the switch has no effect in this
    // process.
    static const bool on = envFlag("NXR_TRACE_VU1");
    return on;
}

} // namespace

uint32_t vuFaultCount() {
    return faultCount.load(std::memory_order_relaxed);
}

VuPcRing vuPcRing{};

void printVuInstruction(const VuCore& core, uint32_t from, uint32_t to) {
    if (core.predecodedCode == nullptr) {
        return;
    }
    // The end is tested in 64 bits because a + 8 could wrap in 32, and only whole 8-byte pairs are
    // printed: a size of 20 ends the listing after the pair at 8.
    for (uint32_t a = from; a < to && uint64_t{a} + 8 <= core.predecodedSize; a += 8) {
        uint32_t lower, upper;
        std::memcpy(&lower, core.predecodedCode + a, 4);
        std::memcpy(&upper, core.predecodedCode + a + 4, 4);
        std::fprintf(stderr, "  [vu1 code] 0x%x: lower=%x upper=%x\n", a, lower, upper);
    }
}

void printVuFetchFault(const VuCore& core, const uint8_t* micro, uint32_t microSize,
                       const VuDecodedPair& pair) {
    // Once two faults have been counted this stays silent, whichever unit raised them.
    if (!traceVu1() || vuFaultCount() >= 2) {
        return;
    }
    const void* vu1Code = core.memory != nullptr ? core.memory->vu1MicroMemory : nullptr;
    uint32_t raw[2];
    // The caller must make sure that pc + 8 lies inside micro; microSize is printed, not checked.
    std::memcpy(raw, micro + core.regs.pc, 8);
    std::ostringstream line;
    line << "  [vu1 fault] vuCode=" << static_cast<const void*>(micro)
         << " cached=" << static_cast<const void*>(core.predecodedCode) << " vu1code=" << vu1Code
         << " unit=" << (core.unit == 1 ? 1 : 0) << std::hex << " raw=" << raw[0] << "/" << raw[1]
         << " decoded=" << pair.lowerWord << "/" << pair.upperWord << " codeSize=0x" << microSize << "\n";
    std::fputs(line.str().c_str(), stderr);
}

void VuCore::reportFault(bool isUpper, uint32_t word) {
    // Every fault stops the run; only the lines are limited, so a flood cannot fill the log.
    faulted = true;
    // fetch_add returns the old count, so the first fault is number 1, the sixteenth still prints
    // and the seventeenth does not.
    const uint32_t count = faultCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (count > kFaultLinesPrinted) {
        return;
    }
    char line[128];
    std::snprintf(line, sizeof line, "[VU%u reserved %s] cycle=%" PRIu64 " pc=0x%x instruction=0x%x\n",
                  unit == 1 ? 1u : 0u, isUpper ? "upper" : "lower", cycle, regs.pc, word);
    std::fputs(line, stderr);
    // The exchange stands last, so the one listing per process is used up only by a fault that
    // gets to print it.
    if (predecodedCode == nullptr || !traceVu1() || historyPrinted.exchange(true)) {
        return;
    }
    // For pc 0x104 this lists 0xC0 up to 0x120: eight pairs before the fault, the pair itself at
    // 0x100 and three after it. Near the start the listing begins at 0 instead of wrapping below
    // it.
    const uint32_t at = regs.pc & ~7u;
    const uint32_t from = at < 64 ? 0 : at - 64;
    printVuInstruction(*this, from, at + 32);
    printVuInstruction(*this, 7016, 7064);
    std::string history = "  [vu1 pc history]";
    const uint32_t end = vuPcRing.next.load(std::memory_order_relaxed);
    for (uint32_t k = 0; k < 32; ++k) {
        char entry[16];
        // The & 31 wraps the walk round the ring: with next at 5 it prints slots 5 to 31, then 0
        // to 4.
        std::snprintf(entry, sizeof entry, " 0x%x",
                      vuPcRing.pcs[(end + k) & 31].load(std::memory_order_relaxed));
        history += entry;
    }
    history += '\n';
    std::fputs(history.c_str(), stderr);
}

} // namespace nxr
