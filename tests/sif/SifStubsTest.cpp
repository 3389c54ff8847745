// The EE side of the SIF: registers shared with the hardware window, software registers, command
// buffers and handlers with the delivery of IOP commands, DMA lists into IOP memory with their
// checks, notices and DMAC completion, copies back from IOP memory, the IOP heap and the SIF kernel
// calls.

#include <gtest/gtest.h>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/SifRegisterFile.h"
#include "nxrRuntime/sif/EeSifStubs.h"
#include "nxrRuntime/sif/IopCore.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/ScopedGuestFunctionTable.h"

namespace ps2_stubs {
namespace {

using nxr::sif::dispatchSifCommand;

// The table covers guest addresses from 0x104000 up to 0x104100, and the command handler below
// sits at its first address. It is installed only for the test that needs it.
constinit nxr::GuestFunctionTableStorage<0x104000u, 0x104100u> handlerTable;

class SifStubsTest : public test::StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        // The SIF state is not part of this fixture, so registers, buffers and handlers set by one
        // test would otherwise still be there in the next.
        nxr::sif::resetSifState();
    }
    void putElement(uint32_t list, int i, uint32_t source, uint32_t destination, int32_t size) {
        // A DMA element is four words: source in EE memory, destination in IOP memory, size in
        // bytes, and a last word left 0 here.
        const uint32_t words[4] = {source, destination, static_cast<uint32_t>(size), 0};
        putBytes(list + 16 * i, words, 16);
    }
    std::vector<uint8_t> iopBytes(uint32_t address, size_t n) {
        std::vector<uint8_t> bytes(n);
        // EXPECT is needed here because the ASSERT macros work only in functions returning void.
        // After a failed read the test goes on with the zero-filled bytes.
        EXPECT_TRUE(runtime->readIopMemory(address, bytes.data(), n));
        return bytes;
    }
};

TEST_F(SifStubsTest, RegistersStartBootedAndAreOneStoreWithTheHardwareWindow) {
    call(sceSifGetReg, {4});
    EXPECT_EQ(v0u(), nxr::kSifSubFlagAtBoot); // a start-up poll for the init bits ends
    // Register 4 and the hardware address 0x1000F230 must show the same value, since a game may
    // use either way in.
    EXPECT_EQ(runtime->memory.readIORegister(0x1000F230), nxr::kSifSubFlagAtBoot);
    // Setting a register returns its old value, so v0 still shows the boot flags and only the next
    // read gives 5.
    call(sceSifSetReg, {4, 5});
    EXPECT_EQ(v0u(), nxr::kSifSubFlagAtBoot);
    call(sceSifGetReg, {4});
    EXPECT_EQ(v0u(), 5u);
    // The sharing works in the other direction too: a write through the hardware window at
    // 0x1000F200 is read back as register 1.
    runtime->memory.writeIORegister(0x1000F200, 0x1234); // MSCOM
    call(sceSifGetReg, {1});
    EXPECT_EQ(v0u(), 0x1234u);
    call(sceSifGetReg, {7});
    EXPECT_EQ(v0u(), 0u);
    EXPECT_EQ(v0High(), 0u);

    call(sceSifSetSreg, {3, 9});
    EXPECT_EQ(v0u(), 0u);
    call(sceSifGetSreg, {3});
    EXPECT_EQ(v0u(), 9u);
    // Leaving the command system puts both stores back to their start: register 4 goes from 5 to
    // the boot flags and software register 3 from 9 to 0.
    call(sceSifExitCmd, {});
    call(sceSifGetReg, {4});
    EXPECT_EQ(v0u(), nxr::kSifSubFlagAtBoot);
    call(sceSifGetSreg, {3});
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(SifStubsTest, KernelCallsReachTheSifStubs) {
    // The EE kernel also takes negative call numbers, the form used from interrupt handlers, so
    // 121 and -121 must reach the same register store that call 122 reads.
    for (int32_t number : {121, -121}) {
        setArgs({0x80000000, 0x77});
        ASSERT_TRUE(nxr::dispatchSyscall(number, rdram, &ctx, runtime.get()));
        setArgs({0x80000000});
        ASSERT_TRUE(nxr::dispatchSyscall(122, rdram, &ctx, runtime.get()));
        EXPECT_EQ(v0u(), 0x77u);
    }
    // Call 118 asks for the state of a DMA transfer, where a negative answer means that it is
    // finished.
    ASSERT_TRUE(nxr::dispatchSyscall(118, rdram, &ctx, runtime.get()));
    EXPECT_EQ(v0s(), -1);
    ASSERT_TRUE(nxr::dispatchSyscall(120, rdram, &ctx, runtime.get()));
    EXPECT_EQ(v0s(), 0);
}

TEST_F(SifStubsTest, CommandBuffersReturnTheirPreviousValue) {
    call(sceSifSetCmdBuffer, {0x1000});
    EXPECT_EQ(v0u(), 0u);
    call(sceSifSetCmdBuffer, {0x2000});
    EXPECT_EQ(v0u(), 0x1000u);
    // The data table call returns the current command buffer. The system command buffer is a slot
    // of its own, so its first set below returns 0 and not 0x2000.
    call(sceSifGetDataTable, {});
    EXPECT_EQ(v0u(), 0x2000u);
    call(sceSifSetSysCmdBuffer, {0x3000});
    EXPECT_EQ(v0u(), 0u);
}

TEST_F(SifStubsTest, IopCommandsQueueTheirHandlerWithACopyOfThePacket) {
    constexpr uint32_t kHandler = 0x00104000;
    // The scoped table must be in place before the handler is registered, because the handler's
    // address has to fall inside the active table.
    nxr::test::ScopedGuestFunctionTable scoped(handlerTable.table());
    ASSERT_TRUE(
        runtime->registerGuestFunction(kHandler, [](uint8_t*, nxr::R5900Context*, nxr::PS2Runtime*) {}));
    nxr::EeKernel& kernel = *runtime->eeKernel();
    uint8_t packet[112] = {16, 0, 0, 0};
    packet[20] = 0x42;

    EXPECT_FALSE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 16)); // no handler
    call(sceSifAddCmdHandler, {0x80000010, 0, 1});
    EXPECT_FALSE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 16)); // handler 0
    call(sceSifAddCmdHandler, {0x80000010, kHandler, 0x99});
    // A packet must have 16 to 112 bytes, so 15 and 113 are refused. The length has to be checked
    // before anything is copied, as the array here ends at byte 112.
    EXPECT_FALSE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 15));
    EXPECT_FALSE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 113));
    // None of the refusals above may leave an invocation behind, or the guest would see a command
    // that was reported as not delivered.
    EXPECT_EQ(kernel.pendingInvocationCount(), 0u);

    ASSERT_TRUE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 32));
    // Dispatching only queues the handler with the kernel and does not call it, so the count rises
    // to 1 and stays there.
    EXPECT_EQ(kernel.pendingInvocationCount(), 1u);
    call(sceSifRemoveCmdHandler, {0x80000010});
    EXPECT_FALSE(dispatchSifCommand(rdram, runtime.get(), 0x80000010, packet, 32));
}

