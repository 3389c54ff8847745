// The runtime's side of the IOP: the host adapter and the facade it owns, the wrappers through
// which the EE side reaches the facade, and the SIF stubs' host.

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/runtime/PS2IopHostAdapter.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/SifHost.h"

namespace nxr {

namespace {

// Gives the SIF stubs their way to the IOP. Calls go through the runtime's wrappers rather than
// straight to the core, so they get the same host call scopes and null tests as any other caller.
// It holds the runtime by reference and is owned by it, so it must not outlive it.
class RuntimeSifHost final : public sif::SifHost {
public:
    explicit RuntimeSifHost(PS2Runtime& runtime) : rt_(runtime) {}

    iop::IopRpcReply callIopRpc(uint8_t* rdram, R5900Context* caller, iop::IopRpcRequest request) override {
        return rt_.callIopRpc(rdram, caller, request);
    }
    int32_t chooseCallRpcLayout(const iop::SifCallRpcArgs& args) override {
        return rt_.chooseCallRpcLayout(args);
    }
    bool hasIopRpcServer(uint32_t sid) override { return rt_.hasIopRpcServer(sid); }
    iop::IopModuleLoadResult loadIopModule(std::string_view path, const uint8_t* arguments,
                                           int32_t argumentLength) override {
        return rt_.loadIopModule(path, arguments, argumentLength);
    }
    iop::IopModuleLoadResult loadIopModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                                 int32_t argumentLength) override {
        return rt_.loadIopModuleBuffer(eeImageAddress, arguments, argumentLength);
    }
    bool stopIopModule(int32_t moduleId, int32_t* result) override {
        return rt_.stopIopModule(moduleId, result);
    }
    void notifySifTransfer(uint8_t* rdram, const iop::SifTransferNotice& notice) override {
        rt_.notifySifTransfer(rdram, notice);
    }
    bool readIopMemory(uint32_t address, void* destination, uint64_t length) override {
        return rt_.readIopMemory(address, destination, length);
    }
    bool writeIopMemory(uint32_t address, const void* source, uint64_t length) override {
        return rt_.writeIopMemory(address, source, length);
    }
    bool isValidIopRange(uint32_t address, uint64_t length) override {
        return rt_.isValidIopRange(address, length);
    }
    uint32_t allocIopHeap(uint32_t size, uint32_t alignment) override {
        return rt_.allocIopHeap(size, alignment);
    }
    bool freeIopHeap(uint32_t address) override { return rt_.freeIopHeap(address); }
    void resetIop() override { rt_.resetIop(); }
    bool hasGuestFunction(uint32_t address) override { return rt_.hasGuestFunction(address); }
    uint32_t guestMalloc(uint32_t size, uint32_t alignment) override {
        return rt_.guestMalloc(size, alignment);
    }
    void guestFree(uint32_t address) override { rt_.guestFree(address); }
    EeKernel* eeKernel() override { return rt_.eeKernel(); }
    const R5900Context& mainContext() override { return rt_.mainContext; }
    PS2Memory& memory() override { return rt_.memory; }

private:
    PS2Runtime& rt_;
};

} // namespace

void PS2Runtime::SifHostDeleter::operator()(sif::SifHost* host) const {
    delete host;
}

// The order matters: the core is built on a reference to the adapter, so the adapter has to exist
// first and has to last as long as the core does. This must run before initialize or loadELF, as
// both reset the IOP through the core without testing for it.
void PS2Runtime::attachIop() {
    iopHostAdapter = std::make_unique<PS2IopHostAdapter>(this);
    iopCore = std::make_unique<iop::IopCore>(*iopHostAdapter);
    sifHost.reset(new RuntimeSifHost(*this));
    sif::bindSifStubs();
}

void PS2Runtime::advanceIop(uint64_t eeCycles) {
    // A reference into the core, so the changes below are kept for the next call. It counts EE
    // cycles that have not been turned into IOP cycles yet.
    uint64_t& carry = iopCore->eeCycleCarryRef();
    carry += eeCycles;
    // Short advances only add up here, and the core runs once a whole step's worth has gathered.
    if (carry < iop::kEeCyclesPerIopStep) {
        return;
    }
    // Eight EE cycles make one IOP cycle. With 5 carried over and 2000 added, a sum that reaches
    // the step gives 2005 >> 3 = 250 IOP cycles and leaves 5. Dropping that remainder would let
    // the IOP fall slowly behind the EE.
    const uint64_t iopCycles = carry >> 3;
    carry &= 7;
    // Opened after the early return, so calls that only add to the carry are not timed.
    ThreadTimeScope iopTime(kBucketIop);
    iopCore->advance(iopCycles);
}

