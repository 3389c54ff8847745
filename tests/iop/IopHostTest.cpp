// The IopHost interface's own answers: the EE buffer word and the slots with a body in the base.

#include <gtest/gtest.h>

#include "nxrRuntime/iop/IopHost.h"

namespace nxr::test {
namespace {

// Only the pure slots, each answering its failure.
struct BareHost : iop::IopHost {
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
    bool unsupportedHostRequest(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                int32_t*) override {
        return false;
    }
    void hostLog(int32_t, std::string_view) override {}
};

TEST(IopHost, EeRangePacksAddressLowAndSizeHigh) {
    constexpr iop::EeRange range = iop::EeRange::of(0x00123450, 0x80000001);
    static_assert(sizeof(iop::EeRange) == 8);
    EXPECT_EQ(range.packed, 0x8000000100123450ull);
    EXPECT_EQ(range.address(), 0x00123450u);
    EXPECT_EQ(range.size(), 0x80000001u);
    EXPECT_EQ(iop::EeRange{}.address(), 0u);
}

TEST(IopHost, BaseSlotsAnswerFailure) {
    BareHost host;
    iop::IopHost& h = host;
    uint8_t byte = 0;
    uint32_t physical = 0xFFFFFFFF;
    EXPECT_FALSE(h.readIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(h.writeIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(h.zeroIopMemory(0x1000, 1));
    EXPECT_FALSE(h.translateIopAddress(0x1000, physical));
    EXPECT_EQ(physical, 0u);
    EXPECT_FALSE(h.sendSifCommandToEe(0x80000010, &byte, 1));
}

} // namespace
} // namespace nxr::test
