/*
 * Forwards calls for its own SID to the host and marks them handled, writing no reply words
 * itself; other SIDs get a default reply.
 */
#include "nxrRuntime/sif/IopHleServices.h"

namespace nxr::iop::detail {

IopRpcReply LibSdService::handleRpc(const IopRpcRequest& request) {
    if (request.sid != kLibSdSid) {
        return IopRpcReply{};
    }
    host_.forwardSoundRpc(request.sid, request.rpcNumber, request.send(), request.receive());
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    return reply;
}

} // namespace nxr::iop::detail
