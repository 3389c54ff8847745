#pragma once

// What the EE-side SIF stubs take from the runtime around them: the runtime's IOP wrappers (each
// call into the IOP side under the runtime's call scope), the guest function table, the guest heap,
// the EE kernel and the memory map.

#include <cstdint>
#include <string_view>

#include "nxrRuntime/ee/GuestFunction.h"
#include "nxrRuntime/iop/IopModuleRegistry.h"
#include "nxrRuntime/iop/IopRpc.h"
#include "nxrRuntime/sif/IopService.h"

namespace nxr {
class EeKernel;
class PS2Memory;
struct R5900Context;
} // namespace nxr

namespace nxr::sif {

class SifHost {
public:
    virtual ~SifHost() = default;

    virtual iop::IopRpcReply callIopRpc(uint8_t* rdram, R5900Context* caller, iop::IopRpcRequest request) = 0;
    virtual int32_t chooseCallRpcLayout(const iop::SifCallRpcArgs& args) = 0;
    virtual bool hasIopRpcServer(uint32_t sid) = 0;
    virtual iop::IopModuleLoadResult loadIopModule(std::string_view path, const uint8_t* arguments,
                                                   int32_t argumentLength) = 0;
    virtual iop::IopModuleLoadResult loadIopModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                                         int32_t argumentLength) = 0;
    virtual bool stopIopModule(int32_t moduleId, int32_t* result) = 0;
    virtual void notifySifTransfer(uint8_t* rdram, const iop::SifTransferNotice& notice) = 0;
    virtual bool readIopMemory(uint32_t address, void* destination, uint64_t length) = 0;
    virtual bool writeIopMemory(uint32_t address, const void* source, uint64_t length) = 0;
    virtual bool isValidIopRange(uint32_t address, uint64_t length) = 0;
    virtual uint32_t allocIopHeap(uint32_t size, uint32_t alignment) = 0;
    virtual bool freeIopHeap(uint32_t address) = 0;
    virtual void resetIop() = 0;

    virtual bool hasGuestFunction(uint32_t address) = 0;
    virtual uint32_t guestMalloc(uint32_t size, uint32_t alignment) = 0;
    virtual void guestFree(uint32_t address) = 0;
    // Null before the kernel exists.
    virtual EeKernel* eeKernel() = 0;
    // The boot thread's context, the start of a command handler's context.
    virtual const R5900Context& mainContext() = 0;
    virtual PS2Memory& memory() = 0;
};

// The host of `runtime`, null for a null runtime. Defined by the runtime beside PS2Runtime; a
// program that calls the stubs without the runtime defines its own.
SifHost* sifHostOf(PS2Runtime* runtime);

} // namespace nxr::sif
