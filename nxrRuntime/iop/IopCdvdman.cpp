/*
 * Answers disc library calls from IOP code: dispatchImport takes the arguments from the registers,
 * runs the matching operation and puts its result in v0. Reads pass from the host's disc through a
 * buffer into IOP RAM, while searches fill a record there. Successful reads and seeks end in
 * complete, which sets the event flag at once but only parks the callback until
 * takePendingCallback collects it. Reads, seeks and control requests share one error word.
 */
#include "nxrRuntime/iop/IopCdvdman.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopHost.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopPath.h"

namespace nxr::iop::detail {
namespace {

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kPathLimit = 1024;
constexpr uint32_t kRecordBytes = 32;
constexpr uint32_t kRecordNameBytes = 16;

// Compares whole components, so "a/../b" is caught (start 2, slash 4) while "a..b" passes. The end
// of the text counts as a slash, which covers a trailing "..".
bool hasParentStep(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        if (path.substr(start, slash - start) == "..") {
            return true;
        }
        start = slash + 1;
    }
    return false;
}

} // namespace

// The copy is made before the flag is cleared, so a completion is seen as pending by one call
// only.
CdvdPendingCallback IopCdvdman::takePendingCallback() {
    const CdvdPendingCallback taken = pendingCallback_;
    pendingCallback_.pending = false;
    return taken;
}

void IopCdvdman::reset() {
    callback_ = 0;
    callbackGp_ = 0;
    pendingCallback_ = {};
    error_ = 0;
    controlMode_ = 0;
    eventFlag_ = 0;
    host_->resetDisc();
}

// There is a single slot, so a new completion replaces one not yet taken. Function and gp are
// copied into it, so registering another callback later does not alter a completion already
// parked.
void IopCdvdman::complete(uint32_t reason) {
    if (eventFlag_ != 0) {
        kernel_->setEventFlag(eventFlag_, kCdvdEventBits);
    }
    if (callback_ != 0) {
        pendingCallback_ = {callback_, callbackGp_, reason, true};
    }
}

bool IopCdvdman::readSectors(uint32_t lbn, uint32_t count, uint32_t iopAddress) {
    // An empty read succeeds before the address is looked at, and dispatchImport still announces
    // its completion.
    if (count == 0) {
        error_ = 0;
        return true;
    }
    // The cap bounds the kept buffer at 1024 * 2048 bytes, 2 MiB.
    if (count > kCdvdMaxReadSectors) {
        error_ = kCdvdReadError;
        return false;
    }
    // Sectors land only in memory the module owns: allocated, loaded or written before.
    const uint64_t bytes = uint64_t(count) * kSectorBytes;
    const uint32_t physical = iopPhysicalAddress(iopAddress);
    // The start is checked first so that the subtraction cannot wrap; comparing with the remaining
    // room also avoids adding address and length.
    if (physical >= kIopRamSize || bytes > kIopRamSize - physical ||
        !memory_->isRangeWritten(physical, bytes)) {
        error_ = kCdvdReadError;
        return false;
    }
    // One buffer kept between reads: the host fills every byte of it or fails.
    if (readBuffer_.size() < bytes) {
        readBuffer_.resize(bytes);
    }
    // The host fills the buffer first, so a failed disc read leaves IOP RAM untouched.
    if (!host_->readDiscSectors(lbn, count, readBuffer_.data()) ||
        !memory_->writeBlock(physical, readBuffer_.data(), bytes)) {
        error_ = kCdvdReadError;
        return false;
    }
    error_ = 0;
    return true;
}

