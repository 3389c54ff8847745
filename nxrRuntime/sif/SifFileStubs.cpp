/*
 * Answers the guest's C library and SDK file calls from the runtime's storage layer. Open, close,
 * read, write and seek pass straight on to the matching storage calls. The two stat calls share
 * one routine, which turns a path or a descriptor into a guest path, asks the host's file table
 * about it and encodes the answer in guest memory. The remaining calls give fixed answers or
 * report themselves as unimplemented.
 */
#include "nxrRuntime/sif/SifFileStubs.h"

#include <cstring>
#include <string>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/storage/GuestDevicePath.h"
#include "nxrRuntime/storage/GuestFileTable.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "nxrRuntime/storage/StorageStubs.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace ps2_stubs {

namespace {

constexpr uint32_t kStatRecordSize = 128;
constexpr uint32_t kGuestPathMax = 1024;

// Appends to path, so the caller passes it in empty. Each byte is checked by itself because the
// length is not known beforehand; a short path close to the end of memory is therefore still read.
bool guestPathAt(uint8_t* rdram, uint32_t address, std::string& path) {
    for (uint32_t i = 0; i < kGuestPathMax; ++i) {
        const std::span<uint8_t> byte = nxr::guestSpan(rdram, address + i, 1);
        if (!byte.data()) {
            return false;
        }
        if (byte[0] == 0) {
            return true;
        }
        path.push_back(static_cast<char>(byte[0]));
    }
    // No terminator within 1,024 bytes: the path is refused, not cut short.
    return false;
}

// A missing file answers -1, as the file server would; the record is cleared either way.
void statInto(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime, bool byDescriptor) {
    const std::span<uint8_t> record = nxr::guestSpan(rdram, argU32(ctx, 1), kStatRecordSize);
    ps2_storage::StorageHost* host = ps2_storage::storageHostOf(runtime);
    // Without a whole 128-byte record in guest memory the call fails before it looks up a file.
    if (!rdram || !record.data() || !host) {
        setReturnS32(ctx, -1);
        return;
    }
    std::memset(record.data(), 0, kStatRecordSize);
    std::string path;
    // A descriptor is first turned back into its guest path, so from here on both calls ask about
    // a name.
    const bool named = byDescriptor ? host->guestFiles().guestPathOf(argS32(ctx, 0), path)
                                    : guestPathAt(rdram, argU32(ctx, 0), path);
    ps2_storage::GuestStatInfo info;
    if (!named ||
        !host->guestFiles().statGuestPath(path, ps2_storage::makeGuestPathRoots(), host->rom0(), info)) {
        setReturnS32(ctx, -1);
        return;
    }
    ps2_storage::encodeGuestStatus(info, record.data());
    setReturnS32(ctx, 0);
}

} // namespace

// The context is passed on untouched: the target reads the guest's arguments from it and leaves
// its result there, so the forwarder sets none.
#define NXR_SIF_FILE_FORWARDER(name, target)                                                                 \
    NXR_SIF_STUB(name) {                                                                                     \
        ps2_syscalls::target(rdram, ctx, runtime);                                                           \
    }

NXR_SIF_FILE_FORWARDER(open, fioOpen)
NXR_SIF_FILE_FORWARDER(sceOpen, fioOpen)
NXR_SIF_FILE_FORWARDER(close, fioClose)
NXR_SIF_FILE_FORWARDER(sceClose, fioClose)
NXR_SIF_FILE_FORWARDER(read, fioRead)
NXR_SIF_FILE_FORWARDER(sceRead, fioRead)
NXR_SIF_FILE_FORWARDER(write, fioWrite)
NXR_SIF_FILE_FORWARDER(sceWrite, fioWrite)
NXR_SIF_FILE_FORWARDER(lseek, fioLseek)
NXR_SIF_FILE_FORWARDER(sceLseek, fioLseek)

#undef NXR_SIF_FILE_FORWARDER

NXR_SIF_STUB(stat) {
    statInto(rdram, ctx, runtime, false);
}

NXR_SIF_STUB(fstat) {
    statInto(rdram, ctx, runtime, true);
}

NXR_SIF_STUB(sceIoctl) {
    (void)runtime;
    const uint32_t request = argU32(ctx, 1);
    const uint32_t argument = argU32(ctx, 2);
    // Request 1 clears the word its argument points to. Other requests, and request 1 with a null
    // argument, do nothing and still answer 0. The descriptor is not looked at.
    if (request == 1 && argument != 0) {
        const std::span<uint8_t> word = nxr::guestSpan(rdram, argument, 4);
        if (!word.data()) {
            setReturnS32(ctx, -1);
            return;
        }
        std::memset(word.data(), 0, 4);
    }
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceFsInit) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceFsReset) {
    (void)rdram;
    (void)runtime;
    // Open files are left as they are; the guest is just told that the reset worked.
    setReturnS32(ctx, 0);
}

// The name is also turned into text, so the report shows which call the guest made.
#define NXR_SIF_REPORTED_STUB(name)                                                                          \
    NXR_SIF_STUB(name) {                                                                                     \
        reportUnimplementedStub(#name, rdram, ctx, runtime);                                                 \
    }

NXR_SIF_REPORTED_STUB(sceFsDbChk)
NXR_SIF_REPORTED_STUB(sceFsIntrSigSema)
NXR_SIF_REPORTED_STUB(sceFsSemExit)
NXR_SIF_REPORTED_STUB(sceFsSemInit)
NXR_SIF_REPORTED_STUB(sceFsSigSema)

#undef NXR_SIF_REPORTED_STUB

} // namespace ps2_stubs
