#pragma once

// The IOP's processor, a MIPS R3000 (MIPS I, little-endian, no FPU, no GTE): the register state of
// one execution context and the interpreter that runs one instruction of it at a time.
//
// The two architectural delays are exact: a load's value reaches its register only after the next
// instruction (which still sees the old value, and whose own write to that register wins), and the
// instruction after a taken branch or jump runs before control moves. There are no caches, no TLB
// and no pipeline timing.

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace nxr::iop {

class IopMemory;

// ---- Registers ------------------------------------------------------------------------------------

enum IopGpr : uint32_t {
    kIopZero = 0,
    kIopV0 = 2,
    kIopV1 = 3,
    kIopA0 = 4,
    kIopA1 = 5,
    kIopA2 = 6,
    kIopA3 = 7,
    kIopS0 = 16,
    kIopS1 = 17,
    kIopGp = 28,
    kIopSp = 29,
    kIopRa = 31,
};

enum IopCop0 : uint32_t {
    kCop0BadVAddr = 8,
    kCop0Status = 12, // bits 0-5: current, previous and old (interrupt enable, kernel/user); 22 BEV
    kCop0Cause = 13,  // bits 2-6: exception code; 31: BD
    kCop0Epc = 14,
};

enum IopExceptionCode : uint32_t {
    kIopExcAddressLoad = 4,
    kIopExcAddressStore = 5,
    kIopExcSyscall = 8,
    kIopExcBreak = 9,
    kIopExcReserved = 10,
    kIopExcOverflow = 12,
};

constexpr uint32_t kIopStatusBev = 1u << 22;
constexpr uint32_t kIopJumpToRa = 0x03E00008; // jr ra
constexpr uint32_t kIopExceptionVector = 0x80000080;
constexpr uint32_t kIopBootExceptionVector = 0xBFC00180;

// The register state of one IOP execution context: embedded in every thread record and handed to
// every library handler. Plain data, copied freely.
struct IopCpuState {
    uint32_t gpr[32] = {}; // r0 reads 0
    uint32_t hi = 0;
    uint32_t lo = 0;
    uint32_t pc = 0; // the next instruction
    uint32_t cop0[32] = {};
    // A load whose value has not reached its register yet.
    uint32_t loadDelayRegister = 0;
    uint32_t loadDelayValue = 0;
    bool loadDelayPending = false;
    // The instruction at pc is a branch delay slot; execution continues at branchTarget after it.
    bool branchPending = false;
    uint32_t branchTarget = 0;
    // The context must stop running (set by the execution loop, the thread library, or an
    // exception with no guest handler); step never clears it.
    bool exitRequested = false;
    // A library handler asked to end the current slice; cleared at the start of every step.
    bool rescheduleRequested = false;
    // An exception redirected pc during the current step; cleared at the start of every step.
    bool exceptionRaised = false;
};

// ---- The interpreter ------------------------------------------------------------------------------

class IopCpu {
public:
    explicit IopCpu(IopMemory& memory);

    // Runs one instruction; false when the context must stop (exitRequested) after it.
    bool step(IopCpuState& state);

    // Steps the context while beforeStep(state) allows it and the context keeps running, at most
    // maxSteps times; answers the steps run. The step is inlined into this loop.
    template <typename BeforeStep>
    uint64_t run(IopCpuState& state, uint64_t maxSteps, BeforeStep&& beforeStep) {
        return run(state, maxSteps, beforeStep, NoReturnJumpHook{});
    }

    // As above, and when the word at pc is jr ra, atReturnJump(state) is asked first: true means it
    // served that pc itself and the step ends without running the word. This is where import stubs
    // (jr ra, then addiu $zero, $zero, index) are recognised, for one comparison of the fetched word
    // per step.
    template <typename BeforeStep, typename AtReturnJump>
    uint64_t run(IopCpuState& state, uint64_t maxSteps, BeforeStep&& beforeStep,
                 AtReturnJump&& atReturnJump) {
        uint64_t steps = 0;
        while (steps < maxSteps && beforeStep(state)) {
            ++steps;
            if (!stepInline(state, atReturnJump)) {
                break;
            }
        }
        return steps;
    }

    // Enters the exception vector for an exception of instruction `pc`. When no guest code lies at
    // the vector, the context ends with a report instead of running whatever follows there.
    void raiseException(IopCpuState& state, uint32_t code, uint32_t pc, bool inDelaySlot,
                        std::optional<uint32_t> badAddress = std::nullopt);

    // Exceptions raised by every context of the process so far (the first 20 are logged).
    static uint64_t exceptionCount();

private:
    struct TracePoint {
        uint32_t pc;
        uint32_t count;
    };
    struct NoReturnJumpHook {
        bool operator()(IopCpuState&) const { return false; }
    };
    static std::vector<TracePoint>& traceList();
    template <typename AtReturnJump>
    [[gnu::always_inline]] inline bool stepInline(IopCpuState& state, AtReturnJump& atReturnJump);
    [[gnu::cold, gnu::noinline]] void trace(const IopCpuState& state);
    [[gnu::cold, gnu::noinline]] bool exception(IopCpuState& state, uint32_t code, uint32_t pc,
                                                bool inDelaySlot,
                                                std::optional<uint32_t> badAddress = std::nullopt);

    IopMemory* memory_;
    std::vector<TracePoint>* trace_; // null when NXR_IOP_TRACE names no pc
};

// The pcs of an NXR_IOP_TRACE text: hexadecimal numbers ("0x" and leading blanks allowed), one comma
// skipped after each; the list ends at the text's end or at the first item without digits.
std::vector<uint32_t> parseIopTraceList(std::string_view text);

} // namespace nxr::iop

#include "nxrRuntime/iop/IopCpuExecute.h"
