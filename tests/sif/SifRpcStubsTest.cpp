// Remote procedure calls from the EE side: the argument layouts, binding to IOP-side servers,
// unserved calls, calls the high-level services answer, EE-side servers and queues, module loads
// and stops, and commands sent to the IOP.

#include <gtest/gtest.h>

#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/SifBufferRings.h"
#include "nxrRuntime/sif/SifRpcStubs.h"
#include "tests/stubs/StubTestSupport.h"

namespace ps2_stubs {
namespace {

using namespace ps2_syscalls;

// Words of a client record read in these tests: +20 the server's buffer, +24 its callback buffer,
// +28 the end function and +36 the server record, which is 0 while nobody serves the SID.
constexpr uint32_t kClient = 0x20000;
constexpr uint32_t kClient2 = 0x20100;
constexpr uint32_t kSend = 0x30000;
constexpr uint32_t kReceive = 0x40000;
constexpr uint32_t kUnservedSid = 0x12345;

class SifRpcTest : public test::StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        call(SifInitRpc, {});
    }
    uint32_t word(uint32_t address) { return *reinterpret_cast<uint32_t*>(at(address)); }
    // sceSifCallRpc with the register layout.
    void rpcCall(uint32_t client, uint32_t number, uint32_t mode, uint32_t send, uint32_t sendSize,
                 uint32_t receive, uint32_t receiveSize, uint32_t end = 0, uint32_t endParam = 0) {
        // The eight other arguments fill a0 to a3 and t0 to t3, so the end parameter is the ninth
        // and goes to the first stack slot.
        putWord(kStackTop, endParam);
        call(sceSifCallRpc, {client, number, mode, send, sendSize, receive, receiveSize, end});
    }
};

TEST_F(SifRpcTest, TheStackLayoutIsTakenOnlyWhenTheRegistersCannotBeOne) {
    call(SifBindRpc, {kClient, kUnservedSid, 0});
    struct Case {
        uint32_t t1;        // register receive address
        uint32_t t3;        // register end function
        uint32_t stackEnd;  // stack end function
        uint32_t chosenEnd; // the client's end function after the call
    } cases[] = {
        {0x2000, 0, 0x100000, 0x100000},                // registers implausible: the stack
        {0x2000, 0x00120000, 0, 0x00120000},            // their end is a pointer, the stack's is not
        {kReceive, 0x00120000, 0x00130000, 0x00120000}, // both valid: the registers
    };
    for (const Case& c : cases) {
        // From sp + 16 the stack layout holds send size, receive address, receive size, end
        // function and end parameter. Both sizes are 0 in both layouts, so no data moves and only
        // the choice of layout is tested.
        const uint32_t stackWords[5] = {0, kReceive, 0, c.stackEnd, 0};
        putBytes(kStackTop + 16, stackWords, sizeof stackWords);
        putWord(kStackTop, 0);
        call(sceSifCallRpc, {kClient, 1, 0, 0, 0, c.t1, 0, c.t3});
        EXPECT_EQ(v0s(), 0);
        // The end function kept in the client shows which layout was read. In the second case the
        // receive address 0x2000 is as implausible as in the first, but the end function in t3 now
        // tips the choice to the registers.
        EXPECT_EQ(word(kClient + 28), c.chosenEnd) << std::hex << c.t1 << " " << c.t3;
    }
}

