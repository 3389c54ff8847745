#pragma once

// The three high-level services: the memory-card server, the dbcman stub server and the sound
// library server.

#include <mutex>

#include "nxrRuntime/sif/IopService.h"

namespace nxr::iop::detail {

inline constexpr uint32_t kMcservSid = 0x80000400;
inline constexpr uint32_t kXmcservSid = 0x80000480;
inline constexpr uint32_t kDbcmanSid = 0x80001300;
inline constexpr uint32_t kLibSdSid = 0x80000701;
inline constexpr uint32_t kDbcmanVersionQuery = 0x80001363;
inline constexpr uint32_t kDbcmanVersion = 0x310;
inline constexpr uint32_t kServiceLogCap = 32;

// Answers the memory-card server's functions through the storage layer's card functions. Every
// outcome reaches the guest as the words written into the receive buffer.
class McservService final : public IopService {
public:
    explicit McservService(IopHost& host) : host_(host) {}
    std::string_view serviceName() const override { return "MCSERV"; }
    std::span<const uint32_t> serviceIds() const override { return ids_; }
    std::span<const std::string_view> moduleNames() const override { return names_; }
    void resetService() override;
    IopRpcReply handleRpc(const IopRpcRequest& request) override;
    void appendServiceCounters(std::vector<IopServiceCounter>& counters) const override;

private:
    int32_t serve(const IopRpcRequest& request, bool& threeWordInit);
    int32_t callCard(uint32_t function, int32_t a0, int32_t a1 = 0, int32_t a2 = 0, int32_t a3 = 0,
                     int32_t t0 = 0);

    IopHost& host_;
    mutable std::mutex mutex_;
    uint32_t unknownRpcLogs_ = 0;
    static constexpr uint32_t ids_[2] = {kMcservSid, kXmcservSid};
    static constexpr std::string_view names_[2] = {"mcserv", "xmcserv"};
};

// Answers the version query and logs every other call.
class DbcmanService final : public IopService {
public:
    explicit DbcmanService(IopHost& host) : host_(host) {}
    std::string_view serviceName() const override { return "dbcman"; }
    std::span<const uint32_t> serviceIds() const override { return ids_; }
    std::span<const std::string_view> moduleNames() const override { return names_; }
    void resetService() override;
    IopRpcReply handleRpc(const IopRpcRequest& request) override;
    void appendServiceCounters(std::vector<IopServiceCounter>& counters) const override;

private:
    IopHost& host_;
    mutable std::mutex mutex_;
    uint32_t unknownRpcLogs_ = 0;
    uint64_t versionQueries_ = 0;
    uint64_t failedVersionReplies_ = 0;
    static constexpr uint32_t ids_[1] = {kDbcmanSid};
    static constexpr std::string_view names_[3] = {"dbcman", "dbcm", "dbcmserv"};
};

// Hands the sound library's calls to the host sample player.
class LibSdService final : public IopService {
public:
    explicit LibSdService(IopHost& host) : host_(host) {}
    std::string_view serviceName() const override { return "libsd"; }
    std::span<const uint32_t> serviceIds() const override { return ids_; }
    std::span<const std::string_view> moduleNames() const override { return names_; }
    void resetService() override {}
    IopRpcReply handleRpc(const IopRpcRequest& request) override;

private:
    IopHost& host_;
    static constexpr uint32_t ids_[1] = {kLibSdSid};
    static constexpr std::string_view names_[1] = {"libsd"};
};

} // namespace nxr::iop::detail
