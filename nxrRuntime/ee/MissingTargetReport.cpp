/*
 * Builds a one-line diagnostic for a guest branch whose target has no host function. Two registers
 * are probed as RDRAM offsets first, then one word from each probe is followed as a pointer to a
 * second block. Every read is bounds-checked, so bad guest pointers still give a full line with
 * the same fields.
 */
#include "nxrRuntime/ee/MissingTargetReport.h"

#include <cstring>
#include <sstream>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"

namespace nxr {
namespace {

// Last RDRAM offset at which a whole word can be read.
constexpr uint32_t kLastReadableWord = 0x1FFFFFC;

struct Probe {
    bool readable = false;
    uint32_t words[4] = {};
};

Probe probeWords(const uint8_t* rdram, uint32_t base) {
    Probe probe;
    for (int i = 0; i < 4; ++i) {
        // The sum is 64-bit so that a base such as 0xFFFFFFFC cannot wrap round to offset 0 and
        // pass the range test.
        const uint64_t at = uint64_t{base} + 4u * i;
        if (rdram == nullptr || at > kLastReadableWord) {
            // Words already read are kept: base 0x1FFFFF8 yields two words, then two zeros, and
            // still counts as unreadable.
            return probe;
        }
        std::memcpy(&probe.words[i], rdram + at, 4);
    }
    probe.readable = true;
    return probe;
}

Probe probeThrough(const uint8_t* rdram, const Probe& holder, int wordIndex) {
    // A zero pointer counts as no object, although offset 0 is itself readable. A partly read
    // holder is not followed either.
    if (!holder.readable || holder.words[wordIndex] == 0) {
        return Probe{};
    }
    return probeWords(rdram, holder.words[wordIndex]);
}

void writeProbe(std::ostringstream& out, const char* readableLabel, const char* wordLabel,
                const Probe& probe) {
    static constexpr const char* kOffsets[4] = {"0", "4", "8", "c"};
    out << ' ' << readableLabel << "Readable=" << (probe.readable ? "yes" : "no");
    for (int i = 0; i < 4; ++i) {
        out << ' ' << wordLabel << '[' << kOffsets[i] << "]=0x" << probe.words[i];
    }
}

} // namespace

std::string formatMissingTargetReport(const uint8_t* rdram, const R5900Context* ctx,
                                      const MissingTargetInfo& info) {
    auto reg = [ctx](int n) { return ctx ? ctx->gpr32(n) : 0u; };
    const uint32_t a0 = reg(kRegA0);
    const uint32_t s0 = reg(kRegS0);
    const Probe a0Probe = probeWords(rdram, a0);
    const Probe s0Probe = probeWords(rdram, s0);
    // The record pointer is the word at s0 + 4, while the vtable pointer is the first word at a0.
    const Probe recordProbe = probeThrough(rdram, s0Probe, 1);
    const Probe vtableProbe = probeThrough(rdram, a0Probe, 0);

    std::ostringstream out;
    out << "[guest-branch:missing-target] kind=" << guestBranchKindName(info.kind)
        << " op=" << (info.op ? info.op : "<unknown>") << " source=0x" << std::hex << info.source
        << " target=0x" << info.target << " pc=0x" << (ctx ? ctx->pc : 0u);
    static constexpr struct {
        const char* name;
        int reg;
    } kRegisters[] = {{"ra", kRegRa}, {"sp", kRegSp}, {"gp", kRegGp}, {"a0", kRegA0},
                      {"a1", kRegA1}, {"a2", kRegA2}, {"a3", kRegA3}, {"s0", kRegS0},
                      {"s1", kRegS1}, {"v0", kRegV0}, {"v1", kRegV1}};
    for (const auto& r : kRegisters) {
        out << ' ' << r.name << "=0x" << reg(r.reg);
    }
    writeProbe(out, "a0", "a0", a0Probe);
    writeProbe(out, "s0", "s0", s0Probe);
    writeProbe(out, "record", "record", recordProbe);
    writeProbe(out, "vtable", "vtbl", vtableProbe);
    // The stream is still in hexadecimal from the source field on, so a policy of 10 prints as "a"
    // and -1 as "ffffffff".
    out << " codeRegion=" << (info.codeRegion ? "yes" : "no") << " policy=" << info.policy
        << " trace=" << formatRecentGuestPcs();
    return out.str();
}

} // namespace nxr