TEST_F(SifRpcTest, UnservedCallsCopyTheSendDataOrZerosAndAreCounted) {
    call(SifBindRpc, {kClient, kUnservedSid, 0});
    EXPECT_EQ(word(kClient + 36), 0u); // unbound: nobody serves the SID
    EXPECT_EQ(word(kClient + 8), 0xFFFFFFFFu);
    putString(kSend, "sendbyte");
    std::memset(at(kReceive), 0xCC, 16);
    // The counter is not reset for each test, so only its difference is compared.
    const uint64_t before = nxr::sif::unservedRpcCalls();
    testing::internal::CaptureStderr();
    rpcCall(kClient, 5, 0, kSend, 8, kReceive, 16);
    rpcCall(kClient, 5, 0, kSend, 8, kReceive, 16);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v0(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kReceive)), 8), "sendbyte");
    // The copy stops at the smaller of the two sizes: 8 bytes sent into a 16-byte buffer leave
    // byte 8 with its 0xCC fill.
    EXPECT_EQ(*at(kReceive + 8), 0xCC);
    EXPECT_EQ(nxr::sif::unservedRpcCalls(), before + 2);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1); // once per server and function

    // Without send data the whole receive buffer is cleared, so its last word changes from
    // 0xCCCCCCCC to 0.
    rpcCall(kClient, 5, 0, 0, 0, kReceive, 16);
    EXPECT_EQ(word(kReceive + 12), 0u);
    // The call has finished by the time sceSifCallRpc returns, so a game polling the client sees
    // it as not busy at once.
    call(SifCheckStatRpc, {kClient});
    EXPECT_EQ(v0s(), 0);
    call(sceSifCallRpc, {0x50000000, 5, 0, 0});
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifRpcTest, ClientsOfAnIopServedSidShareOnePlaceholderOutsideTheRings) {
    // This load makes SID 0x80001300 served on the IOP. A client can then bind although no EE code
    // registered a server record.
    runtime->loadIopModule("host0:dbcman.irx", nullptr, 0);
    call(SifBindRpc, {kClient, 0x80001300, 0});
    call(SifBindRpc, {kClient2, 0x80001300, 0});
    const uint32_t server = word(kClient + 36);
    EXPECT_NE(server, 0u);
    EXPECT_EQ(word(kClient2 + 36), server);
    EXPECT_EQ(word(server), 0x80001300u);
    // The placeholder must outlive the calls, so it may not lie in the rings, where a buffer
    // handed out later could overwrite it.
    EXPECT_TRUE(server < nxr::sif::kSmallSifRingBase || server >= nxr::sif::kSifRingsEnd);

    rpcCall(kClient, 0x80001363, 0, 0, 0, kReceive, 16);
    EXPECT_EQ(word(kReceive), 0x310u);
    // Checking the fourth word too shows that the answer goes beyond the first word of the 16-byte
    // buffer.
    EXPECT_EQ(word(kReceive + 12), 0x310u);
    EXPECT_EQ(word(server + 36), 0x80001363u); // the record shows the last call
}

