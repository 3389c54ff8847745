// The storage stubs' binding to the runtime: they reach it only through this host.

#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/storage/StorageHost.h"
#include "nxrRuntime/storage/StorageStubs.h"

namespace nxr {

namespace {

class RuntimeStorageHost final : public ps2_storage::StorageHost {
public:
    explicit RuntimeStorageHost(PS2Runtime& runtime) : rt_(runtime) {}

    ps2_storage::GuestFileTable& guestFiles() override { return rt_.guestFiles; }
    ps2_storage::Rom0Device& rom0() override { return rt_.rom0; }
    bool hasGuestFunction(uint32_t address) override { return rt_.hasGuestFunction(address); }
    EeKernel* eeKernel() override { return rt_.eeKernel(); }
    const R5900Context& mainContext() override { return rt_.mainContext; }
    // No host sound player exists yet: the sample is not kept.
    void registerSoundSample(const uint8_t*, uint32_t, uint32_t) override {}

private:
    PS2Runtime& rt_;
};

} // namespace

void PS2Runtime::StorageHostDeleter::operator()(ps2_storage::StorageHost* host) const {
    delete host;
}

void PS2Runtime::attachStorageHost() {
    storageHost.reset(new RuntimeStorageHost(*this));
    ps2_storage::bindStorageStubs();
}

} // namespace nxr

ps2_storage::StorageHost* ps2_storage::storageHostOf(nxr::PS2Runtime* runtime) {
    return runtime ? runtime->storageHost.get() : nullptr;
}