void PS2Runtime::resetIop() {
    iopCore->reset();
}

void PS2Runtime::iopVblank(bool start) {
    iopCore->signalVblank(start);
}

iop::IopRpcReply PS2Runtime::callIopRpc(uint8_t* rdram, R5900Context* caller, iop::IopRpcRequest request) {
    // The scope has to stay open until callRpc returns, since the request carries its token. The
    // request is this function's own copy, so stamping it leaves the caller's untouched.
    IopHostCallScope scope(*iopHostAdapter, rdram, caller);
    request.token = scope.token();
    return iopCore->callRpc(request);
}

int32_t PS2Runtime::chooseCallRpcLayout(const iop::SifCallRpcArgs& args) {
    return iopCore->chooseCallRpcLayout(args);
}

bool PS2Runtime::hasIopRpcServer(uint32_t sid) {
    return iopCore->hasRpcServer(sid);
}

void PS2Runtime::notifySifTransfer(uint8_t* rdram, const iop::SifTransferNotice& notice) {
    IopHostCallScope scope(*iopHostAdapter, rdram);
    iopCore->notifySifTransfer(notice);
}

iop::IopModuleLoadResult PS2Runtime::loadIopModule(std::string_view path, const uint8_t* arguments,
                                                   int32_t argumentLength) {
    // No rdram pointer is handed in here, so the scope gets the runtime's own memory. The buffer
    // load and the module stop below do the same.
    IopHostCallScope scope(*iopHostAdapter, memory.rdram);
    return iopCore->loadModule(path, arguments, argumentLength);
}

iop::IopModuleLoadResult PS2Runtime::loadIopModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                                         int32_t argumentLength) {
    IopHostCallScope scope(*iopHostAdapter, memory.rdram);
    return iopCore->loadModuleBuffer(eeImageAddress, arguments, argumentLength);
}

bool PS2Runtime::stopIopModule(int32_t moduleId, int32_t* result) {
    IopHostCallScope scope(*iopHostAdapter, memory.rdram);
    return iopCore->stopModule(moduleId, result);
}

bool PS2Runtime::readIopMemory(uint32_t address, void* destination, uint64_t length) {
    // Unlike the calls above, the memory and heap wrappers may be used before attachIop: with no
    // core they fail with false, or with 0 for an allocation.
    return iopCore && iopCore->readIopMemory(address, destination, length);
}

bool PS2Runtime::writeIopMemory(uint32_t address, const void* source, uint64_t length) {
    return iopCore && iopCore->writeIopMemory(address, source, length);
}

bool PS2Runtime::zeroIopMemory(uint32_t address, uint64_t length) {
    return iopCore && iopCore->zeroIopMemory(address, length);
}

bool PS2Runtime::isValidIopRange(uint32_t address, uint64_t length) {
    // The range test itself is static and needs no core, yet no range counts as valid until one
    // exists.
    return iopCore && iop::IopCore::isValidIopRange(address, length);
}

uint32_t PS2Runtime::allocIopHeap(uint32_t size, uint32_t alignment) {
    return iopCore ? iopCore->allocIopHeap(size, alignment) : 0;
}

bool PS2Runtime::freeIopHeap(uint32_t address) {
    return iopCore && iopCore->freeIopHeap(address);
}

iop::IopStatus PS2Runtime::iopStatus() {
    // There is no null test here, so a status can be asked for only after attachIop.
    return iopCore->statusSnapshot();
}

} // namespace nxr

// The pointer is borrowed: the runtime keeps ownership. It is null for a null runtime, and also
// before attachIop has made the host, so callers have to test it.
nxr::sif::SifHost* nxr::sif::sifHostOf(nxr::PS2Runtime* runtime) {
    return runtime ? runtime->sifHost.get() : nullptr;
}
