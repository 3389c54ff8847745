// Module loading and the IOP's RPC servers. No IRX loader is bound yet: every file load fails (the
// facade then stands in for well-known modules) and no server answers.

#include "nxrRuntime/iop/IopEmulator.h"

namespace nxr::iop::detail {

IopModuleLoadResult IopEmulator::loadModule(std::string_view, const void*, int32_t) {
    return IopModuleLoadResult{true, -1, -1};
}

IopModuleLoadResult IopEmulator::loadModuleBuffer(uint32_t, const void*, int32_t) {
    return IopModuleLoadResult{true, -1, -1};
}

bool IopEmulator::unloadModule(int32_t, int32_t*) {
    return false;
}

IopRpcReply IopEmulator::callRpc(const IopRpcRequest&) {
    return IopRpcReply{};
}

bool IopEmulator::hasRpcServer(uint32_t) const {
    return false;
}

void IopEmulator::notifySifTransfer(const SifTransferNotice&) {}

int32_t IopEmulator::loadedModuleCount() const {
    return 0;
}

int32_t IopEmulator::rpcServerCount() const {
    return 0;
}

} // namespace nxr::iop::detail
