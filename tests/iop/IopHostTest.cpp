// The IopHost interface's own answers: the EE buffer word and the slots with a body in the base.

#include <gtest/gtest.h>

#include "nxrRuntime/iop/IopHost.h"
#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {
namespace {

using BareHost = RecordingIopHost;

TEST(IopHost, EeRangePacksAddressLowAndSizeHigh) {
    // The size has its top bit set, so it would spoil the packed word if it were sign-extended or
    // shifted in 32 bits. 0x80000001 goes to bits 32-63 and 0x00123450 stays in bits 0-31.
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
    // Starts as all ones, so the zero expected after the failed translation shows that the base
    // slot clears its output and does not merely leave it alone.
    uint32_t physical = 0xFFFFFFFF;
    EXPECT_FALSE(h.readIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(h.writeIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(h.zeroIopMemory(0x1000, 1));
    EXPECT_FALSE(h.translateIopAddress(0x1000, physical));
    EXPECT_EQ(physical, 0u);
    EXPECT_FALSE(h.sendSifCommandToEe(0x80000010, &byte, 1));
    uint8_t sector[2048];
    iop::IopDiscEntry entry;
    EXPECT_FALSE(h.readDiscSectors(16, 1, sector));
    EXPECT_FALSE(h.findDiscEntry("DATA", entry));
    h.resetDisc();
}

} // namespace
} // namespace nxr::test
