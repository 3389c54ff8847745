#pragma once

// The one object through which the EE side reaches the emulated IOP: module loading and stopping,
// remote procedure calls, SIF transfer notices, IOP memory and heap, resets and the advance of IOP
// time. It prefers the real thing and falls back to the high-level services: a module is loaded
// from its IRX file when it can be, else stood in for; an RPC goes to a server an IRX registered,
// else to the active service that owns the SID. A service is active while a module it stands in
// for is loaded. Game thread only; no lock of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/iop/IopModuleRegistry.h"
#include "nxrRuntime/iop/IopRpc.h"
#include "nxrRuntime/sif/IopService.h"

namespace nxr::iop {

namespace detail {
class IopEmulator;
}

struct IopServiceStatus {
    std::string name;
    std::vector<uint32_t> serviceIds;
    bool active = true;
    std::vector<detail::IopServiceCounter> counters;
};

struct IopStatus {
    uint64_t iopCycles = 0;
    uint64_t instructionsRetired = 0;
    uint32_t loadedModuleCount = 0;
    uint32_t threadCount = 0;
    uint32_t rpcServerCount = 0;
    std::vector<IopServiceStatus> services;
    std::vector<std::string> messages; // the load log, then the last SID-table error
};

inline constexpr uint64_t kEeCyclesPerIopStep = 2048; // the IOP runs at an eighth of the EE clock
inline constexpr size_t kIopLoadLogCap = 32;

class IopCore {
public:
    explicit IopCore(IopHost& host);
    ~IopCore();
    IopCore(IopCore&& other) noexcept;
    IopCore& operator=(IopCore&& other) noexcept;
    IopCore(const IopCore&) = delete;
    IopCore& operator=(const IopCore&) = delete;

    void reset();
    // Adds EE cycles to the carry and runs the IOP for carry / 8 IOP cycles once the carry reaches
    // 2048, keeping carry & 7.
    void advanceEeCycles(uint64_t eeCycles);
    void advance(uint64_t iopCycles);
    uint64_t eeCycleCarry() const { return eeCycleCarry_; }
    uint64_t& eeCycleCarryRef() { return eeCycleCarry_; }
    // The EE's vertical blank edge, for the IOP's vblank handlers.
    void signalVblank(bool start);

    IopRpcReply callRpc(const IopRpcRequest& request);
    bool hasRpcServer(uint32_t sid) const;
    int32_t chooseCallRpcLayout(const SifCallRpcArgs& args) const;

    IopModuleLoadResult loadModule(std::string_view path, const uint8_t* arguments, int32_t argumentLength);
    IopModuleLoadResult loadModuleBuffer(uint32_t eeImageAddress, const uint8_t* arguments,
                                         int32_t argumentLength);
    bool stopModule(int32_t moduleId, int32_t* result);

    void notifySifTransfer(const SifTransferNotice& notice);

    bool readIopMemory(uint32_t address, void* destination, uint64_t length);
    bool writeIopMemory(uint32_t address, const void* source, uint64_t length);
    bool zeroIopMemory(uint32_t address, uint64_t length);
    static bool isValidIopRange(uint32_t address, uint64_t length);
    uint32_t allocIopHeap(uint32_t size, uint32_t alignment);
    bool freeIopHeap(uint32_t address);

    IopStatus statusSnapshot() const;

    detail::IopEmulator& emulator();
    IopModuleRegistry& registry();

    struct State;

private:
    uint64_t eeCycleCarry_ = 0;
    std::unique_ptr<State> state_;
};

} // namespace nxr::iop
