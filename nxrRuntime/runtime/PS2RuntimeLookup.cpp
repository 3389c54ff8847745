/*
 * Turns guest addresses into translated host functions through the active function table, which is
 * fetched anew on each call. A failed look-up still returns something callable:
 * unresolvedGuestFunction, which reports the missing target when it is run. Callers that must know
 * beforehand use hasGuestFunction.
 */
#include <cstdio>

#include "nxrRuntime/common/LogRateLimiter.h"
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/RecentGuestPcs.h"
#include "nxrRuntime/runtime/PS2Runtime.h"

namespace nxr {
namespace {

// A caller that keeps looking up an address without code (and running the fallback) would repeat
// the line at every turn: the runtime's limiter lets the first and every 1000th through.
void printLookupError(PS2Runtime& runtime, uint32_t address) {
    LogRateLimiter& limiter = runtime.lookupErrorLimiter;
    if (!limiter.shouldLog()) {
        return;
    }
    const GuestFunctionTable& table = activeGuestFunctionTable();
    const uint64_t failures = limiter.count();
    // Stays empty for the first failure. The 48 bytes just hold the longest text: 26 characters,
    // up to 20 digits, the closing bracket and the terminator.
    char repeats[48] = "";
    if (failures > 1) {
        std::snprintf(repeats, sizeof(repeats), " (failed look-ups so far: %llu)",
                      static_cast<unsigned long long>(failures));
    }
    std::fprintf(stderr,
                 "Error: No exact recompiled function for guest PC 0x%x tableBase=0x%x tableEnd=0x%x "
                 "codeRegion=%s trace=%s%s\n",
                 address, table.base(), table.end(), runtime.memory.isCodeAddress(address) ? "yes" : "no",
                 formatRecentGuestPcs().c_str(), repeats);
    std::fflush(stderr);
}

} // namespace

GuestFunction PS2Runtime::lookupGuestFunction(uint32_t address) {
    // Recorded before the search, so that the trace printed for a failure already includes the
    // failing address.
    recordRecentGuestPc(address);
    if (GuestFunction function = activeGuestFunctionTable().find(address)) {
        return function;
    }
    printLookupError(*this, address);
    return unresolvedGuestFunction;
}

// Neither records the address nor counts a failure, so probing does not disturb the trace or the
// limiter.
bool PS2Runtime::hasGuestFunction(uint32_t address) const {
    return activeGuestFunctionTable().find(address) != nullptr;
}

bool PS2Runtime::registerGuestFunction(uint32_t address, GuestFunction function) {
    const GuestFunctionTable& table = activeGuestFunctionTable();
    if (table.store(address, function)) {
        return true;
    }
    std::fprintf(
        stderr, "[function-table] cannot replace guest PC 0x%x: outside generated dense table [0x%x, 0x%x)\n",
        address, table.base(), table.end());
    std::fflush(stderr);
    return false;
}

// Has the signature of a guest function so that it can stand in for one. It reports ctx->pc, so
// the caller must have set pc to the target before the call.
void unresolvedGuestFunction(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    runtime->reportMissingBranchTarget(rdram, ctx, ctx->pc, 0, GuestBranchKind::IndirectJump, "dispatch");
}

} // namespace nxr
