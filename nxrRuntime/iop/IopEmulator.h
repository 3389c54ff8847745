#pragma once

// The emulated I/O processor: its memory, interpreter, kernel and libraries, advanced in budgets of
// IOP cycles that the EE side hands it. It has no thread of its own; everything runs on the game
// thread, and it re-enters itself when host code runs guest functions from inside a step.
//
// Time is a 64-bit count of IOP cycles at 36,864,000 a second: every executed instruction and every
// served import stub adds one, and time in which nothing can run is skipped in one jump to the next
// event.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "nxrRuntime/iop/IopModuleRegistry.h"
#include "nxrRuntime/iop/IopRpc.h"

namespace nxr::iop {
class IopHost;
class IopMemory;
class IopLinker;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopKernel;
class IopGuestExecutor;
class IopCdvdman;
class IopSif;
class IopIoman;

// The sound unit's clock as the emulator drives it: brought up to IOP time before interrupts are
// delivered, and asked for its next event when the emulator looks for the next thing to happen.
class IopSoundClock {
public:
    virtual ~IopSoundClock() = default;
    virtual void advance(uint64_t iopTime) = 0;
    virtual uint64_t nextEventTime() const = 0; // all ones when nothing is scheduled
};

struct IopTimedCallback {
    uint32_t function = 0; // 0: nothing to run
    uint32_t gp = 0;
    uint32_t argument = 0;
};

// One module loaded from an IRX image.
struct IopModuleRecord {
    int32_t id = 0;
    std::string path; // as the caller named it, or "buffer@0x<EE address>"
    std::string name; // the path's part after its last '/', '\\' or ':'
    uint32_t loadBase = 0;
    uint32_t imageSize = 0;
    uint32_t entry = 0;
    uint32_t gp = 0;
    bool resident = false; // the start call answered 0 or 2
    // The argument vector handed to the start call, kept until the module is unloaded: a module
    // may keep pointers into it. 0 when it could not be allocated.
    uint32_t argumentBlock = 0;
    bool ownAddress = false; // placed at its own addresses rather than in the arena
};

// What went wrong so far, for status reports.
struct IopEmulatorFaults {
    uint64_t advanceExceptions = 0;   // exceptions that ended an advance
    uint64_t abandonedGuestCalls = 0; // guest calls cut off at their budget
    uint64_t refusedGuestCalls = 0;   // guest calls refused for their nesting depth
};

class IopEmulator {
public:
    explicit IopEmulator(IopHost& host);
    ~IopEmulator();
    IopEmulator(const IopEmulator&) = delete;
    IopEmulator& operator=(const IopEmulator&) = delete;

    void reset();
    void advance(uint64_t iopCycles);

    // The four IOP memory operations accept addresses below 2 MiB in kuseg, kseg0 and kseg1 and
    // lengths that end inside RAM.
    bool readMemory(uint32_t address, void* destination, uint64_t length);
    bool writeMemory(uint32_t address, const void* source, uint64_t length);
    bool zeroMemory(uint32_t address, uint64_t length);
    static bool isValidRange(uint32_t address, uint64_t length);
    uint32_t allocSysMemory(uint32_t size, uint32_t alignment);
    bool freeSysMemory(uint32_t address);

    // A device raises an interrupt now or at a given IOP time (raising a pending number again
    // replaces its due time). Numbers are 0 to 63.
    void raiseInterruptNow(int32_t number);
    void raiseInterruptAt(int32_t number, uint64_t iopTime);
    // A guest callback to run once IOP time reaches the given time.
    void scheduleCallback(uint64_t iopTime, const IopTimedCallback& callback);
    // The EE's vertical blank: runs the IOP's vblank handlers of that edge as guest calls.
    void signalVblank(bool start);
    void attachSoundClock(IopSoundClock* clock);

    // Modules from IRX images: a host file through the host's path resolver, or an ELF image in EE
    // memory. Every answer is handled; a failure is {true, -1, -1}.
    IopModuleLoadResult loadModule(std::string_view path, const void* arguments, int32_t argumentLength);
    IopModuleLoadResult loadModuleBuffer(uint32_t eeAddress, const void* arguments, int32_t argumentLength);
    // Removes the module's threads, RPC servers, libraries, handlers and drivers; runs no guest code.
    // False (result untouched) for an unknown id; else 0 through result when given.
    bool unloadModule(int32_t moduleId, int32_t* result);
    int32_t loadedModuleCount() const;
    const std::map<int32_t, IopModuleRecord>& modules() const;

    // The RPC servers loaded modules register: served only when one is registered for the SID,
    // else the reply is all zero.
    IopRpcReply callRpc(const IopRpcRequest& request);
    bool hasRpcServer(uint32_t sid) const;
    int32_t rpcServerCount() const;
    // A SIF copy between the EE and IOP memory, announced before and after it.
    void notifySifTransfer(const SifTransferNotice& notice);

    uint64_t cycles() const;
    uint64_t instructionsRetired() const;
    int32_t threadCount() const;
    IopEmulatorFaults faults() const;

    IopMemory& memory();
    IopKernel& kernel();
    IopLinker& linker();
    IopSif& sif();
    IopIoman& ioman();
    IopGuestExecutor& executor();
    IopCdvdman& cdvdman();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace nxr::iop::detail
