/*
 * Carries the public calls of the emulator to one implementation object, which owns the memory,
 * kernel, libraries and clock. Construction brings that object to its starting state and then
 * gives the kernel a way to pump events; a later reset clears the same state again. Block memory
 * access passes a range check before it reaches RAM. Interrupts and callbacks carry a due time on
 * the same cycle count that advancing moves forward.
 */
#include "nxrRuntime/iop/IopEmulator.h"

#include "nxrRuntime/iop/IopEmulatorImpl.h"

namespace nxr::iop::detail {

IopEmulator::Impl::Impl(IopHost& h) : host(h) {
    // Zero would be a real due time, so an idle slot has to hold kIopNoEvent instead.
    pendingInterrupts.fill(kIopNoEvent);
}

// The fault counts, the attached sound clock and the set of reported imports are not touched and
// carry over.
void IopEmulator::Impl::reset() {
    memory.reset();
    kernel.reset();
    modules.clear();
    linker.reset();
    sif.reset();
    intrman.reset();
    rootCounters.reset();
    ioman.reset();
    vblank.reset();
    cdvdman.reset();
    // The array, the count and the earliest time change together: serviceBetweenSteps tests just
    // the last two to decide whether anything is due.
    pendingInterrupts.fill(kIopNoEvent);
    pendingInterruptCount = 0;
    earliestInterruptDue = kIopNoEvent;
    timedCallbacks.clear();
    nextModuleId = 1;
    arenaNext = kModuleArenaStart;
    cycles = 0;
    instructionsRetired = 0;
    currentContext = nullptr;
    interruptServiceActive = false;
    callbackServiceActive = false;
    guestCallDepth = 0;
    IopProfile::process().reset();
}

IopEmulator::IopEmulator(IopHost& host) : impl_(std::make_unique<Impl>(host)) {
    impl_->reset();
    // The raw pointer stays valid because the kernel holding this function is itself a member of
    // the Impl it points to.
    impl_->kernel.pump = [impl = impl_.get()] { return impl->pumpEvents(); };
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the public header only
// declares that class.
IopEmulator::~IopEmulator() = default;

void IopEmulator::reset() {
    impl_->reset();
}

void IopEmulator::advance(uint64_t iopCycles) {
    impl_->advance(iopCycles);
}

// The three segments are views of the same RAM, so 0x1000, 0x80001000 and 0xA0001000 check alike.
bool IopEmulator::isValidRange(uint32_t address, uint64_t length) {
    const uint32_t segment = address & 0xE0000000;
    if (segment != 0 && segment != 0x80000000 && segment != 0xA0000000) {
        return false;
    }
    const uint32_t p = address & 0x1FFFFFFF;
    // Subtracting from the RAM size avoids an overflow that address plus length could have. With 2
    // MiB, offset 0x1FFFF0 takes 16 bytes but not 17; length 0 passes at any offset inside RAM.
    return p < kIopRamSize && length <= kIopRamSize - p;
}

bool IopEmulator::readMemory(uint32_t address, void* destination, uint64_t length) {
    return isValidRange(address, length) && impl_->memory.readBlock(address, destination, length);
}

bool IopEmulator::writeMemory(uint32_t address, const void* source, uint64_t length) {
    return isValidRange(address, length) && impl_->memory.writeBlock(address, source, length);
}

bool IopEmulator::zeroMemory(uint32_t address, uint64_t length) {
    return isValidRange(address, length) && impl_->memory.zeroBlock(address, length);
}

uint32_t IopEmulator::allocSysMemory(uint32_t size, uint32_t alignment) {
    return impl_->memory.allocSysMemory(size, alignment);
}

bool IopEmulator::freeSysMemory(uint32_t address) {
    return impl_->memory.freeSysMemory(address);
}

void IopEmulator::raiseInterruptNow(int32_t number) {
    // The current cycle already counts as due, so no further time has to pass before servicing.
    impl_->raiseInterruptAt(number, impl_->cycles);
}

void IopEmulator::raiseInterruptAt(int32_t number, uint64_t iopTime) {
    impl_->raiseInterruptAt(number, iopTime);
}

void IopEmulator::scheduleCallback(uint64_t iopTime, const IopTimedCallback& callback) {
    // Callbacks with equal times keep the order in which they were added, and a time already past
    // is due at the next servicing.
    impl_->timedCallbacks.emplace(iopTime, callback);
}

void IopEmulator::signalVblank(bool start) {
    impl_->signalVblank(start);
}

void IopEmulator::attachSoundClock(IopSoundClock* clock) {
    // The clock is not owned, so it must outlive its use here or be replaced by null.
    impl_->soundClock = clock;
}

IopModuleLoadResult IopEmulator::loadModule(std::string_view path, const void* arguments,
                                            int32_t argumentLength) {
    return impl_->loadModuleFile(path, arguments, argumentLength);
}

IopModuleLoadResult IopEmulator::loadModuleBuffer(uint32_t eeAddress, const void* arguments,
                                                  int32_t argumentLength) {
    return impl_->loadModuleImage(eeAddress, arguments, argumentLength);
}

bool IopEmulator::unloadModule(int32_t moduleId, int32_t* result) {
    return impl_->unloadModule(moduleId, result);
}

IopRpcReply IopEmulator::callRpc(const IopRpcRequest& request) {
    // The Impl goes along as the guest executor, the interface through which guest functions are
    // called.
    return impl_->sif.callRpc(request, *impl_);
}

bool IopEmulator::hasRpcServer(uint32_t sid) const {
    return impl_->sif.hasServer(sid);
}

int32_t IopEmulator::rpcServerCount() const {
    return impl_->sif.serverCount();
}

int32_t IopEmulator::loadedModuleCount() const {
    return int32_t(impl_->modules.size());
}

const std::map<int32_t, IopModuleRecord>& IopEmulator::modules() const {
    // This is the live map: loading or unloading a module changes it under a caller that is
    // iterating.
    return impl_->modules;
}

uint64_t IopEmulator::cycles() const {
    return impl_->cycles;
}

uint64_t IopEmulator::instructionsRetired() const {
    return impl_->instructionsRetired;
}

int32_t IopEmulator::threadCount() const {
    return impl_->kernel.threadCount();
}

IopEmulatorFaults IopEmulator::faults() const {
    return impl_->faults;
}

IopMemory& IopEmulator::memory() {
    return impl_->memory;
}

IopKernel& IopEmulator::kernel() {
    return impl_->kernel;
}

IopSif& IopEmulator::sif() {
    return impl_->sif;
}

IopIoman& IopEmulator::ioman() {
    return impl_->ioman;
}

IopLinker& IopEmulator::linker() {
    return impl_->linker;
}

IopCdvdman& IopEmulator::cdvdman() {
    return impl_->cdvdman;
}

IopGuestExecutor& IopEmulator::executor() {
    return *impl_;
}

} // namespace nxr::iop::detail
