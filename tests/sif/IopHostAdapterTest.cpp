// The runtime's IopHost: EE ranges that must be one block of guest memory, address translation,
// the SIF buffer rings, host files, the memory-card call, log lines, and the call scope; and the
// runtime's IOP wrappers: the clock conversion and the guards without a facade.

#include <gtest/gtest.h>

#include <fstream>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/runtime/PS2IopHostAdapter.h"
#include "nxrRuntime/sif/EeMemoryClamped.h"
#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/SifBufferRings.h"
#include "nxrRuntime/storage/McSnapshot.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

// The adapter is the runtime's own, so what a test puts into guest memory with putWord or at is
// what the adapter reads, and the other way round.
class IopHostAdapterTest : public ps2_stubs::test::StubTest {
protected:
    PS2IopHostAdapter& adapter() { return *runtime->iopHostAdapter; }
};

TEST_F(IopHostAdapterTest, EeRangesMustBeOneBlockOfGuestMemory) {
    putWord(0x1000, 0xA1B2C3D4);
    uint32_t word = 0;
    EXPECT_TRUE(adapter().readEeMemory(0x1000, &word, 4));
    EXPECT_EQ(word, 0xA1B2C3D4u);
    EXPECT_TRUE(adapter().readEeMemory(0x20001000, &word, 0)); // length 0 at a mapped address
    uint8_t two[2];
    EXPECT_FALSE(adapter().readEeMemory(0x01FFFFFF, two, 2)); // wraps to RDRAM 0
    EXPECT_FALSE(adapter().readEeMemory(0x70003FFF, two, 2)); // leaves the scratchpad
    // A null host pointer is refused when there are bytes to copy, even though the guest range is
    // good.
    EXPECT_FALSE(adapter().readEeMemory(0x1000, nullptr, 4));
    // The range runs past the top of the 32-bit address space. Its end must not be allowed to wrap
    // round to a low address and pass.
    EXPECT_FALSE(adapter().writeEeMemory(0xFFFFFFFF, two, 2));
    // The scratchpad is accepted as a block of its own: 0x70000010 is its offset 0x10, so the
    // second byte lands at 0x11.
    EXPECT_TRUE(adapter().writeEeMemory(0x70000010, "\x05\x06", 2));
    EXPECT_EQ(scratchpad[0x11], 6);
    // 0x80001000 is another view of 0x1000, so this clears the word stored at the top of the test.
    EXPECT_TRUE(adapter().zeroEeMemory(0x80001000, 4));
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(0x1000)), 0u);
}

TEST_F(IopHostAdapterTest, OnlyRdramWindowsTranslate) {
    // RDRAM repeats every 32 MiB within its windows, so 0x22000010 becomes offset 0x10. The
    // scratchpad at 0x70000100 is refused here although reads and writes accept it, because it has
    // no RDRAM offset.
    struct Case {
        uint32_t address;
        bool ok;
        uint32_t offset;
    } cases[] = {
        {0xA0100000, true, 0x100000}, {0x22000010, true, 0x10}, {0x00001234, true, 0x1234},
        {0x70000100, false, 0},       {0xF0000100, false, 0},   {0x50000000, false, 0},
        {0xC0000000, false, 0},
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a refused address must really set the offset to 0.
        uint32_t offset = 99;
        EXPECT_EQ(adapter().translateEeAddress(c.address, offset), c.ok) << std::hex << c.address;
        EXPECT_EQ(offset, c.offset) << std::hex << c.address;
    }
    uint32_t physical = 1;
    EXPECT_TRUE(adapter().translateIopAddress(0x80001000, physical));
    EXPECT_EQ(physical, 0x1000u);
    // The IOP has 2 MiB of RAM, so this is the first address past its end.
    EXPECT_FALSE(adapter().translateIopAddress(0x00200000, physical));
    EXPECT_EQ(physical, 0u);
}

TEST_F(IopHostAdapterTest, SifBufferRingsReuseTheirOldestBlockZeroed) {
    // The rings keep their position outside the fixture, so they are put back to the start before
    // fixed addresses can be expected.
    sif::resetSifRings();
    // Requests of 7 and of 1 come from separate rings, so this call does not shift the blocks
    // handed out below.
    EXPECT_EQ(adapter().allocateSifBuffer(7), 0x1F10000u);
    EXPECT_EQ(adapter().allocateSifBuffer(1), 0x1F00000u);
    putWord(0x1F00000, 0xFFFFFFFF);
    // Together with the first block this makes 1024, the whole ring. The next request comes round
    // to the first block again, which nobody has to free, so a caller may hold a block only for
    // that many further requests.
    for (int i = 1; i < 1024; ++i) {
        adapter().allocateSifBuffer(1);
    }
    EXPECT_EQ(adapter().allocateSifBuffer(1), 0x1F00000u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(0x1F00000)), 0u);
}

