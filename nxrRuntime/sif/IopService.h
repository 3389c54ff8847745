#pragma once

// A high-level IOP service: host code that answers the remote procedure calls of one or more server
// ids in place of an IOP module the game would load. The IopCore facade owns the services and
// counts one active while a module it stands in for is loaded.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/iop/IopRpc.h"

namespace nxr::iop {

// One candidate placement of sceSifCallRpc's remaining arguments.
struct SifCallRpcLayout {
    uint32_t sendSize = 0;
    uint32_t receiveAddress = 0;
    uint32_t receiveSize = 0;
    uint32_t endFunction = 0;
    uint32_t endParam = 0;
    bool valid = false;
};

struct SifCallRpcArgs {
    uint32_t sid = 0;
    uint32_t rpcNumber = 0;
    SifCallRpcLayout registerLayout;
    SifCallRpcLayout stackLayout;
};

} // namespace nxr::iop

namespace nxr::iop::detail {

struct IopServiceCounter {
    std::string name;
    uint64_t value = 0;
    uint64_t flag = 0;
};

class IopService {
public:
    virtual ~IopService() = default;
    virtual std::string_view serviceName() const = 0;
    virtual std::span<const uint32_t> serviceIds() const = 0;
    virtual std::span<const std::string_view> moduleNames() const { return {}; }
    virtual void resetService() = 0;
    // 0 no opinion, 1 register layout, 2 stack layout.
    virtual int32_t chooseCallRpcLayout(const SifCallRpcArgs&) { return 0; }
    virtual IopRpcReply handleRpc(const IopRpcRequest& request) = 0;
    virtual void onSifTransfer(const SifTransferNotice&) {}
    virtual void appendServiceCounters(std::vector<IopServiceCounter>&) const {}
};

// Writes min(words, receive size / 4) words at the receive address; false when none could be written.
bool writeReplyWords(IopHost& host, EeRange receive, std::span<const uint32_t> words);

} // namespace nxr::iop::detail
