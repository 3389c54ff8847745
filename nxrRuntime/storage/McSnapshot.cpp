// The card state snapshot, and the game's own card-menu routines, which the host answers with
// fixed values (the host folders have no clusters to count) and one file-select cursor.

#include "nxrRuntime/storage/McSnapshot.h"

#include "nxrRuntime/storage/McState.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/stubs/StubConventions.h"

#include <algorithm>

namespace ps2_storage {

// Copies the card state under a single lock, so the descriptors, ports and last command in one
// snapshot belong to the same moment. The result holds its own values and can be read after the
// lock is gone.
McStateSnapshot snapshotMemoryCardState() {
    McStateSnapshot snapshot;
    std::lock_guard<std::mutex> lock(mcStateMutex());
    const McState& mc = mcState();
    snapshot.nextDescriptor = mc.nextFd;
    snapshot.command = mc.status.command;
    snapshot.result = mc.status.result;
    snapshot.fileSelectCursor = mcFileSelectCursor();
    for (int port = 0; port < 2; ++port) {
        snapshot.ports[port] = {port, mc.ports[port].currentDirectory, mc.ports[port].formatted,
                                memoryCardPortFolder(port)};
    }
    for (const auto& [fd, file] : mc.openFiles) { // the map keeps them in descriptor order
        snapshot.openFiles.push_back({fd, file.port, file.hostPath});
    }
    return snapshot;
}

} // namespace ps2_storage

namespace ps2_stubs {

namespace {

// Keeps the cursor between -1 and 15. The parameter is 64 bits wide so that a caller can add two
// 32-bit values without overflow before the clamp: 14 moved by 5 gives 19 and is stored as 15,
// while 0 moved by -3 ends at -1.
void setCursor(int64_t value) {
    ps2_storage::mcFileSelectCursor() = static_cast<int32_t>(std::clamp<int64_t>(value, -1, 15));
}

} // namespace

// Defines a routine that ignores its arguments, touches neither guest memory nor card state, and
// returns one constant. A routine that has to read an argument or change the cursor cannot use it
// and is written out below. The macro is undefined after the list, so it does not reach the rest
// of the code.
#define NXR_MC_ROUTINE(name, value)                                                                          \
    void name(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {                                               \
        setReturnS32(ctx, value);                                                                            \
    }
NXR_MC_ROUTINE(mcCallMessageTypeSe, 0)
NXR_MC_ROUTINE(mcCheckReadStartConfigFile, 1)
NXR_MC_ROUTINE(mcCheckReadStartSaveFile, 1)
NXR_MC_ROUTINE(mcCheckWriteStartConfigFile, 1)
NXR_MC_ROUTINE(mcCheckWriteStartSaveFile, 1)
NXR_MC_ROUTINE(mcCreateConfigInit, 1)
NXR_MC_ROUTINE(mcCreateFileSelectWindow, 1)
NXR_MC_ROUTINE(mcCreateIconInit, 1)
NXR_MC_ROUTINE(mcCreateSaveFileInit, 1)
NXR_MC_ROUTINE(mcDispFileName, 0)
NXR_MC_ROUTINE(mcDispFileNumber, 0)
NXR_MC_ROUTINE(mcDispWindowCurSol, 0)
NXR_MC_ROUTINE(mcDispWindowFoundtion, 0)
NXR_MC_ROUTINE(mcDisplayFileSelectWindow, 0)
NXR_MC_ROUTINE(mcDisplaySelectFileInfo, 0)
NXR_MC_ROUTINE(mcDisplaySelectFileInfoMesCount, 0)
NXR_MC_ROUTINE(mcGetConfigCapacitySize, 52)
NXR_MC_ROUTINE(mcGetFreeCapacitySize, 103)
NXR_MC_ROUTINE(mcGetIconCapacitySize, 964)
NXR_MC_ROUTINE(mcGetIconFileCapacitySize, 46072)
NXR_MC_ROUTINE(mcGetPortSelectDirInfo, 0)
NXR_MC_ROUTINE(mcGetSaveFileCapacitySize, 2104)
NXR_MC_ROUTINE(mcNewCreateConfigFile, 1)
NXR_MC_ROUTINE(mcNewCreateIcon, 1)
NXR_MC_ROUTINE(mcNewCreateSaveFile, 1)
NXR_MC_ROUTINE(mcReadIconData, 1)
NXR_MC_ROUTINE(mcReadStartConfigFile, 1)
NXR_MC_ROUTINE(mcReadStartSaveFile, 1)
NXR_MC_ROUTINE(mcSelectSaveFileCheck, 1)
NXR_MC_ROUTINE(mcSetStringSaveFile, 0)
NXR_MC_ROUTINE(mcSetTyepWriteMode, 0)
NXR_MC_ROUTINE(mcWriteIconData, 1)
NXR_MC_ROUTINE(mcWriteStartConfigFile, 1)
NXR_MC_ROUTINE(mcWriteStartSaveFile, 1)
NXR_MC_ROUTINE(mceGetInfoApdx, 0)
NXR_MC_ROUTINE(mceIntrReadFixAlign, 0)
NXR_MC_ROUTINE(mceStorePwd, 0)
#undef NXR_MC_ROUTINE

void mcGetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    setReturnS32(ctx, ps2_storage::mcFileSelectCursor());
}

void mcGetStringEnd(uint8_t* rdram, R5900Context* ctx, nxr::PS2Runtime* runtime) {
    // Returns the guest address just past the text, found by adding its length to the start: 5
    // bytes read at 0x100000 give 0x100005, and an empty text gives the start itself. The sum is
    // made unsigned and only then cast, so addresses with the top bit set keep their bits.
    const uint32_t address = argU32(ctx, 0);
    const std::string text = ps2_storage::readMcGuestString(rdram, runtime, address);
    setReturnS32(ctx, static_cast<int32_t>(address + static_cast<uint32_t>(text.size())));
}

void mcMoveFileSelectWindowCursor(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    // Argument 1 is a signed step relative to the current position. Widening the cursor first
    // makes the whole sum 64-bit, so even an extreme step is clamped instead of wrapping.
    setCursor(int64_t{ps2_storage::mcFileSelectCursor()} + argS32(ctx, 1));
    setReturnS32(ctx, 0);
}

void mcSelectFileInfoInit(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    // Puts the cursor back to 0, as mcSetFileSelectWindowCursolInit does, but returns 1 where that
    // one returns 0.
    ps2_storage::mcFileSelectCursor() = 0;
    setReturnS32(ctx, 1);
}

void mcSetFileSelectWindowCursol(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    // Argument 1 is the new position itself, not a step; values outside the range are moved to its
    // nearer end, and the game is still told 0.
    setCursor(argS32(ctx, 1));
    setReturnS32(ctx, 0);
}

void mcSetFileSelectWindowCursolInit(uint8_t*, R5900Context* ctx, nxr::PS2Runtime*) {
    ps2_storage::mcFileSelectCursor() = 0;
    setReturnS32(ctx, 0);
}

} // namespace ps2_stubs
