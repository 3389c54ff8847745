// The SIF registers, software registers and the table of guest command handlers, and the delivery of
// commands from the IOP side to those handlers.

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "nxrRuntime/ee/R5900Context.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/memory/SifRegisterFile.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/SifHost.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace nxr::sif {

namespace {

// What the guest registered for one command number. A zero handler can be stored, but
// dispatchSifCommand refuses to queue it.
struct SifCommandHandler {
    uint32_t handler = 0;
    uint32_t argument = 0;
};

// The SIF registers themselves live in the shared register file (memory/SifRegisterFile.h).
struct EeSifState {
    // Guards the other fields here. The stubs for the SIF registers do not take it, as those
    // registers live outside this state.
    std::mutex mutex;
    std::unordered_map<uint32_t, uint32_t> softwareRegisters;
    std::unordered_map<uint32_t, SifCommandHandler> commandHandlers;
    uint32_t commandBuffer = 0;
    uint32_t systemCommandBuffer = 0;
};

EeSifState& sifStateForStubs() {
    // Created on first use and not deleted, so a stub that runs while the program is exiting still
    // finds a live object.
    static EeSifState* state = new EeSifState();
    return *state;
}

} // namespace

void resetSifState() {
    EeSifState& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    sifRegisters().reset();
    s.softwareRegisters.clear();
    s.commandHandlers.clear();
    s.commandBuffer = 0;
    s.systemCommandBuffer = 0;
}

// Queues the guest handler registered for the command and gives it a guest copy of the packet.
// True means queued, not yet run; false means nothing was queued and no guest block is still held.
bool dispatchSifCommand(uint8_t* rdram, PS2Runtime* runtime, uint32_t command, const uint8_t* packet,
                        uint64_t size) {
    SifHost* host = sifHostOf(runtime);
    if (!rdram || !host || !packet || size < kSifCommandPacketMin || size > kSifCommandPacketMax) {
        return false;
    }
    // The entry is copied out so that the lock is released before the host and kernel are called;
    // a handler changed after this point does not affect this delivery.
    SifCommandHandler entry;
    {
        EeSifState& s = sifStateForStubs();
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto found = s.commandHandlers.find(command);
        if (found == s.commandHandlers.end()) {
            return false;
        }
        entry = found->second;
    }
    EeKernel* kernel = host->eeKernel();
    if (entry.handler == 0 || !kernel || !host->hasGuestFunction(entry.handler)) {
        return false;
    }
    // The handler is guest code and can read the packet only from guest memory, so the bytes move
    // into a guest heap block first.
    const uint32_t block = host->guestMalloc(static_cast<uint32_t>(size), 16);
    if (block == 0) {
        return false;
    }
    const std::span<uint8_t> bytes = guestSpan(rdram, block, size);
    if (!bytes.data()) {
        host->guestFree(block);
        return false;
    }
    std::memcpy(bytes.data(), packet, size);

    EeInvocation invocation;
    invocation.kind = kInvocationSifCommand;
    invocation.auxiliary = command;
    // Starts from a copy of the boot thread's registers; the changes below touch the copy and
    // leave that thread alone.
    invocation.context = host->mainContext();
    R5900Context& c = invocation.context;
    c.pc = entry.handler;
    // The handler takes the packet address and its registered argument. Both are sign-extended
    // from 32 bits, as the R5900 holds 32-bit values: 0x80001000 becomes 0xFFFFFFFF80001000.
    c.r[kRegA0].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(block)));
    c.r[kRegA1].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(entry.argument)));
    c.r[kRegA2].u64[0] = 0;
    c.r[kRegA3].u64[0] = 0;
    // The copied stack pointer and return address belong to the boot thread, so they are cleared
    // for the handler.
    c.r[kRegSp].u64[0] = 0;
    c.r[kRegRa].u64[0] = 0;
    // The packet block must live until the handler has finished, so the completion frees it. It
    // holds the bare host pointer, so the host must outlive the queued invocation.
    invocation.completion = [host, block](R5900Context&, R5900Context&) { host->guestFree(block); };
    kernel->queueInvocation(std::move(invocation));
    return true;
}

} // namespace nxr::sif

namespace ps2_stubs {

using nxr::sif::sifStateForStubs;

NXR_SIF_STUB(sceSifAddCmdHandler) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A second registration for the same command replaces the first.
    s.commandHandlers[argU32(ctx, 0)] = {argU32(ctx, 1), argU32(ctx, 2)};
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifRemoveCmdHandler) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Removing a command that has no handler changes nothing and still answers 0.
    s.commandHandlers.erase(argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifSetCmdBuffer) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Answers the previous buffer address, which is 0 on the first call after a reset.
    setReturnU32(ctx, std::exchange(s.commandBuffer, argU32(ctx, 0)));
}

NXR_SIF_STUB(sceSifSetSysCmdBuffer) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    setReturnU32(ctx, std::exchange(s.systemCommandBuffer, argU32(ctx, 0)));
}

NXR_SIF_STUB(sceSifGetDataTable) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    setReturnU32(ctx, s.commandBuffer);
}

NXR_SIF_STUB(sceSifInitCmd) {
    (void)rdram;
    (void)runtime;
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifExitCmd) {
    (void)rdram;
    (void)runtime;
    // Drops more than the handlers: the hardware and software registers and both buffer addresses
    // go back to their reset state too.
    nxr::sif::resetSifState();
    setReturnS32(ctx, 0);
}

NXR_SIF_STUB(sceSifGetReg) {
    (void)rdram;
    (void)runtime;
    setReturnU32(ctx, nxr::sifRegisters().read(argU32(ctx, 0)));
}

NXR_SIF_STUB(sceSifSetReg) {
    (void)rdram;
    (void)runtime;
    setReturnU32(ctx, nxr::sifRegisters().write(argU32(ctx, 0), argU32(ctx, 1)));
}

NXR_SIF_STUB(sceSifGetSreg) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.softwareRegisters.find(argU32(ctx, 0));
    // A register that was not set reads as 0, and the lookup adds no entry for it.
    setReturnU32(ctx, found == s.softwareRegisters.end() ? 0 : found->second);
}

NXR_SIF_STUB(sceSifSetSreg) {
    (void)rdram;
    (void)runtime;
    auto& s = sifStateForStubs();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The subscript creates a missing register as 0, so the first write answers 0 as the old
    // value.
    setReturnU32(ctx, std::exchange(s.softwareRegisters[argU32(ctx, 0)], argU32(ctx, 1)));
}

NXR_SIF_STUB(sceSifCmdIntrHdlr) {
    reportUnimplementedStub("sceSifCmdIntrHdlr", rdram, ctx, runtime);
}

} // namespace ps2_stubs
