// Import calls served on the host by library name, else by an export of a loaded module, else
// reported once per library and index.

#include <cstdio>
#include <string_view>

#include "nxrRuntime/iop/IopEmulatorImpl.h"
#include "nxrRuntime/iop/IopHost.h"

namespace nxr::iop::detail {
namespace {

// A new host library needs a value here, a row in kLibraries and a case in dispatchImport's
// switch; without the row its name is never matched.
enum class HostLibrary : uint8_t {
    Loadcore,
    Thbase,
    Thsemap,
    Thevent,
    Intrman,
    Secrman,
    Modload,
    Vblank,
    Timrman,
    Dmacman,
    Heaplib,
    Cdvdman,
    Stdio,
    Sysclib,
    Sysmem,
    Sifcmd,
    Sifman,
    Ioman,
};

struct LibraryRow {
    std::string_view name;
    HostLibrary library;
    bool silent; // a declined index is not offered to module exports
};

// In the order the names are compared.
constexpr LibraryRow kLibraries[] = {
    {"loadcore", HostLibrary::Loadcore, false}, {"thbase", HostLibrary::Thbase, true},
    {"thsemap", HostLibrary::Thsemap, true},    {"thevent", HostLibrary::Thevent, true},
    {"intrman", HostLibrary::Intrman, false},   {"secrman", HostLibrary::Secrman, false},
    {"modload", HostLibrary::Modload, false},   {"vblank", HostLibrary::Vblank, false},
    {"timrman", HostLibrary::Timrman, false},   {"dmacman", HostLibrary::Dmacman, false},
    {"heaplib", HostLibrary::Heaplib, false},   {"cdvdman", HostLibrary::Cdvdman, false},
    {"stdio", HostLibrary::Stdio, false},       {"sysclib", HostLibrary::Sysclib, false},
    {"sysmem", HostLibrary::Sysmem, false},
    {"sifcmd", HostLibrary::Sifcmd, false},     {"sifman", HostLibrary::Sifman, false},
    {"ioman", HostLibrary::Ioman, false},
};

// The C locale's lower-case mapping, inline: every import call compares names.
constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The lengths must agree, so a name that is only the beginning of another does not match: "sif" is
// neither "sifcmd" nor "sifman".
bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Tries the host library of that name first, then the exports of loaded modules, so a host library
// takes precedence over a module that exports the same index. The outcome tells executeStep what
// to do with the pc: Redirected leaves it on the export set here, while Returned and Unhandled
// both send the guest back to ra.
ImportOutcome IopEmulator::Impl::dispatchImport(const ImportReference& ref, IopCpuState& context) {
    const uint16_t index = ref.index;
    uint32_t* const r = context.gpr;
    for (const LibraryRow& row : kLibraries) {
        if (!sameNameIgnoringCase(ref.name, row.name)) {
            continue;
        }
        bool handled = false;
        switch (row.library) {
            case HostLibrary::Loadcore:
                handled = loadcore.dispatchImport(index, context);
                break;
            case HostLibrary::Thbase:
                handled = kernel.dispatchThreadImport(index, context, cycles);
                break;
            case HostLibrary::Thsemap:
                handled = kernel.dispatchSemaphoreImport(index, context);
                break;
            case HostLibrary::Thevent:
                handled = kernel.dispatchEventImport(index, context);
                break;
            case HostLibrary::Intrman:
                handled = intrman.dispatchImport(index, context, *this);
                // The call may have made interrupts deliverable that the manager was holding. They
                // go back into the pending slots with the present time, so the next
                // servicePendingInterrupts that is not blocked delivers them, outside this import.
                if (intrman.hasReleasedInterrupts()) {
                    for (int32_t number : intrman.takeReleasedInterrupts()) {
                        raiseInterruptAt(number, cycles);
                    }
                }
                break;
            case HostLibrary::Secrman:
                // Indexes 4 and 5 are accepted without doing anything, as are index 13 of modload
                // and every index of dmacman; the result 0 is filled in after the switch.
                handled = index == 4 || index == 5;
                break;
            case HostLibrary::Modload:
                handled = index == 13;
                break;
            case HostLibrary::Vblank:
                handled = vblank.dispatchImport(index, context, cycles);
                break;
            case HostLibrary::Timrman:
                handled = rootCounters.dispatchTimrmanImport(index, context, cycles);
                break;
            case HostLibrary::Dmacman:
                handled = true;
                break;
            case HostLibrary::Heaplib:
                handled = heaplib.dispatchImport(index, context);
                break;
            case HostLibrary::Cdvdman:
                handled = cdvdman.dispatchImport(index, context);
                // The completion runs later, never inside the call that caused it.
                if (const CdvdPendingCallback done = cdvdman.takePendingCallback(); done.pending) {
                    // The key is the due time. serviceTimedCallbacks runs the entry once cycles
                    // has reached it, so the guest gets at least kCdvdCallbackDelay cycles to
                    // return from the call first.
                    timedCallbacks.emplace(cycles + kCdvdCallbackDelay,
                                           IopTimedCallback{done.function, done.gp, done.reason});
                }
                break;
            case HostLibrary::Stdio:
                handled = stdio.dispatchImport(index, context);
                break;
            case HostLibrary::Sysclib:
                handled = sysclib.dispatchImport(index, context);
                break;
            case HostLibrary::Sysmem:
                handled = sysmem.dispatchImport(index, context);
                break;
            case HostLibrary::Sifcmd:
                handled = sif.dispatchSifcmdImport(index, context);
                break;
            case HostLibrary::Sifman:
                handled = sif.dispatchSifmanImport(index, context);
                break;
            case HostLibrary::Ioman:
                handled = ioman.dispatchImport(index, context, *this);
                break;
        }
        if (handled) {
            // No library object runs for these three, so nothing else has written v0. For the
            // other libraries v0 stays as their handler left it.
            if (row.library == HostLibrary::Secrman || row.library == HostLibrary::Modload ||
                row.library == HostLibrary::Dmacman) {
                r[kIopV0] = 0;
            }
            return ImportOutcome::Returned;
        }
        // Holds for thbase, thsemap and thevent, whose threads, semaphores and events live in the
        // host kernel. The search ends here, before the export lookup below.
        if (row.silent) {
            // The guest keeps the v0 it had; the call is reported once.
            if (reportedImports.emplace(std::string(row.name), index).second) {
                char line[96];
                std::snprintf(line, sizeof line, "[IOP] declined import %.8s:%u pc=0x%x", ref.name.c_str(),
                              unsigned(index), unsigned(context.pc));
                host.hostLog(kIopLogWarning, line);
            }
            return ImportOutcome::Unhandled;
        }
        // Leaves the loop over the rows, not the switch: names in the table are unique, so no
        // later row can match, and the declined index goes on to the module exports.
        break;
    }
    // The flag is combined with the version the importer asked for, so the linker gets both in one
    // word. An address of 0 means that no export was found.
    const uint32_t address =
        linker.lookupExportFunction(ref.name, index, ref.version | kVersionSpecSameMajor);
    if (address != 0) {
        // Works like a tail jump: the argument registers and ra stay as the guest caller set them.
        // The pending branch is cleared so that it cannot carry the next step away from the
        // export.
        context.pc = address;
        context.branchPending = false;
        return ImportOutcome::Redirected;
    }
    std::string key(ref.name);
    // Library names match without regard to case, so the key is lower-cased too: "ABC" and "abc"
    // with the same index share one report.
    for (char& c : key) {
        c = lowerAscii(c);
    }
    // The insertion succeeds only for a pair not seen before, which keeps a guest that repeats the
    // call in a loop from flooding the log.
    if (reportedImports.emplace(std::move(key), index).second) {
        char line[112];
        std::snprintf(line, sizeof line, "[IOP] unhandled import %.8s:%u version=0x%x pc=0x%x",
                      ref.name.c_str(), unsigned(index), unsigned(ref.version), unsigned(context.pc));
        host.hostLog(kIopLogWarning, line);
    }
    // The guest gets a defined 0 instead of whatever an earlier call left in v0.
    r[kIopV0] = 0;
    return ImportOutcome::Unhandled;
}

} // namespace nxr::iop::detail
