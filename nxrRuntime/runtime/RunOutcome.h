#pragma once

// How a run of the game ended, and the process exit code that says so. A run that the user or the
// guest ended is a success; one ended by a fault on the game thread is not, so that whoever started
// the program can tell the two apart.

#include <cstdint>

namespace nxr {

enum class RunOutcome : int32_t {
    NotRun = 0,
    Stopped,          // the window was closed or the guest asked to exit
    GuestFinished,    // every guest thread has ended
    GameThreadError,  // an exception left the EE scheduler
    MissingGuestCode, // the guest threads ended at code without a translation
};

inline constexpr int kExitCodeGameThreadError = 3;
inline constexpr int kExitCodeMissingGuestCode = 4;

inline int exitCodeFor(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::GameThreadError:
            return kExitCodeGameThreadError;
        case RunOutcome::MissingGuestCode:
            return kExitCodeMissingGuestCode;
        default:
            return 0;
    }
}

} // namespace nxr