TEST_F(SifStubsTest, DmaListsCopyIntoIopMemoryAndTakeFreshIds) {
    constexpr uint32_t kList = 0x2000;
    putString(0x3000, "to the iop");
    // 11 bytes are the ten characters of the text and its terminator, which the comparison below
    // drops again.
    putElement(kList, 0, 0x3000, 0x8000, 11);
    putElement(kList, 1, 0x3000, 0x9000, 0); // skipped
    call(sceSifSetDma, {kList, 2});
    const uint32_t first = v0u();
    EXPECT_NE(first, 0u);
    const std::vector<uint8_t> copied = iopBytes(0x8000, 11);
    EXPECT_EQ(std::string(copied.begin(), copied.end() - 1), "to the iop");
    EXPECT_EQ(iopBytes(0x9000, 1)[0], 0);

    // The list starts at the second element, the one of size 0. The call must still return a new
    // id, because 0 is the sign of a refused list.
    call(isceSifSetDma, {kList + 16, 1}); // only a skipped element: still a transfer
    EXPECT_EQ(v0u(), first + 1);
    // The copy is done before sceSifSetDma returns, so the transfer already counts as finished.
    call(sceSifDmaStat, {first});
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifStubsTest, DmaListsWithABadElementAreRefused) {
    constexpr uint32_t kList = 0x2000;
    struct Case {
        uint32_t list;
        uint32_t count;
        uint32_t source;
        uint32_t destination;
        int32_t size;
        bool message;
    } cases[] = {
        {0, 1, 0x3000, 0x8000, 16, false},         {kList, 0, 0x3000, 0x8000, 16, false},
        {kList, 33, 0x3000, 0x8000, 16, false},    {kList, 1, 0x3000, 0x8000, 0x2000001, true},
        {kList, 1, 0x3000, 0x001FFFF8, 16, true},  // past the end of IOP RAM
        {kList, 1, 0x01FFFFF8, 0x8000, 16, true},  // past the end of RDRAM
        {kList, 1, 0x50000000, 0x8000, 16, true},  // no guest memory
        {0x01FFFFF8, 1, 0x3000, 0x8000, 16, true}, // the element itself crosses the end
    };
    for (const Case& c : cases) {
        // The element is written only for the ordinary list address. The other two cases are about
        // the list address itself, null or with its element crossing the end of RDRAM.
        if (c.list == kList) {
            putElement(kList, 0, c.source, c.destination, c.size);
        }
        testing::internal::CaptureStderr();
        call(sceSifSetDma, {c.list, c.count});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v0u(), 0u) << std::hex << c.source << " " << c.destination;
        // A null list, a count of 0 and a count of 33 are refused without a word. A bad element is
        // logged, such as one to 0x001FFFF8, where 16 bytes would end at 0x00200008, eight past
        // the 2 MB of IOP RAM.
        EXPECT_EQ(err.find("[sif] sceSifSetDma refused") != std::string::npos, c.message)
            << std::hex << c.source << " " << c.destination;
    }
}

