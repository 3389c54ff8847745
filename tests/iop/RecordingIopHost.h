/*
 * Serves as a base for test hosts: it overrides the host interface with answers that report
 * failure or do nothing, so a derived host replaces just the calls its tests need. Log messages
 * are the one thing it keeps, in arrival order, for tests to search or count.
 */
#pragma once

// An IopHost whose pure slots answer failure and whose log keeps every line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/iop/IopHost.h"

namespace nxr::test {

struct RecordingIopHost : iop::IopHost {
    std::vector<std::string> lines;

    bool readEeMemory(uint32_t, void*, uint64_t) override { return false; }
    bool writeEeMemory(uint32_t, const void*, uint64_t) override { return false; }
    bool zeroEeMemory(uint32_t, uint64_t) override { return false; }
    bool translateEeAddress(uint32_t, uint32_t&) override { return false; }
    uint32_t allocateSifBuffer(uint32_t) override { return 0; }
    uint32_t allocateEeHeap(uint32_t, uint32_t) override { return 0; }
    void freeEeHeap(uint32_t) override {}
    void forwardSoundRpc(uint32_t, uint32_t, iop::EeRange, iop::EeRange) override {}
    std::string hostDirectory(int32_t) override { return {}; }
    std::string resolveHostPath(std::string_view) override { return {}; }
    uint64_t openHostFile(std::string_view) override { return 0; }
    bool hostFileSize(uint64_t, uint64_t&) override { return false; }
    bool readHostFile(uint64_t, uint64_t, void*, uint64_t, uint64_t&) override { return false; }
    void closeHostFile(uint64_t) override {}
    int32_t callMemoryCardFunction(const iop::MemoryCardCall&) override { return -1; }
    bool isEeFunctionAddress(uint32_t) override { return false; }
    // Returns false without writing through the result pointer, so a caller must not read a result
    // from it.
    bool unsupportedHostRequest(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                int32_t*) override {
        return false;
    }
    // Copies the text, since a string_view may not outlive the call; the integer argument is
    // dropped.
    void hostLog(int32_t, std::string_view message) override { lines.emplace_back(message); }

    // rfind with position 0 can match only at the start of the line, and each match adds 1. An
    // empty prefix therefore counts every line.
    int count(std::string_view prefix) const {
        int n = 0;
        for (const std::string& line : lines) {
            n += line.rfind(prefix, 0) == 0;
        }
        return n;
    }
};

} // namespace nxr::test
