/*
 * Records a guest exception's cause and return address in COP0, then points pc at its vector.
 */
#include "nxrRuntime/ee/R5900Context.h"

namespace nxr {

void R5900Context::raiseException(uint32_t code, bool refill) {
    constexpr uint32_t kCauseBd = 0x80000000u;
    constexpr uint32_t kStatusExl = 0x2u;
    constexpr uint32_t kStatusBev = 0x400000u;

    code &= 0x1F;
    uint32_t& cause = cop0[kCop0Cause];
    // In a delay slot EPC takes the branch's address, so a return there runs the branch again.
    if (inDelaySlot) {
        cop0[kCop0Epc] = branchPc;
        cause = (cause & 0xFFFFFF83u) | (code << 2) | kCauseBd;
    } else {
        cop0[kCop0Epc] = pc;
        // Unlike the mask above, this one also clears bit 31, left from an earlier delay-slot
        // exception.
        cause = (cause & 0x7FFFFF83u) | (code << 2);
    }
    cop0[kCop0Status] |= kStatusExl;
    inDelaySlot = 0;
    if (cop0[kCop0Status] & kStatusBev) {
        pc = 0xBFC00200u;
    } else {
        pc = refill ? 0x80000000u : 0x80000080u;
    }
}

} // namespace nxr