TEST_F(SifStubsTest, OtherDataComesBackFromIopMemoryWithItsRecord) {
    const uint8_t bytes[5] = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_TRUE(runtime->writeIopMemory(0x6000, bytes, 5));
    constexpr uint32_t kRecord = 0x2000;
    call(sceSifGetOtherData, {kRecord, 0x6000, 0x3000, 5});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(0x3000)), 5), "hello");
    // The record keeps the request: source at +16, destination at +20 and size at +24.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(kRecord + 16)), 0x6000u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(kRecord + 20)), 0x3000u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(kRecord + 24)), 5u);

    struct Case {
        uint32_t source;
        uint32_t destination;
        uint32_t size;
        int32_t result;
    } cases[] = {
        {0x6000, 0x3000, 0, 0},      {0x6000, 0x3000, 0xFFFFFFFF, 0}, {0x6000, 0x3000, 0x2000001, -1},
        {0x001FFFFE, 0x3000, 4, -1}, {0x6000, 0x01FFFFFE, 4, -1},
    };
    // The size is taken as signed, so 0 and 0xFFFFFFFF, which is -1, succeed with nothing to copy.
    // 0x2000001 is one byte over 32 MB, and 0x001FFFFE + 4 ends two bytes past IOP RAM.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        call(sceSifGetOtherData, {kRecord, c.source, c.destination, c.size});
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v0s(), c.result) << std::hex << c.size;
        EXPECT_EQ(err.find("rejected oversized") != std::string::npos, c.size == 0x2000001);
    }
}

TEST_F(SifStubsTest, IopHeapAndTheCallsThatNeedNoWork) {
    call(sceSifAllocIopHeap, {1000});
    const uint32_t block = v0u();
    EXPECT_NE(block, 0u);
    // Blocks start on a 64-byte boundary even when the size asked for, like 1000, is no multiple
    // of 64.
    EXPECT_EQ(block % 64, 0u);
    call(sceSifFreeIopHeap, {block});
    EXPECT_EQ(v0s(), 0);
    // Both pairs of names work on one heap, so a block already freed through sceSifFreeIopHeap is
    // unknown here and the second release fails.
    call(sceSifFreeSysMemory, {block});
    EXPECT_EQ(v0s(), -1);
    // Here the size is the second argument, while sceSifAllocIopHeap takes it as the first.
    call(sceSifAllocSysMemory, {0, 64, 0});
    EXPECT_NE(v0u(), 0u);
    call(sceSifAllocIopHeap, {0x400000}); // more than the IOP has
    EXPECT_EQ(v0u(), 0u);

    // The address calls only hand an argument back, the second for the set call and the first for
    // the get call.
    call(sceSifSetIopAddr, {1, 2});
    EXPECT_EQ(v0u(), 2u);
    call(sceSifGetIopAddr, {7});
    EXPECT_EQ(v0u(), 7u);
    call(sceSifIsAliveIop, {});
    EXPECT_EQ(v0s(), 1);
    runtime->loadIopModule("host0:libsd.irx", nullptr, 0);
    EXPECT_TRUE(runtime->hasIopRpcServer(0x80000701));
    call(sceSifResetIop, {});
    EXPECT_EQ(v0s(), 1);
    EXPECT_FALSE(runtime->hasIopRpcServer(0x80000701)); // the reset unloaded it
}

} // namespace
} // namespace ps2_stubs
