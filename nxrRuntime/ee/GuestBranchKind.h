#pragma once

#include <cstdint>

namespace nxr {

// The kind of a control transfer that translated code hands to the dispatcher. The value travels
// from the generated code, so any 32-bit value may arrive; unknown ones are treated as jumps.
enum class GuestBranchKind : uint32_t {
    DirectJump = 0,   // J to an address that is not a translated entry
    DirectCall = 1,   // JAL
    IndirectJump = 2, // JR through a register other than ra; also the look-up fallback
    IndirectCall = 3, // JALR
    Return = 4,       // never passed by translated code (JR ra returns without dispatch)
};

constexpr const char* guestBranchKindName(GuestBranchKind kind) {
    switch (kind) {
        case GuestBranchKind::DirectJump:
            return "DirectJump";
        case GuestBranchKind::DirectCall:
            return "DirectCall";
        case GuestBranchKind::IndirectJump:
            return "IndirectJump";
        case GuestBranchKind::IndirectCall:
            return "IndirectCall";
        case GuestBranchKind::Return:
            return "Return";
    }
    return "Unknown";
}

// Calls run their target to completion inside the dispatcher; every other kind only moves pc.
constexpr bool isGuestCallKind(GuestBranchKind kind) {
    return kind == GuestBranchKind::DirectCall || kind == GuestBranchKind::IndirectCall;
}

} // namespace nxr
