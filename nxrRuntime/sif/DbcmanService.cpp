/*
 * Answers the calls addressed to kDbcmanSid: a version query gets a fixed version word four times,
 * and other call numbers are accepted and logged up to a cap. The counters are shared between
 * calls under mutex_, which is not held while the host is called to write a reply or log a line.
 */
#include <cstdio>

#include "nxrRuntime/sif/IopHleServices.h"

namespace nxr::iop::detail {

// Also renews the logging: the next version query is logged again, and unknown calls get their
// full allowance back.
void DbcmanService::resetService() {
    std::lock_guard<std::mutex> lock(mutex_);
    unknownRpcLogs_ = 0;
    versionQueries_ = 0;
    failedVersionReplies_ = 0;
}

IopRpcReply DbcmanService::handleRpc(const IopRpcRequest& request) {
    if (request.sid != kDbcmanSid) {
        return IopRpcReply{};
    }
    IopRpcReply reply;
    reply.handled = true;
    reply.replyAddress = request.receiveAddress;
    // Without a receive buffer the call still counts as handled, but it is neither counted nor
    // logged, whatever its number.
    if (request.receiveAddress == 0 || request.receiveSize == 0) {
        return reply;
    }
    if (request.rpcNumber == kDbcmanVersionQuery) {
        const uint32_t words[4] = {kDbcmanVersion, kDbcmanVersion, kDbcmanVersion, kDbcmanVersion};
        const bool written = writeReplyWords(host_, request.receive(), words);
        bool first;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Testing and raising the count under one lock lets a single caller see 0, so the line
            // is logged once until the next reset.
            first = versionQueries_++ == 0;
            failedVersionReplies_ += written ? 0 : 1;
        }
        if (first) {
            host_.hostLog(kIopLogInfo, "[DBCMAN:HLE] check-version reply=0x310");
        }
        return reply;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count stops at the cap, so it tells how many lines were logged and not how many
        // unknown calls came.
        if (unknownRpcLogs_ >= kServiceLogCap) {
            return reply;
        }
        ++unknownRpcLogs_;
    }
    char line[160];
    std::snprintf(line, sizeof line,
                  "[DBCMAN:stub] sid=0x%x rpc=0x%x send=0x%x sendSize=0x%x recv=0x%x recvSize=0x%x",
                  request.sid, request.rpcNumber, request.sendAddress, request.sendSize,
                  request.receiveAddress, request.receiveSize);
    host_.hostLog(kIopLogInfo, line);
    return reply;
}

void DbcmanService::appendServiceCounters(std::vector<IopServiceCounter>& counters) const {
    std::lock_guard<std::mutex> lock(mutex_);
    counters.push_back({"reported_version", kDbcmanVersion, 1});
    counters.push_back({"version_queries", versionQueries_, 0});
    counters.push_back({"failed_version_replies", failedVersionReplies_, 0});
    counters.push_back({"unknown_rpc_logs", unknownRpcLogs_, 0});
}

} // namespace nxr::iop::detail
