#pragma once

// What the storage stubs take from the runtime around them, as the SDK stubs take StubHost: the
// runtime's open-file table and rom0 device, and the means to raise a guest callback.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace nxr {
class EeKernel;
struct R5900Context;
} // namespace nxr

namespace ps2_storage {

class GuestFileTable;
class Rom0Device;

class StorageHost {
public:
    virtual ~StorageHost() = default;

    virtual GuestFileTable& guestFiles() = 0;
    virtual Rom0Device& rom0() = 0;
    // True when the guest function table holds host code for the address.
    virtual bool hasGuestFunction(uint32_t address) = 0;
    // The kernel that runs guest callbacks; null before it exists.
    virtual nxr::EeKernel* eeKernel() = 0;
    // The context a callback starts from (a copy of the runtime's main context).
    virtual const nxr::R5900Context& mainContext() = 0;
    // Hands a VAG sound file the guest read through fio to the host sound player, which keeps it
    // under the guest buffer address. Nothing happens until a sound player exists.
    virtual void registerSoundSample(const uint8_t* data, uint32_t size, uint32_t address) = 0;
    // The movie player's view of the CD stream: a new stream starts, a chunk was delivered (and
    // whether the file's end came with it), a read found the end or the stream stopped. Nothing
    // happens until a movie player exists.
    virtual void restartMpegStreams() {}
    virtual void noteMpegStreamRead(uint32_t /*bytes*/, bool /*ended*/) {}
    virtual void serviceMpegStreams() {}
};

// The host of `runtime`, null for a null runtime. Defined by the runtime beside PS2Runtime.
StorageHost* storageHostOf(nxr::PS2Runtime* runtime);

} // namespace ps2_storage
