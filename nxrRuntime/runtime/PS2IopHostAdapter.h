#pragma once

// The runtime's IopHost: how the IOP side reaches EE memory, the guest heap, host folders and files,
// the memory-card functions and SIF commands to the EE. IopHostCallScope brackets every call guest
// code makes into the IOP side: it serialises them (one thread may nest them) and names the caller's
// RDRAM and context for the length of the call.

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "nxrRuntime/iop/IopHost.h"

namespace nxr {

class PS2Runtime;
struct R5900Context;

class PS2IopHostAdapter final : public iop::IopHost {
public:
    explicit PS2IopHostAdapter(PS2Runtime* runtime);
    ~PS2IopHostAdapter() override;
    PS2IopHostAdapter(const PS2IopHostAdapter&) = delete;
    PS2IopHostAdapter& operator=(const PS2IopHostAdapter&) = delete;

    bool readEeMemory(uint32_t address, void* destination, uint64_t length) override;
    bool writeEeMemory(uint32_t address, const void* source, uint64_t length) override;
    bool zeroEeMemory(uint32_t address, uint64_t length) override;
    bool translateEeAddress(uint32_t address, uint32_t& rdramOffset) override;
    bool readIopMemory(uint32_t address, void* destination, uint64_t length) override;
    bool writeIopMemory(uint32_t address, const void* source, uint64_t length) override;
    bool zeroIopMemory(uint32_t address, uint64_t length) override;
    bool translateIopAddress(uint32_t address, uint32_t& physical) override;
    uint32_t allocateSifBuffer(uint32_t kind) override;
    uint32_t allocateEeHeap(uint32_t size, uint32_t alignment) override;
    void freeEeHeap(uint32_t address) override;
    void forwardSoundRpc(uint32_t sid, uint32_t rpcNumber, iop::EeRange send, iop::EeRange receive) override;
    std::string hostDirectory(int32_t kind) override;
    std::string resolveHostPath(std::string_view guestPath) override;
    uint64_t openHostFile(std::string_view hostPath) override;
    bool hostFileSize(uint64_t handle, uint64_t& size) override;
    bool readHostFile(uint64_t handle, uint64_t offset, void* buffer, uint64_t length,
                      uint64_t& bytesRead) override;
    void closeHostFile(uint64_t handle) override;
    // The disc slots serve the storage area's virtual volume over the EE side's disc map.
    bool readDiscSectors(uint32_t lbn, uint32_t count, void* destination) override;
    bool findDiscEntry(std::string_view relativePath, iop::IopDiscEntry& entry) override;
    void resetDisc() override;
    int32_t callMemoryCardFunction(const iop::MemoryCardCall& call) override;
    bool isEeFunctionAddress(uint32_t address) override;
    bool unsupportedHostRequest(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f,
                                int32_t* result) override;
    bool sendSifCommandToEe(uint32_t command, const void* packet, uint64_t length) override;
    void hostLog(int32_t level, std::string_view message) override;

    // The RDRAM the adapter works on: the innermost scope's, else the runtime's; null when neither.
    uint8_t* rdram() const;
    // The innermost scope's calling context (null for none) and token (0 outside every scope).
    R5900Context* currentContext() const { return currentContext_; }
    uint64_t currentToken() const { return currentToken_; }

private:
    friend class IopHostCallScope;
    struct HostFileEntry {
        std::unique_ptr<std::ifstream> stream;
        uint64_t size = 0;
    };
    // The host bytes of an EE range that is one contiguous block of guest memory.
    uint8_t* resolveEeRange(uint32_t address, uint64_t length) const;

    PS2Runtime* runtime_;
    std::recursive_mutex callMutex_;
    uint8_t* currentRdram_ = nullptr;
    R5900Context* currentContext_ = nullptr;
    uint64_t currentToken_ = 0;
    uint64_t nextToken_ = 1;
    std::mutex fileMutex_;
    std::unordered_map<uint64_t, HostFileEntry> files_;
    uint64_t nextHandle_ = 1;
};

class IopHostCallScope {
public:
    IopHostCallScope(PS2IopHostAdapter& adapter, uint8_t* rdram, R5900Context* caller = nullptr);
    ~IopHostCallScope();
    IopHostCallScope(IopHostCallScope&& other) noexcept;
    IopHostCallScope& operator=(IopHostCallScope&& other) noexcept;
    IopHostCallScope(const IopHostCallScope&) = delete;
    IopHostCallScope& operator=(const IopHostCallScope&) = delete;

    uint64_t token() const { return token_; }

private:
    void restore();

    std::unique_lock<std::recursive_mutex> lock_;
    PS2IopHostAdapter* adapter_ = nullptr;
    uint8_t* savedRdram_ = nullptr;
    R5900Context* savedContext_ = nullptr;
    uint64_t savedToken_ = 0;
    uint64_t token_ = 0;
};

} // namespace nxr