TEST_F(IopHostAdapterTest, HostFilesAreReadByHandle) {
    test::TempFolder folder;
    const std::string path = (folder.path() / "module.irx").string();
    // The stream is a temporary that closes at the end of this statement, so the ten bytes are on
    // disk before the file is opened below.
    std::ofstream(path, std::ios::binary) << "0123456789";
    EXPECT_EQ(adapter().openHostFile(""), 0u);
    EXPECT_EQ(adapter().openHostFile((folder.path() / "none").string()), 0u);
    EXPECT_EQ(adapter().openHostFile(folder.path().string()), 0u); // a folder
    const uint64_t a = adapter().openHostFile(path);
    const uint64_t b = adapter().openHostFile(path);
    ASSERT_NE(a, 0u);
    // Opening the same path twice gives two handles, so closing one must not be taken as closing
    // the other.
    EXPECT_NE(a, b);
    uint64_t size = 0;
    EXPECT_TRUE(adapter().hostFileSize(b, size));
    EXPECT_EQ(size, 10u);

    char buffer[8] = {};
    uint64_t read = 99;
    // Six of the ten bytes lie before the offset, so a request for 8 succeeds with 4. A short
    // count is not a failure, and a read past the end succeeds with 0.
    EXPECT_TRUE(adapter().readHostFile(a, 6, buffer, 8, read));
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_TRUE(adapter().readHostFile(a, 100, buffer, 8, read)); // past the end
    EXPECT_EQ(read, 0u);
    // This offset does not fit a signed 64-bit file position, so it fails outright instead of
    // counting as past the end.
    EXPECT_FALSE(adapter().readHostFile(a, 0x8000000000000000ull, buffer, 8, read));
    EXPECT_FALSE(adapter().readHostFile(a, 0, nullptr, 8, read));
    // A handle may be closed twice. Once closed, it is refused for size and reads, and the size
    // comes back as 0.
    adapter().closeHostFile(a);
    adapter().closeHostFile(a);
    EXPECT_FALSE(adapter().hostFileSize(a, size));
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(adapter().readHostFile(a, 0, buffer, 1, read));
}

TEST_F(IopHostAdapterTest, MemoryCardCallsAnswerTheRecordedResult) {
    EXPECT_EQ(adapter().callMemoryCardFunction({15, {}}), -1);
    // Function 0 goes through to the storage side, whose recorded state then holds both the answer
    // and the function number as its command. Function 15 above is answered with -1.
    const int32_t result = adapter().callMemoryCardFunction({0, {}});
    EXPECT_EQ(result, ps2_storage::snapshotMemoryCardState().result);
    EXPECT_EQ(ps2_storage::snapshotMemoryCardState().command, 0);
}

TEST_F(IopHostAdapterTest, LogLinesCarryTheLevelsPrefix) {
    testing::internal::CaptureStderr();
    // Level 0 is neither warning nor error and gets the bare prefix. The whole captured text is
    // compared, so one newline per line is checked as well.
    adapter().hostLog(0, "zero");
    adapter().hostLog(iop::kIopLogWarning, "two");
    adapter().hostLog(iop::kIopLogError, "three");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[nxrIOP] zero\n[nxrIOP:warning] two\n[nxrIOP:error] three\n");
    // Set to a nonzero value to show that a refused request still clears the result.
    int32_t out = 5;
    EXPECT_FALSE(adapter().unsupportedHostRequest(1, 2, 3, 4, 5, 6, &out));
    EXPECT_EQ(out, 0);
}

