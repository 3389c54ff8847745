/*
 * Connects SDK function names for SIF commands, DMA, remote procedure calls, module loading and
 * file access to the host functions that answer them, and connects five system call numbers to
 * handlers as well. One constant table holds the name bindings; sifStubTable lends it out as a
 * view and bindSifStubs hands the same table to the installer, so both see the same rows. The
 * system calls need a second, smaller list because they are installed by number. No handler is
 * called from here; pointers are merely passed on.
 */
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/SifElfStubs.h"
#include "nxrRuntime/sif/SifFileStubs.h"
#include "nxrRuntime/sif/SifRpcStubs.h"

namespace nxr::sif {

namespace {

using ps2_stubs::SdkNameEntry;

// A row pairs the name with its handler, and rows that stop after the handler leave the third
// value at its default. The spelling of a name does not tell which namespace serves it: SifInitRpc
// goes to ps2_syscalls while sceSifInitRpc goes to ps2_stubs, yet both spellings of CallRpc go to
// ps2_syscalls. Check the qualifier when adding or moving a row. Being constexpr, the table needs
// no start-up code and can be read at any time, even while other static objects are being built.
constexpr SdkNameEntry kSifStubs[] = {
    {"sceSifAddCmdHandler", ps2_stubs::sceSifAddCmdHandler},
    {"sceSifRemoveCmdHandler", ps2_stubs::sceSifRemoveCmdHandler},
    {"sceSifSetCmdBuffer", ps2_stubs::sceSifSetCmdBuffer},
    {"sceSifSetSysCmdBuffer", ps2_stubs::sceSifSetSysCmdBuffer},
    {"sceSifGetDataTable", ps2_stubs::sceSifGetDataTable},
    {"sceSifInitCmd", ps2_stubs::sceSifInitCmd},
    {"sceSifExitCmd", ps2_stubs::sceSifExitCmd},
    {"sceSifGetReg", ps2_stubs::sceSifGetReg},
    {"sceSifSetReg", ps2_stubs::sceSifSetReg},
    {"sceSifGetSreg", ps2_stubs::sceSifGetSreg},
    {"sceSifSetSreg", ps2_stubs::sceSifSetSreg},
    {"sceSifCmdIntrHdlr", ps2_stubs::sceSifCmdIntrHdlr, true},
    {"sceSifSetDma", ps2_stubs::sceSifSetDma},
    {"isceSifSetDma", ps2_stubs::isceSifSetDma},
    {"sceSifDmaStat", ps2_stubs::sceSifDmaStat},
    {"sceSifSetDChain", ps2_stubs::sceSifSetDChain},
    {"isceSifSetDChain", ps2_stubs::isceSifSetDChain},
    {"sceSifStopDma", ps2_stubs::sceSifStopDma},
    {"sceSifGetOtherData", ps2_stubs::sceSifGetOtherData},
    {"sceSifAllocIopHeap", ps2_stubs::sceSifAllocIopHeap},
    {"sceSifAllocSysMemory", ps2_stubs::sceSifAllocSysMemory},
    {"sceSifFreeIopHeap", ps2_stubs::sceSifFreeIopHeap},
    {"sceSifFreeSysMemory", ps2_stubs::sceSifFreeSysMemory},
    {"sceSifInitIopHeap", ps2_stubs::sceSifInitIopHeap},
    {"sceSifLoadIopHeap", ps2_stubs::sceSifLoadIopHeap},
    {"sceSifResetIop", ps2_stubs::sceSifResetIop},
    {"sceSifRebootIop", ps2_stubs::sceSifRebootIop},
    {"sceSifIsAliveIop", ps2_stubs::sceSifIsAliveIop},
    {"sceSifSyncIop", ps2_stubs::sceSifSyncIop},
    {"sceSifGetIopAddr", ps2_stubs::sceSifGetIopAddr},
    {"sceSifSetIopAddr", ps2_stubs::sceSifSetIopAddr},
    {"sceSifExecRequest", ps2_stubs::sceSifExecRequest},
    {"sceSifGetNextRequest", ps2_stubs::sceSifGetNextRequest},
    {"sceSifRpcLoop", ps2_stubs::sceSifRpcLoop},
    {"sceSifExitRpc", ps2_stubs::sceSifExitRpc},
    {"sceSifLoadFileReset", ps2_stubs::sceSifLoadFileReset},
    {"sceSifWriteBackDCache", ps2_stubs::sceSifWriteBackDCache},
    // Remote procedure calls and modules.
    {"SifInitRpc", ps2_syscalls::SifInitRpc},
    {"SifBindRpc", ps2_syscalls::SifBindRpc},
    {"SifCallRpc", ps2_syscalls::SifCallRpc},
    {"sceSifCallRpc", ps2_syscalls::sceSifCallRpc},
    {"SifCheckStatRpc", ps2_syscalls::SifCheckStatRpc},
    {"SifRegisterRpc", ps2_syscalls::SifRegisterRpc},
    {"SifSetRpcQueue", ps2_syscalls::SifSetRpcQueue},
    {"SifRemoveRpc", ps2_syscalls::SifRemoveRpc},
    {"SifRemoveRpcQueue", ps2_syscalls::SifRemoveRpcQueue},
    {"SifLoadModule", ps2_syscalls::SifLoadModule},
    {"sceSifLoadModule", ps2_syscalls::sceSifLoadModule},
    {"SifStopModule", ps2_syscalls::SifStopModule},
    {"sceSifSendCmd", ps2_syscalls::sceSifSendCmd},
    {"sceRpcGetPacket", ps2_syscalls::sceRpcGetPacket},
    {"sceSifInitRpc", ps2_stubs::sceSifInitRpc},
    {"sceSifBindRpc", ps2_stubs::sceSifBindRpc},
    {"sceSifCheckStatRpc", ps2_stubs::sceSifCheckStatRpc},
    {"sceSifRegisterRpc", ps2_stubs::sceSifRegisterRpc},
    {"sceSifSetRpcQueue", ps2_stubs::sceSifSetRpcQueue},
    {"sceSifRemoveRpc", ps2_stubs::sceSifRemoveRpc},
    {"sceSifRemoveRpcQueue", ps2_stubs::sceSifRemoveRpcQueue},
    {"sceRpcFreePacket", ps2_stubs::sceRpcFreePacket, true},
    {"sceRpcGetFPacket", ps2_stubs::sceRpcGetFPacket, true},
    {"sceRpcGetFPacket2", ps2_stubs::sceRpcGetFPacket2, true},
    // ELF parts and module images.
    {"SifLoadElfPart", ps2_syscalls::SifLoadElfPart},
    {"sceSifLoadElfPart", ps2_syscalls::sceSifLoadElfPart},
    {"sceSifLoadElf", ps2_syscalls::sceSifLoadElf},
    {"sceSifLoadModuleBuffer", ps2_syscalls::sceSifLoadModuleBuffer},
    // File calls.
    {"open", ps2_stubs::open},
    {"sceOpen", ps2_stubs::sceOpen},
    {"close", ps2_stubs::close},
    {"sceClose", ps2_stubs::sceClose},
    {"read", ps2_stubs::read},
    {"sceRead", ps2_stubs::sceRead},
    {"write", ps2_stubs::write},
    {"sceWrite", ps2_stubs::sceWrite},
    {"lseek", ps2_stubs::lseek},
    {"sceLseek", ps2_stubs::sceLseek},
    {"stat", ps2_stubs::stat},
    {"fstat", ps2_stubs::fstat},
    {"sceIoctl", ps2_stubs::sceIoctl},
    {"sceFsInit", ps2_stubs::sceFsInit},
    {"sceFsReset", ps2_stubs::sceFsReset},
    {"sceFsDbChk", ps2_stubs::sceFsDbChk, true},
    {"sceFsIntrSigSema", ps2_stubs::sceFsIntrSigSema, true},
    {"sceFsSemExit", ps2_stubs::sceFsSemExit, true},
    {"sceFsSemInit", ps2_stubs::sceFsSemInit, true},
    {"sceFsSigSema", ps2_stubs::sceFsSigSema, true},
};

} // namespace

// The returned span owns nothing, but it points at an array with static storage, so callers may
// keep it for the life of the program. Its length comes from the array type, so a new row shows up
// without a count to update.
std::span<const ps2_stubs::SdkNameEntry> sifStubTable() {
    return kSifStubs;
}

// Installs the handlers in two passes: first the whole table by name, then the short list by
// number. The five handlers in the list also stand in the table, so a name and its system call
// number end in the same function.
void bindSifStubs() {
    ps2_stubs::installAreaHandlers(kSifStubs);
    // The five SIF kernel calls, in both their thread and interrupt numbers.
    const struct {
        // Signed, because the loop below also registers the negated value.
        int32_t number;
        GuestFunction handler;
    } calls[] = {
        {118, ps2_stubs::sceSifDmaStat}, {119, ps2_stubs::sceSifSetDma}, {120, ps2_stubs::sceSifSetDChain},
        {121, ps2_stubs::sceSifSetReg},  {122, ps2_stubs::sceSifGetReg},
    };
    for (const auto& call : calls) {
        installAreaSyscall(call.number, call.handler);
        // The negative number gets the same handler as the positive one: 119 and -119 both reach
        // sceSifSetDma. The isceSif rows of the table are not used for the negative numbers.
        installAreaSyscall(-call.number, call.handler);
    }
}

} // namespace nxr::sif
