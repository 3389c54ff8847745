#pragma once

// The IOP side of SIF: the command library "sifcmd" with the registry of the RPC servers that
// modules register, and the DMA library "sifman". An RPC that the EE routes to the emulated IOP is
// served by running the registered server function as a nested guest call, with the send data
// copied into its buffer first and its reply copied into the EE receive buffer after. Commands and
// DMA that modules send towards the EE are carried out at once through the IopHost.
//
// No request queue exists on this side: a server thread that enters sceSifRpcLoop sleeps, and is
// remembered only so that the RPC run-ahead can let more urgent threads run first.

#include <cstdint>
#include <set>
#include <unordered_map>

#include "nxrRuntime/iop/IopRpc.h"

namespace nxr::iop {
class IopHost;
class IopMemory;
struct IopCpuState;
} // namespace nxr::iop

namespace nxr::iop::detail {

class IopKernel;
class IopGuestExecutor;

struct IopRpcServer {
    uint32_t sid = 0;
    uint32_t serverData = 0; // the module's SifRpcServerData
    uint32_t function = 0;
    uint32_t gp = 0;
    uint32_t buffer = 0; // receives the send data
    uint32_t cfunction = 0;
    uint32_t cbuffer = 0;
    uint32_t queue = 0; // the module's SifRpcDataQueue
};

class IopSif {
public:
    IopSif(IopHost& host, IopMemory& memory, IopKernel& kernel)
        : host_(&host), memory_(&memory), kernel_(&kernel) {}

    // Forgets the servers; the transfer ids start again; queue entries stay.
    void reset();
    bool dispatchSifcmdImport(uint16_t index, IopCpuState& cpu);
    bool dispatchSifmanImport(uint16_t index, IopCpuState& cpu);

    IopRpcReply callRpc(const IopRpcRequest& request, IopGuestExecutor& executor);
    bool hasServer(uint32_t sid) const;
    int32_t serverCount() const { return int32_t(servers_.size()); }
    const IopRpcServer* findServer(uint32_t sid) const;
    // Drops the servers whose function lies in [address, address + size): an unloaded module's.
    void removeServersInRange(uint32_t address, uint32_t size);
    bool initialised() const { return initialised_; }

private:
    uint32_t takeTransferId();
    uint32_t sendCommand(IopCpuState& cpu);
    uint32_t setDma(uint32_t list, uint32_t count);

    std::unordered_map<uint32_t, int32_t> rpcQueues_; // queue address -> serving thread
    IopHost* host_;
    IopMemory* memory_;
    IopKernel* kernel_;
    std::unordered_map<uint32_t, IopRpcServer> servers_;
    uint32_t nextTransferId_ = 1;
    bool initialised_ = false;
    std::set<uint32_t> reportedCommandHandlers_;
};

} // namespace nxr::iop::detail