bool IopCdvdman::searchFile(uint32_t recordAddress, uint32_t pathAddress) {
    if (recordAddress == 0 || pathAddress == 0) {
        return false;
    }
    const IopPath path = parseIopPath(memory_->readString(pathAddress, kPathLimit));
    if (path.kind != IopPathKind::Cdrom || hasParentStep(path.path)) {
        return false;
    }
    IopDiscEntry entry;
    if (!host_->findDiscEntry(path.path, entry)) {
        return false;
    }
    // Starts zeroed, so a name shorter than 16 bytes is zero-padded; one of 16 or more fills bytes
    // 8 to 23 with no terminator.
    uint8_t record[kRecordBytes] = {};
    std::memcpy(record, &entry.lbn, 4);
    std::memcpy(record + 4, &entry.size, 4);
    std::memcpy(record + 8, entry.isoName.data(), std::min<size_t>(entry.isoName.size(), kRecordNameBytes));
    record[24] = entry.isDirectory ? 2 : 0;
    return memory_->writeBlock(recordAddress, record, kRecordBytes);
}

uint32_t IopCdvdman::systemControl(int32_t code, uint32_t pointer) {
    switch (code) {
        case -23:
            return pointer != 0 ? memory_->read32(pointer) : 0;
        case -17:
            return 5000;
        case -15:
            return 15000;
        case -11:
            // Created on the first request; later requests get the same id until reset forgets it.
            if (eventFlag_ == 0) {
                eventFlag_ = kernel_->createEventFlag(2, 0, kCdvdEventBits);
            }
            return uint32_t(eventFlag_);
        case -9:
            return 0x226;
        case -2:
            error_ = pointer != 0 ? memory_->read8(pointer) : 0;
            return error_;
        case -1:
        case 0:
        case 1:
        case 2:
            if (pointer != 0) {
                memory_->write32(pointer, error_ & 0xFF);
            }
            // Code -1 only queries the mode, while 0 to 2 become the mode, so the value returned
            // is already the new one.
            if (code >= 0) {
                controlMode_ = uint32_t(code);
            }
            return controlMode_;
        default:
            return 0;
    }
}

bool IopCdvdman::dispatchImport(uint16_t index, IopCpuState& cpu) {
    uint32_t* const r = cpu.gpr;
    uint32_t result = 0;
    switch (index) {
        case 4: // sceCdInit
            // Any argument but 5 drops the registered callback together with a completion still
            // waiting to be taken.
            if (r[kIopA0] != 5) {
                callback_ = 0;
                callbackGp_ = 0;
                pendingCallback_.pending = false;
            }
            error_ = 0;
            result = 1;
            break;
        case 5: // sceCdStandby
            result = 1;
            break;
        case 6: // sceCdRead; a3, the read mode, does not change what is read
            result = readSectors(r[kIopA0], r[kIopA1], r[kIopA2]) ? 1 : 0;
            // A failed read leaves its code in the error word and announces nothing.
            if (result != 0) {
                complete(kCdvdReasonRead);
            }
            break;
        case 7: // sceCdSeek
            error_ = 0;
            complete(kCdvdReasonSeek);
            result = 1;
            break;
        case 8: // sceCdGetError
            result = error_;
            break;
        case 10: // sceCdSearchFile
            result = searchFile(r[kIopA0], r[kIopA1]) ? 1 : 0;
            break;
        case 11: // sceCdSync: every call is complete when it returns
            result = 0;
            break;
        case 12: // sceCdGetDiskType
            result = 0x14;
            break;
        case 13: // sceCdDiskReady
            result = 2;
            break;
        case 28: // sceCdStatus
            result = 0x0A;
            break;
        case 37: // sceCdCallback
            // The previous callback is the answer. The caller's gp is kept with the new one for
            // the later guest call, and a zero address turns callbacks off.
            result = callback_;
            callback_ = r[kIopA0];
            callbackGp_ = r[kIopGp];
            break;
        case 50: // system control
            result = systemControl(int32_t(r[kIopA0]), r[kIopA1]);
            break;
        case 75: // sceCdMmode
            result = 1;
            break;
        default:
            // Leaves before v0 is written, so an unknown index changes no register.
            return false;
    }
    r[kIopV0] = result;
    return true;
}

} // namespace nxr::iop::detail
