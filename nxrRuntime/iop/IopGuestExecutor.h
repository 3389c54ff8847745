#pragma once

// How host code runs IOP guest functions: a nested call on a fresh register context with a stack of
// its own, stepped until the function returns or its step budget runs out.

#include <cstdint>

namespace nxr::iop::detail {

enum class IopGuestCallStatus : uint8_t {
    Returned,    // the function returned to the call's sentinel
    OutOfBudget, // abandoned after its budget of steps
    Ended,       // the context ended otherwise (left RAM, an exception without a handler)
    Refused,     // too deeply nested: nothing ran
};

struct IopGuestCallResult {
    uint32_t v0 = 0;
    IopGuestCallStatus status = IopGuestCallStatus::Refused;
    bool returned() const { return status == IopGuestCallStatus::Returned; }
};

constexpr uint32_t kIopDefaultGuestCallBudget = 2'000'000;
constexpr uint32_t kIopHandlerCallBudget = 100'000;

class IopGuestExecutor {
public:
    virtual ~IopGuestExecutor() = default;
    virtual uint32_t callGuestFunction(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3,
                                       uint32_t gp) = 0;
    virtual uint32_t callGuestFunctionWithBudget(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                                 uint32_t a3, uint32_t gp, uint32_t /*budget*/) {
        return callGuestFunction(function, a0, a1, a2, a3, gp);
    }
    // The same with how the call ended, for callers that must not take an abandoned call's v0 as
    // its answer.
    virtual IopGuestCallResult callGuestChecked(uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                                                uint32_t a3, uint32_t gp, uint32_t budget) {
        return {callGuestFunctionWithBudget(function, a0, a1, a2, a3, gp, budget),
                IopGuestCallStatus::Returned};
    }
    // Lets ready IOP threads more urgent than (or as urgent as) the server thread run first.
    virtual void runRpcAhead(int32_t /*serverThreadId*/) {}
};

} // namespace nxr::iop::detail