TEST_F(IopHostAdapterTest, ScopesNestAndRestoreTheCallersRdramContextAndToken) {
    // Stands in for another RDRAM base. Only its address is compared, so 16 bytes are enough.
    uint8_t other[16] = {};
    R5900Context caller;
    EXPECT_EQ(adapter().rdram(), rdram);
    EXPECT_EQ(adapter().currentToken(), 0u);
    {
        IopHostCallScope outer(adapter(), other, &caller);
        EXPECT_EQ(adapter().rdram(), other);
        EXPECT_EQ(adapter().currentContext(), &caller);
        const uint64_t token = adapter().currentToken();
        EXPECT_NE(token, 0u);
        {
            // No context is given, so the inner scope has none; it does not inherit the caller's.
            // It also gets a token of its own, and leaving the block brings back all three of the
            // outer values.
            IopHostCallScope inner(adapter(), rdram);
            EXPECT_EQ(adapter().rdram(), rdram);
            EXPECT_EQ(adapter().currentContext(), nullptr);
            EXPECT_NE(adapter().currentToken(), token);
        }
        EXPECT_EQ(adapter().rdram(), other);
        EXPECT_EQ(adapter().currentToken(), token);
        // The moved scope takes over the duty to restore. It is destroyed before outer, as the
        // later local, so the emptied outer must then leave the adapter alone; otherwise the
        // values after the block would be wrong.
        IopHostCallScope moved(std::move(outer));
        EXPECT_EQ(adapter().rdram(), other);
    }
    EXPECT_EQ(adapter().rdram(), rdram);
    EXPECT_EQ(adapter().currentContext(), nullptr);
    EXPECT_EQ(adapter().currentToken(), 0u);
}

TEST_F(IopHostAdapterTest, ClampedCopiesMoveEveryByteOrRefuseLargeCounts) {
    *at(0x1FFFFFF) = 'x';
    *at(0) = 'y';
    // The same kind of range that readEeMemory refuses is followed here byte by byte: the last
    // byte of RDRAM comes first, then the one at address 0.
    EXPECT_TRUE(sif::copyEeMemoryClamped(rdram, 0x70000000, 0x01FFFFFF, 2)); // wraps the 32 MiB
    EXPECT_EQ(scratchpad[0], 'x');
    EXPECT_EQ(scratchpad[1], 'y');
    EXPECT_FALSE(sif::copyEeMemoryClamped(rdram, 0x70003FFF, 0x1000, 2)); // runs off the scratchpad
    // 2 MiB from 0x100000 ends at 0x300000, well clear of the target at 0x800000. Checking the
    // last target byte shows that a large copy is not cut short.
    std::vector<uint8_t> big(0x200000, 0x5A);
    std::memcpy(at(0x100000), big.data(), big.size());
    EXPECT_TRUE(sif::copyEeMemoryClamped(rdram, 0x800000, 0x100000, 0x200000)); // copied whole
    EXPECT_EQ(*at(0x800000 + 0x1FFFFF), 0x5A);
    testing::internal::CaptureStderr();
    // One byte over the cap is refused as a whole, with a message, and not shortened to the cap.
    EXPECT_FALSE(sif::copyEeMemoryClamped(rdram, 0x800000, 0x100000, sif::kEeClampedCopyCap + 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("refusing copy"), std::string::npos);
    EXPECT_FALSE(sif::zeroEeMemoryClamped(rdram, 0x40000000, 4)); // no guest memory there
}

TEST_F(IopHostAdapterTest, EeCyclesAdvanceTheIopAtAnEighthWithoutLoss) {
    iop::IopCore& core = *runtime->iopCore;
    // The IOP may already have run, so the later checks are relative to this count.
    const uint64_t start = core.emulator().cycles();
    runtime->advanceIop(2047);
    EXPECT_EQ(core.emulator().cycles(), start);
    runtime->advanceIop(1);
    EXPECT_EQ(core.emulator().cycles(), start + 256);
    // 2053 is 256 eighths and 5 left over. The 2043 that follow make 2048 with that carry, another
    // 256, so the total is 768 for 6144 EE cycles.
    runtime->advanceIop(2053);
    EXPECT_EQ(core.eeCycleCarry(), 5u);
    runtime->advanceIop(2043);
    EXPECT_EQ(core.emulator().cycles(), start + 768);
    EXPECT_EQ(core.eeCycleCarry(), 0u);
}

TEST_F(IopHostAdapterTest, WithoutAFacadeTheMemoryWrappersAnswerFalse) {
    // Destroys the facade while the runtime and the adapter live on. Each wrapper has to test for
    // it before use, and the allocation reports failure as address 0.
    runtime->iopCore.reset();
    uint8_t byte = 0;
    EXPECT_FALSE(runtime->readIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(runtime->writeIopMemory(0x1000, &byte, 1));
    EXPECT_FALSE(runtime->zeroIopMemory(0x1000, 1));
    EXPECT_FALSE(runtime->isValidIopRange(0x1000, 1));
    EXPECT_FALSE(runtime->freeIopHeap(0x1000));
    EXPECT_EQ(runtime->allocIopHeap(16, 16), 0u);
    EXPECT_FALSE(adapter().readIopMemory(0x1000, &byte, 1));
}

} // namespace
} // namespace nxr
