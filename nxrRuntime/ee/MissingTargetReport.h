#pragma once

#include <cstdint>
#include <string>

#include "nxrRuntime/ee/GuestBranchKind.h"

namespace nxr {

struct R5900Context;

// Everything one missing-target report shows besides the guest state.
struct MissingTargetInfo {
    uint32_t target;
    uint32_t source;
    GuestBranchKind kind;
    const char* op; // null prints "<unknown>"
    bool codeRegion;
    int32_t policy;
};

// The "[guest-branch:missing-target]" line (no newline): kind, op, addresses, the low words of the
// registers the game's calls pass through, four words at a0, s0, the record s0 points at and the
// vtable a0 points at, the code-region test, the policy and this thread's recent-address trace.
// Registers are read as RDRAM byte offsets; words past the end of RDRAM (or without rdram) print 0
// and make their probe "no". A null ctx prints zeros.
std::string formatMissingTargetReport(const uint8_t* rdram, const R5900Context* ctx,
                                      const MissingTargetInfo& info);

} // namespace nxr
