// The SDK stubs' binding to the runtime: the stubs reach the runtime only through this host.

#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/stubs/StubHost.h"

namespace nxr {

namespace {

// Forwards to the runtime, except for the display parameters, which it holds itself. The runtime
// owns it and is held by reference.
class RuntimeStubHost final : public ps2_stubs::StubHost {
public:
    explicit RuntimeStubHost(PS2Runtime& runtime) : rt_(runtime) {}

    PS2Memory& memory() override { return rt_.memory; }
    GuestHeap& heap() override { return rt_.heap; }
    void requestStop() override { rt_.requestStop(); }
    bool registerGuestFunction(uint32_t address, GuestFunction function) override {
        return rt_.registerGuestFunction(address, function);
    }
    bool syncCoreSubsystems() override { return rt_.syncCoreSubsystems(); }
    uint32_t readGsDownload(uint8_t* dst, uint32_t bytes) override { return rt_.gs.readDownload(dst, bytes); }
    void writeGsRegister(uint8_t reg, uint64_t value) override { rt_.gs.writeRegister(reg, value); }
    bool clearGsFrame(int context, uint32_t rgba) override { return rt_.gs.clearFrame(context, rgba); }
    // Returned by reference, so the stubs change the stored parameters in place and later calls
    // see the changes.
    ps2_stubs::GsDisplayParams& gsDisplayParams() override { return gsDisplay_; }

private:
    PS2Runtime& rt_;
    // Lives as long as this host: another attachStubHost call starts with fresh parameters.
    ps2_stubs::GsDisplayParams gsDisplay_;
};

} // namespace

void PS2Runtime::StubHostDeleter::operator()(ps2_stubs::StubHost* host) const {
    delete host;
}

void PS2Runtime::attachStubHost() {
    stubHost.reset(new RuntimeStubHost(*this));
}

} // namespace nxr

// Null for a null runtime and also before attachStubHost has run, so callers have to allow for
// both.
ps2_stubs::StubHost* ps2_stubs::stubHostOf(nxr::PS2Runtime* runtime) {
    return runtime ? runtime->stubHost.get() : nullptr;
}
