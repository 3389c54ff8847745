// The game's socket pad library: socket numbers, which sockets are on the pad, the 18-byte reply
// and the script's read index.

#include "nxrRuntime/pad/PadStubs.h"
#include "tests/pad/PadTestSupport.h"

namespace nxr::pad::test {
namespace {

using namespace ps2_stubs;

// Guest address of the block that describes a new socket: its port is read at offset 4 and its
// slot at offset 8.
constexpr uint32_t kParams = 0x300000;
constexpr uint32_t kBuffer = 0x300100;

// The sockets outlive a single test, so the table is set up before each one and ended after it.
// Without that, the numbers expected below would depend on earlier tests.
class PadSocketTest : public PadFixture {
protected:
    PadSocketTest() { call(pad2InitSockets, {}); }
    ~PadSocketTest() override { call(pad2EndSockets, {}); }

    // Fills in the parameter block and returns the new socket's number, or -1 when all sixteen are
    // taken.
    int64_t create(int32_t port, int32_t slot) {
        std::memcpy(&rdram[kParams + 4], &port, 4);
        std::memcpy(&rdram[kParams + 8], &slot, 4);
        return call(pad2CreateSocket, {kParams, 0x1234});
    }
};

TEST_F(PadSocketTest, SocketCallsAsATable) {
    ASSERT_EQ(call(pad2CreateSocket, {0, 0}), 0); // no parameters: port 0, slot 0
    // Sockets on the other port or slot are created and numbered as usual, but they are not on the
    // pad and answer as absent below.
    ASSERT_EQ(create(1, 0), 1);
    ASSERT_EQ(create(0, 1), 2);
    int32_t port = -1;
    EXPECT_TRUE(padSocketPort(0, &port));
    EXPECT_EQ(port, 0);
    // The result tells whether the socket is on the pad. The port is written even when the answer
    // is false, so a caller must not take a changed port for success.
    EXPECT_FALSE(padSocketPort(1, &port));
    EXPECT_EQ(port, 1);
    EXPECT_FALSE(padSocketPort(3, nullptr));
    // Two bytes remain here, and the button profile needs four.
    const uint32_t outside = kRdramBytes - 2;
    const struct {
        const char* what;
        GuestFunction fn;
        std::initializer_list<uint64_t> args;
        int64_t v0;
        // The buffer is compared over this length alone. A 0xCC entry means that the call left
        // that byte untouched, and an empty list checks nothing.
        std::vector<uint8_t> written; // at kBuffer
    } cases[] = {
        {"ready on the pad", pad2SocketReady, {0}, 1, {}},
        {"ready on port 1", pad2SocketReady, {1}, 0, {}},
        {"ready on slot 1", pad2SocketReady, {2}, 0, {}},
        {"ready on a free socket", pad2SocketReady, {3}, 0, {}},
        {"ready on a negative socket", pad2SocketReady, {~0ull}, 0, {}},
        {"connected on the pad", pad2SocketConnected, {0}, 1, {}},
        {"connected on port 1", pad2SocketConnected, {1}, 0, {}},
        {"state on the pad", pad2GetState, {0, kBuffer}, 1, {3}},
        {"state on port 1", pad2GetState, {1, kBuffer}, -1, {0xCC}},
        {"state without a buffer", pad2GetState, {0, 0}, -1, {0xCC}},
        {"profile on the pad", pad2GetButtonProfile, {0, kBuffer}, 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xCC}},
        {"profile past the end of memory", pad2GetButtonProfile, {0, outside}, -1, {0xCC}},
        {"read on port 1", pad2Read, {1, kBuffer}, 0, {0xCC}},
        {"read on socket 16", pad2Read, {16, kBuffer}, 0, {0xCC}},
        {"read past the end of memory", pad2Read, {0, kRdramBytes - 17}, 0, {0xCC}},
        {"delete a free socket", pad2DeleteSocket, {5}, -1, {}},
        {"delete socket 16", pad2DeleteSocket, {16}, -1, {}},
        {"delete port 1's socket", pad2DeleteSocket, {1}, 1, {}},
        {"ready after its delete", pad2SocketReady, {1}, 0, {}},
    };
    // The rows share one socket table and run in order, so the last row depends on the delete
    // before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(rdram.begin() + kBuffer, rdram.begin() + kBuffer + 32, 0xCC);
        EXPECT_EQ(call(c.fn, c.args), c.v0);
        EXPECT_EQ(bytes(kBuffer, uint32_t(c.written.size())), c.written);
    }
    // The refused read had 17 bytes of room for an 18-byte reply and must not have written part of
    // it.
    EXPECT_EQ(bytes(kRdramBytes - 17, 17), std::vector<uint8_t>(17, 0xCC));
    // The lowest free number is handed out again, and a seventeenth socket is refused.
    EXPECT_EQ(create(0, 0), 1);
    // Sockets 0, 1 and 2 are taken by now, so thirteen more fill the table up to number 15.
    for (int i = 3; i < 16; ++i)
        ASSERT_EQ(create(0, 0), i);
    EXPECT_EQ(create(0, 0), -1);
    // A second initialisation frees every socket, so number 0 stops being ready although it was
    // not deleted.
    EXPECT_EQ(call(pad2InitSockets, {}), 1);
    EXPECT_EQ(call(pad2SocketReady, {0}), 0);
}

// The reply is the button word low byte first, then right X, right Y, left X, left Y, then 12
// pressed bytes: 2 + 4 + 12 = 18. The shoulder order is L1 R1 L2 R2, unlike the SDK library's. R1
// is therefore pressed byte 9 and lands at 6 + 9 = 15.
TEST_F(PadSocketTest, ReadsGiveTheButtonWordSticksAndPressedBytes) {
    ASSERT_EQ(create(0, 0), 0);
    struct Case {
        uint16_t buttons;
        std::array<uint8_t, 4> sticks; // left X, left Y, right X, right Y
        std::vector<uint8_t> expected;
    };
    // right, left, up, down, triangle, circle, cross, square, L1, R1, L2, R2
    const Case cases[] = {
        {0xFFFF,
         {0x80, 0x80, 0x80, 0x80},
         {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {static_cast<uint16_t>(~kPadR1),
         {0, 0xFF, 0x12, 0x34},
         {0xFF, 0xF7, 0x12, 0x34, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0}},
        {static_cast<uint16_t>(~(kPadL2 | kPadRight | kPadSquare)),
         {0x80, 0x80, 0x80, 0x80},
         {0xDF, 0x7E, 0x80, 0x80, 0x80, 0x80, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        setPadOverride(c.buttons, c.sticks[0], c.sticks[1], c.sticks[2], c.sticks[3]);
        std::fill(rdram.begin() + kBuffer, rdram.begin() + kBuffer + 32, 0xCC);
        // No pressure mode is switched on first: a held button gives 0xFF here without one.
        EXPECT_EQ(call(pad2Read, {0, kBuffer}), 18);
        EXPECT_EQ(bytes(kBuffer, 18), c.expected) << std::hex << c.buttons;
        EXPECT_EQ(rdram[kBuffer + 18], 0xCC);
    }
}

} // namespace
} // namespace nxr::pad::test