TEST_F(SifRpcTest, RegisteredServersReachTheirClientsAndQueues) {
    constexpr uint32_t kServer = 0x21000;
    constexpr uint32_t kServer2 = 0x21100;
    constexpr uint32_t kQueue = 0x22000;
    // The client binds before any server exists. Registering the server later must therefore find
    // this client and fill in its server and buffer words.
    call(SifBindRpc, {kClient, 0x777, 0});
    call(SifSetRpcQueue, {kQueue, 3});
    EXPECT_EQ(word(kQueue), 3u);
    putStackSlot(12, 0); // callback function, buffer and queue on the stack
    putWord(kStackTop + 16, 0);
    putWord(kStackTop + 20, 0x23000);
    putWord(kStackTop + 24, kQueue);
    call(SifRegisterRpc, {kServer, 0x777, 0, 0x24000});
    EXPECT_EQ(word(kClient + 36), kServer);
    EXPECT_EQ(word(kClient + 20), 0x24000u);
    EXPECT_EQ(word(kClient + 24), 0x23000u);
    // A queue keeps its first server at +8, and each server links to the next one at +56.
    EXPECT_EQ(word(kQueue + 8), kServer);
    // The stack words are unchanged since the first registration, so this server joins the same
    // queue, behind kServer.
    call(SifRegisterRpc, {kServer2, 0x778, 0, 0});
    EXPECT_EQ(word(kServer + 56), kServer2);

    // A call without a server function copies the send data into the server's buffer.
    putString(kSend, "abcd");
    rpcCall(kClient, 2, 0, kSend, 4, kReceive, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(0x24000)), 4), "abcd");
    // The server record remembers the last call: its send size at +12 and the calling client at
    // +28.
    EXPECT_EQ(word(kServer + 12), 4u);
    EXPECT_EQ(word(kServer + 28), kClient);

    // Removing the first server moves the queue's head on to kServer2. Removal returns the record
    // it unlinked, so repeating it returns 0, and the queue calls below follow the same rule.
    call(SifRemoveRpc, {kServer, kQueue});
    EXPECT_EQ(v0u(), kServer);
    EXPECT_EQ(word(kQueue + 8), kServer2);
    call(SifRemoveRpc, {kServer, kQueue});
    EXPECT_EQ(v0u(), 0u);
    call(SifRemoveRpcQueue, {kQueue});
    EXPECT_EQ(v0u(), kQueue);
    call(SifRemoveRpcQueue, {kQueue});
    EXPECT_EQ(v0u(), 0u);
    call(SifRegisterRpc, {0x50000000, 1, 0, 0});
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifRpcTest, ModulesLoadFromGuestPathsAndStopByTheirIds) {
    putString(0x10000, "host0:libsd.irx");
    call(SifLoadModule, {0x10000, 0, 0});
    const int32_t id = v0s();
    EXPECT_GT(id, 0);
    // SID 0x80000701 is served only while this module is loaded, so it shows the effect of the
    // load here and of the stop below.
    EXPECT_TRUE(runtime->hasIopRpcServer(0x80000701));

    call(sceSifLoadModule, {0x10000, 0x10001, 0x11000}); // arguments too long
    EXPECT_EQ(v0s(), -1);
    call(sceSifLoadModule, {0x10000, 4, 0});
    EXPECT_EQ(v0s(), -1);
    putString(0x12000, std::string(300, 'a'));
    call(sceSifLoadModule, {0x12000, 0, 0}); // cut to 260 it would name another module
    EXPECT_EQ(v0s(), -1);
    call(sceSifLoadModule, {0, 0, 0});
    EXPECT_EQ(v0s(), -1);

    // The 0x55 shows that a successful stop really writes the module's result of 0.
    putWord(0x13000, 0x55);
    call(SifStopModule, {static_cast<uint32_t>(id), 0, 0, 0x13000});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(0x13000), 0u);
    EXPECT_FALSE(runtime->hasIopRpcServer(0x80000701));
    call(SifStopModule, {0x4567, 0, 0, 0x13000});
    EXPECT_EQ(v0s(), -1);
    // An unknown id is reported twice, in v0 and in the result word, which held 0 from the stop
    // before.
    EXPECT_EQ(static_cast<int32_t>(word(0x13000)), -1);

    call(SifLoadModule, {0x10000, 0, 0});
    const int32_t again = v0s();
    // The reset unloads the module behind the guest's back while the guest still holds its id.
    // Stopping it then counts as a success with result 0 and a log line, unlike an id such as
    // 0x4567 that was never handed out.
    runtime->resetIop();
    testing::internal::CaptureStderr();
    call(SifStopModule, {static_cast<uint32_t>(again), 0, 0, 0x13000});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("no longer loaded"), std::string::npos);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(0x13000), 0u);
}

TEST_F(SifRpcTest, CommandsCopyOnlyTheirExtraData) {
    // The extra data is "extra" with its terminator, 6 bytes. Its source travels in a3, its
    // destination and size in the stack slots at +16 and +20.
    putString(0x15000, "extra");
    putWord(kStackTop + 16, 0x16000);
    putWord(kStackTop + 20, 6);
    call(sceSifSendCmd, {0x80000002, 0x14000, 16, 0x15000});
    EXPECT_EQ(v0s(), 1);
    EXPECT_EQ(stringAt(0x16000), "extra");
    call(sceRpcGetPacket, {0x80001000});
    // The 32-bit value comes back sign-extended to the full 64-bit register, so bit 31 of
    // 0x80001000 fills the upper half with ones.
    EXPECT_EQ(v0(), 0xFFFFFFFF80001000ull);
}

} // namespace
} // namespace ps2_stubs
