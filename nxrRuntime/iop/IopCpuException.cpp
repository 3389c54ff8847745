// The exception entry, its report, and the NXR_IOP_TRACE register trace.

#include <atomic>
#include <cstdio>

#include "nxrRuntime/common/AsciiChars.h"
#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"

namespace nxr::iop {

namespace {

// One count for the whole process. Relaxed order is enough, because the number only feeds a tally
// and the log limit and guards no other data.
std::atomic<uint64_t> exceptionsRaised{0};
constexpr uint64_t kLoggedExceptions = 20;
constexpr uint32_t kTracedStepsPerPc = 12;

} // namespace

uint64_t IopCpu::exceptionCount() {
    return exceptionsRaised.load(std::memory_order_relaxed);
}

void IopCpu::raiseException(IopCpuState& s, uint32_t code, uint32_t pc, bool inDelaySlot,
                            std::optional<uint32_t> badAddress) {
    uint32_t* const cop0 = s.cop0;
    // EPC names the branch when its delay slot faulted, so that a return runs the branch again: a
    // fault at 0x1004 in a slot stores 0x1000.
    cop0[kCop0Epc] = inDelaySlot ? pc - 4 : pc;
    // Replaces just the code field and the delay-slot bit. Code 8 becomes 0x20, or 0x80000020 in a
    // delay slot.
    cop0[kCop0Cause] = (cop0[kCop0Cause] & ~(0x1Fu << 2) & ~(1u << 31)) | ((code & 0x1F) << 2) |
                       (inDelaySlot ? 1u << 31 : 0);
    if (badAddress) {
        cop0[kCop0BadVAddr] = *badAddress;
    }
    if (exceptionsRaised.fetch_add(1, std::memory_order_relaxed) < kLoggedExceptions) {
        std::fprintf(stderr,
                     "[iop:exception] code %u at pc %08x%s bad address %08x ra %08x sp %08x v0 %08x v1 %08x "
                     "a0 %08x a1 %08x s1 %08x\n",
                     code, pc, inDelaySlot ? " (delay slot)" : "", badAddress.value_or(0), s.gpr[kIopRa],
                     s.gpr[kIopSp], s.gpr[kIopV0], s.gpr[kIopV1], s.gpr[kIopA0], s.gpr[kIopA1],
                     s.gpr[kIopS1]);
    }
    const uint32_t sr = cop0[kCop0Status];
    // Pushes the interrupt/mode pairs by two bits: low bits 0x03 become 0x0C, leaving kernel mode
    // with interrupts off. RFE in stepInline shifts them back, and the oldest pair is lost.
    cop0[kCop0Status] = (sr & ~0x3Fu) | ((sr & 0xF) << 2);
    s.loadDelayPending = false;
    // Left set, this would make the handler's first instruction count as a delay slot and jump to
    // the old branch target.
    s.branchPending = false;
    s.exceptionRaised = true;
    s.pc = (cop0[kCop0Status] & kIopStatusBev) != 0 ? kIopBootExceptionVector : kIopExceptionVector;

    // Nothing of ours sits at either vector: without guest code written there, running on would
    // slide into whatever module code follows and fault again, so the context ends here.
    const uint32_t vector = iopPhysicalAddress(s.pc);
    if (!memory_->isRangeWritten(vector, 4)) {
        static LogRateLimiter limiter(1000);
        if (limiter.shouldLog()) {
            std::fprintf(stderr,
                         "[iop:exception] no handler at %08x for code %u at pc %08x: the context ends\n",
                         s.pc, code, pc);
        }
        s.exitRequested = true;
    }
}

// The result is the step's own: stepInline returns it directly, skipping its retirement code,
// because pc already holds the vector.
bool IopCpu::exception(IopCpuState& s, uint32_t code, uint32_t pc, bool inDelaySlot,
                       std::optional<uint32_t> badAddress) {
    raiseException(s, code, pc, inDelaySlot, badAddress);
    return !s.exitRequested;
}

// Reads hexadecimal addresses, with or without 0x, and stops at the first text that is not one,
// keeping those before it: "0x1000, 2000 zz" gives 0x1000 and 0x2000.
std::vector<uint32_t> parseIopTraceList(std::string_view text) {
    std::vector<uint32_t> pcs;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isAsciiSpace(text[i])) {
            ++i;
        }
        if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            hexDigitValue(text[i + 2]) >= 0) {
            i += 2;
        }
        uint64_t value = 0;
        size_t digits = 0;
        while (i < text.size() && hexDigitValue(text[i]) >= 0) {
            // Clamping at each digit keeps the shift from overflowing however long the number is:
            // 0x123456789 becomes 0xFFFFFFFF.
            value = std::min<uint64_t>((value << 4) | uint64_t(hexDigitValue(text[i])), 0xFFFFFFFFu);
            ++i;
            ++digits;
        }
        // Without a digit the position cannot move on, so going round again would never end.
        if (digits == 0) {
            break;
        }
        pcs.push_back(uint32_t(value));
        if (i < text.size() && text[i] == ',') {
            ++i;
        }
    }
    return pcs;
}

// The variable is read once, on the first call. The points and their counts then last for the
// process.
std::vector<IopCpu::TracePoint>& IopCpu::traceList() {
    static std::vector<TracePoint> list = [] {
        std::vector<TracePoint> points;
        if (const auto text = envString("NXR_IOP_TRACE")) {
            for (uint32_t pc : parseIopTraceList(*text)) {
                points.push_back({pc, 0});
            }
        }
        return points;
    }();
    return list;
}

// Runs before the instruction at pc, so a load still in its delay shows the register's old value.
void IopCpu::trace(const IopCpuState& s) {
    for (TracePoint& point : *trace_) {
        if (point.pc != s.pc || point.count >= kTracedStepsPerPc) {
            continue;
        }
        ++point.count;
        const uint32_t* r = s.gpr;
        std::fprintf(stderr,
                     "[iop:trace] pc=0x%x v0=0x%x a0=0x%x a1=0x%x a2=0x%x a3=0x%x s0=0x%x s1=0x%x ra=0x%x "
                     "sp=0x%x\n",
                     s.pc, r[kIopV0], r[kIopA0], r[kIopA1], r[kIopA2], r[kIopA3], r[kIopS0], r[kIopS1],
                     r[kIopRa], r[kIopSp]);
    }
}

} // namespace nxr::iop
