// The IOP's RPC servers: none answers yet.

#include "nxrRuntime/iop/IopEmulator.h"

namespace nxr::iop::detail {

IopRpcReply IopEmulator::callRpc(const IopRpcRequest&) {
    return IopRpcReply{};
}

bool IopEmulator::hasRpcServer(uint32_t) const {
    return false;
}

void IopEmulator::notifySifTransfer(const SifTransferNotice&) {}

int32_t IopEmulator::rpcServerCount() const {
    return 0;
}

} // namespace nxr::iop::detail
