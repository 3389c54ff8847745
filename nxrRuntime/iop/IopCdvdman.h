#pragma once

// The IOP disc library "cdvdman" as the game's IRX modules call it. Every call is answered at once:
// a read copies its sectors into IOP RAM before it returns, and its completion is then announced
// through the event flag the library hands out and through the module's callback, which the
// emulator runs as a guest call a little later. Sectors and searches come from the host's disc
// (IopHost::readDiscSectors, findDiscEntry): the same LBNs the EE side's disc functions use.

#include <cstdint>
#include <vector>

#include "nxrRuntime/iop/IopCpu.h"

namespace nxr::iop {
class IopHost;
class IopMemory;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopKernel;

constexpr uint32_t kCdvdReadError = 0x30;
constexpr uint32_t kCdvdMaxReadSectors = 1024;
constexpr uint32_t kCdvdEventBits = 0x29;
constexpr uint64_t kCdvdCallbackDelay = 128; // IOP cycles after the call that completed

enum CdvdCallbackReason : uint32_t {
    kCdvdReasonRead = 1,
    kCdvdReasonSeek = 4,
};

struct CdvdPendingCallback {
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t reason = 0;
    bool pending = false;
};

class IopCdvdman {
public:
    IopCdvdman(IopHost& host, IopMemory& memory, IopKernel& kernel)
        : host_(&host), memory_(&memory), kernel_(&kernel) {}

    // The handler convention of the import dispatcher: arguments in a0 to a3, the result in v0,
    // true when the export index is one of the library's.
    bool dispatchImport(uint16_t index, IopCpuState& cpu);
    // The completion the last call left; its pending flag is cleared.
    CdvdPendingCallback takePendingCallback();

    // Sectors into IOP RAM, all or nothing; sets the error word.
    bool readSectors(uint32_t lbn, uint32_t count, uint32_t iopAddress);
    // Fills the 32-byte file record at recordAddress for the disc path at pathAddress.
    bool searchFile(uint32_t recordAddress, uint32_t pathAddress);
    void reset();

    uint32_t errorWord() const { return error_; }
    int32_t eventFlagId() const { return eventFlag_; }

private:
    void complete(uint32_t reason);
    uint32_t systemControl(int32_t code, uint32_t pointer);

    IopHost* host_;
    IopMemory* memory_;
    IopKernel* kernel_;
    uint32_t callback_ = 0;
    uint32_t callbackGp_ = 0;
    CdvdPendingCallback pendingCallback_;
    uint32_t error_ = 0;
    uint32_t controlMode_ = 0;
    int32_t eventFlag_ = 0;
    std::vector<uint8_t> readBuffer_;
};

} // namespace nxr::iop::detail
