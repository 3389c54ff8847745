#pragma once

// The one interface through which the IOP side (the IopCore facade, the emulator with its kernel
// libraries and disc device, the high-level services) reaches the EE runtime: EE memory, IOP memory
// through the facade, small SIF buffers and the guest heap in EE RAM, host folders and read-only
// host files, the memory-card functions, the sound library's host player, SIF commands to the EE,
// and logging. The runtime implements it; the IOP side holds only a reference.
//
// Addresses are 32-bit EE or IOP addresses, lengths 64-bit. Every operation runs on the game thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace nxr::iop {

// A guest buffer passed as one 64-bit word: the EE address in bits 0-31, the size in bytes in bits
// 32-63. Address 0 means no buffer.
struct EeRange {
    uint64_t packed = 0;

    static constexpr EeRange of(uint32_t address, uint32_t size) {
        return EeRange{uint64_t(address) | uint64_t(size) << 32};
    }
    constexpr uint32_t address() const { return uint32_t(packed); }
    constexpr uint32_t size() const { return uint32_t(packed >> 32); }
};

// A memory-card library call: the function by number (0 sceMcInit, 1 sceMcGetInfo, 2 sceMcOpen,
// 3 sceMcClose, 4 sceMcSeek, 5 sceMcRead, 6 sceMcWrite, 7 sceMcFlush, 8 sceMcChdir, 9 sceMcGetDir,
// 10 sceMcSetFileInfo, 11 sceMcDelete, 12 sceMcFormat, 13 sceMcUnformat, 14 sceMcMkdir) and the
// guest registers a0, a1, a2, a3 and t0 it is called with.
struct MemoryCardCall {
    uint32_t function = 0;
    int32_t arguments[5] = {};
};

// The host folders that hostDirectory names; any other kind gives the base (saves) folder.
enum HostDirectoryKind : int32_t {
    kHostDirectoryBase = 0,
    kHostDirectoryCdrom = 1,     // the unpacked disc
    kHostDirectoryDiscImage = 2, // the disc image's path
    kHostDirectoryHost = 3,      // the host0: root
    kHostDirectoryMemoryCard = 4,
};

// A file or folder of the disc as the disc device's searches report it.
struct IopDiscEntry {
    uint32_t lbn = 0;
    uint32_t size = 0;
    bool isDirectory = false;
    std::string isoName; // upper case, version suffix removed
};

// Log levels of hostLog.
enum IopLogLevel : int32_t {
    kIopLogInfo = 1,
    kIopLogWarning = 2,
    kIopLogError = 3,
};

class IopHost {
public:
    virtual ~IopHost() = default;

    // EE memory: false for a range that is not one contiguous block of guest memory, or for a null
    // buffer with a non-zero length.
    virtual bool readEeMemory(uint32_t address, void* destination, uint64_t length) = 0;
    virtual bool writeEeMemory(uint32_t address, const void* source, uint64_t length) = 0;
    virtual bool zeroEeMemory(uint32_t address, uint64_t length) = 0;
    // The RDRAM offset of an EE address; false for the scratchpad.
    virtual bool translateEeAddress(uint32_t address, uint32_t& rdramOffset) = 0;

    // IOP memory through the facade.
    virtual bool readIopMemory(uint32_t /*address*/, void* /*destination*/, uint64_t /*length*/) {
        return false;
    }
    virtual bool writeIopMemory(uint32_t /*address*/, const void* /*source*/, uint64_t /*length*/) {
        return false;
    }
    virtual bool zeroIopMemory(uint32_t /*address*/, uint64_t /*length*/) { return false; }
    virtual bool translateIopAddress(uint32_t /*address*/, uint32_t& physical) {
        physical = 0;
        return false;
    }

    // A zeroed block of a SIF buffer ring (kind 1: 64 bytes, any other kind: 128 bytes); 0 = none.
    virtual uint32_t allocateSifBuffer(uint32_t kind) = 0;
    // The EE guest heap; 0 when nothing fits.
    virtual uint32_t allocateEeHeap(uint32_t size, uint32_t alignment) = 0;
    virtual void freeEeHeap(uint32_t address) = 0;

    // Hands a sound-library RPC to the host sample player.
    virtual void forwardSoundRpc(uint32_t sid, uint32_t rpcNumber, EeRange send, EeRange receive) = 0;

    // Host folders and paths as narrow (UTF-8) text; an empty path when a guest path does not resolve.
    virtual std::string hostDirectory(int32_t kind) = 0;
    virtual std::string resolveHostPath(std::string_view guestPath) = 0;

    // Read-only host files by handle; handle 0 means failure.
    virtual uint64_t openHostFile(std::string_view hostPath) = 0;
    virtual bool hostFileSize(uint64_t handle, uint64_t& size) = 0;
    // A read past the end succeeds with fewer (or 0) bytes.
    virtual bool readHostFile(uint64_t handle, uint64_t offset, void* buffer, uint64_t length,
                              uint64_t& bytesRead) = 0;
    virtual void closeHostFile(uint64_t handle) = 0;

    // The disc by 2,048-byte sectors, on the one LBN map that the EE side's disc functions hand out
    // too: the runtime serves the unpacked disc folder as an ISO 9660 volume. False when a sector
    // cannot be produced (no disc folder, an LBN beyond the volume, a host file that cannot be read).
    virtual bool readDiscSectors(uint32_t /*lbn*/, uint32_t /*count*/, void* /*destination*/) {
        return false;
    }
    // A path relative to the disc's root ('/' separated, no device) on that volume.
    virtual bool findDiscEntry(std::string_view /*relativePath*/, IopDiscEntry& /*entry*/) { return false; }
    // Forgets the volume's scan and closes its files; its LBNs of files stay as they are.
    virtual void resetDisc() {}

    // The result the memory-card layer recorded for the call; -1 for an unknown function.
    virtual int32_t callMemoryCardFunction(const MemoryCardCall& call) = 0;

    // Whether a translated guest function starts at the EE address.
    virtual bool isEeFunctionAddress(uint32_t address) = 0;

    // A request the host does not serve: writes 0 through result when given and answers false.
    virtual bool unsupportedHostRequest(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e,
                                        uint64_t f, int32_t* result) = 0;

    // Delivers a SIF command packet to the EE's handler for that command.
    virtual bool sendSifCommandToEe(uint32_t /*command*/, const void* /*packet*/, uint64_t /*length*/) {
        return false;
    }

    // One line on standard error with the IOP side's prefix for the level.
    virtual void hostLog(int32_t level, std::string_view message) = 0;
};

} // namespace nxr::iop
