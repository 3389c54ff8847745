#pragma once

// An IopHost over a small flat EE memory (addresses below its size) that records the memory-card
// calls it is asked for and answers them from a table, and keeps every log line.

#include <cstring>
#include <vector>

#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {

struct MemoryIopHost : RecordingIopHost {
    std::vector<uint8_t> ee = std::vector<uint8_t>(0x10000);
    std::vector<iop::MemoryCardCall> cardCalls;
    std::vector<int32_t> cardResults; // answered in order; 0 once they run out
    std::vector<uint32_t> soundRpcs;

    bool inside(uint32_t address, uint64_t length) const {
        return address != 0 && address <= ee.size() && length <= ee.size() - address;
    }
    bool readEeMemory(uint32_t address, void* destination, uint64_t length) override {
        if (!inside(address, length)) {
            return false;
        }
        std::memcpy(destination, ee.data() + address, length);
        return true;
    }
    bool writeEeMemory(uint32_t address, const void* source, uint64_t length) override {
        if (!inside(address, length)) {
            return false;
        }
        std::memcpy(ee.data() + address, source, length);
        return true;
    }
    bool zeroEeMemory(uint32_t address, uint64_t length) override {
        if (!inside(address, length)) {
            return false;
        }
        std::memset(ee.data() + address, 0, length);
        return true;
    }
    int32_t callMemoryCardFunction(const iop::MemoryCardCall& call) override {
        const size_t index = cardCalls.size();
        cardCalls.push_back(call);
        return index < cardResults.size() ? cardResults[index] : 0;
    }
    void forwardSoundRpc(uint32_t, uint32_t rpcNumber, iop::EeRange, iop::EeRange) override {
        soundRpcs.push_back(rpcNumber);
    }

    uint32_t word(uint32_t address) const {
        uint32_t w;
        std::memcpy(&w, ee.data() + address, 4);
        return w;
    }
    void putWord(uint32_t address, uint32_t w) { std::memcpy(ee.data() + address, &w, 4); }
};

} // namespace nxr::test
