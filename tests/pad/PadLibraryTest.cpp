// The SDK pad library: the 32-byte reply for host states, the port records' modes and states, the
// small queries, and guest buffers that are absent or run off the end of memory.

#include "nxrRuntime/pad/PadStubs.h"
#include "tests/pad/PadTestSupport.h"
#include "tests/support/TempFolder.h"

#include <string>

namespace nxr::pad::test {
namespace {

using namespace ps2_stubs;

// Guest address where the reads put their reply. The buffer passed to the open lies 0x100 further
// on, so neither overwrites the other.
constexpr uint32_t kBuffer = 0x200000;

class PadLibraryTest : public PadFixture {
protected:
    // Returns void because ASSERT_EQ needs that. A failure leaves this helper but not the calling
    // test, which carries on with a closed port.
    void open(uint32_t port = 0, uint32_t buffer = kBuffer + 0x100) {
        ASSERT_EQ(call(scePadPortOpen, {port, 0, buffer}), 1);
    }
    // Gives 1 for a reply and 0 for a refusal, and leaves the check to the caller because several
    // tests expect the refusal.
    int64_t read(uint32_t port = 0, uint32_t buffer = kBuffer) { return call(scePadRead, {port, 0, buffer}); }
};

// Drives one port through a table of host states and modes, then compares the whole 32-byte reply
// and the debug snapshot's record of it.
TEST_F(PadLibraryTest, ReplyBytesFollowTheHostStateAndThePortsModes) {
    struct Case {
        const char* what;
        bool useOverride;
        PadInputs inputs;      // for the override
        std::vector<int> keys; // held host keys otherwise
        bool analog, pressure;
        // A set bit lets that button report its pressure. Unlike the button word, this mask is not
        // active low.
        uint16_t buttonMask;
        std::vector<uint8_t> head; // bytes 0..19
    };
    const std::vector<uint8_t> none(12, 0);
    // Lays out the first 20 bytes: a zero, the mode byte, the button word low byte first, right X,
    // right Y, left X, left Y as the reply orders them, and the 12 pressure bytes.
    auto head = [](uint8_t mode, uint16_t buttons, std::array<uint8_t, 4> sticks,
                   std::vector<uint8_t> pressure) {
        std::vector<uint8_t> h = {0,         mode,      uint8_t(buttons), uint8_t(buttons >> 8),
                                  sticks[0], sticks[1], sticks[2],        sticks[3]};
        h.insert(h.end(), pressure.begin(), pressure.end());
        return h;
    };
    std::vector<uint8_t> crossOnly(12, 0);
    // Cross is the seventh in the pressure order, so its byte is number 6 here and number 14 of
    // the reply.
    crossOnly[6] = 0xFF;
    // right, left, up, down, triangle, circle, cross, square, L1, L2, R1, R2
    std::vector<uint8_t> shoulders = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0xFF};
    // A pressure byte becomes 0xFF when three things hold: the button is down, pressure mode is on
    // and the mask has its bit. Each of the cross cases after the first takes one of the last two
    // away. Mode byte 0x41 stands for digital and 0x73 for analog, and pressure mode does not
    // change it.
    const Case cases[] = {
        {"nothing held, digital",
         false,
         {},
         {},
         false,
         false,
         0xFFFF,
         head(0x41, 0xFFFF, {128, 128, 128, 128}, none)},
        {"sticks and buttons, analog",
         true,
         {0xBFEF, 0x10, 0x20, 0xF0, 0x00},
         {},
         true,
         false,
         0xFFFF,
         head(0x73, 0xBFEF, {0x10, 0x20, 0xF0, 0x00}, none)},
        {"cross held in pressure mode",
         true,
         {0xBFFF},
         {},
         false,
         true,
         0xFFFF,
         head(0x41, 0xBFFF, {128, 128, 128, 128}, crossOnly)},
        {"cross outside the pressure mask",
         true,
         {0xBFFF},
         {},
         false,
         true,
         0xBFFF,
         head(0x41, 0xBFFF, {128, 128, 128, 128}, none)},
        {"cross held without pressure mode",
         true,
         {0xBFFF},
         {},
         false,
         false,
         0xFFFF,
         head(0x41, 0xBFFF, {128, 128, 128, 128}, none)},
        {"L1 and R2 keep the SDK order L1 L2 R1 R2",
         true,
         {static_cast<uint16_t>(~(kPadL1 | kPadR2))},
         {},
         false,
         true,
         0xFFFF,
         head(0x41, static_cast<uint16_t>(~(kPadL1 | kPadR2)), {128, 128, 128, 128}, shoulders)},
        {"Space and W by the default bindings",
         false,
         {},
         {platform::KeySpace, 'W'},
         true,
         false,
         0xFFFF,
         head(0x73, 0xBFFF, {128, 128, 128, 0}, none)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The host input is shared by the cases, so keys held in an earlier one would otherwise
        // still count.
        platform::hostInput().reset();
        Input::WindowState window;
        // Without a ready window the default bindings are skipped, and Space and W in the last
        // case would press nothing.
        window.ready = true;
        platform::hostInput().setWindowState(window);
        for (int k : c.keys)
            key(k);
        // An override outlives the case that set it, so the other branch has to clear it before
        // host keys can reach the reply.
        if (c.useOverride)
            setPadOverride(c.inputs.buttons, c.inputs.leftX, c.inputs.leftY, c.inputs.rightX,
                           c.inputs.rightY);
        else
            clearPadOverride();
        open();
        // The modes are set after the open because opening puts the port back to digital with the
        // full pressure mask.
        call(scePadSetMainMode, {0, 0, c.analog ? 1u : 0u, 0});
        call(c.pressure ? scePadEnterPressMode : scePadExitPressMode, {0, 0});
        call(scePadSetButtonInfo, {0, 0, c.buttonMask});
        ASSERT_EQ(read(), 1);
        EXPECT_EQ(bytes(kBuffer, 20), c.head);
        // The reply is 32 bytes long whatever the mode, and its last 12 are written as zeros
        // rather than left at the buffer's fill.
        EXPECT_EQ(bytes(kBuffer + 20, 12), std::vector<uint8_t>(12, 0));
        const PadDebugSnapshot snap = padDebugSnapshot();
        EXPECT_EQ(snap.ports[0].lastUsedOverride, c.useOverride ? 1 : 0);
        EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), snap.ports[0].lastReply.begin()));
    }
}

TEST_F(PadLibraryTest, ClosedPortsReadNothingAndReportDisconnected) {
    // A read of a closed port returns 0 and leaves the caller's buffer as it was, so a game sees
    // its old bytes and not a released pad.
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(bytes(kBuffer, 32), std::vector<uint8_t>(32, 0xCC));
    EXPECT_EQ(call(scePadGetState, {0, 0}), kPadStateDisconnected);
    // A closed port refuses these calls with 0. scePadSetReqState below is the exception, so its 1
    // does not prove that the port is open.
    EXPECT_EQ(call(scePadSetMainMode, {0, 0, 1, 0}), 0);
    EXPECT_EQ(call(scePadEnterPressMode, {0, 0}), 0);
    EXPECT_EQ(call(scePadInfoMode, {0, 0, 1, 0}), 0);
    EXPECT_EQ(call(scePadInfoPressMode, {0, 0}), 0);
    EXPECT_EQ(call(scePadSetReqState, {0, 0, 1}), 1); // reports success, changes nothing
    EXPECT_EQ(call(scePadGetReqState, {0, 0}), 0);

    open();
    EXPECT_EQ(bytes(kBuffer + 0x100, 32), std::vector<uint8_t>(32, 0)); // the open zeroes its buffer
    // Closing brings back the same answers as before the first open.
    EXPECT_EQ(call(scePadPortClose, {0, 0}), 1);
    EXPECT_EQ(read(), 0);
    EXPECT_EQ(call(scePadGetState, {0, 0}), kPadStateDisconnected);
    // Invalid ports and slots: negative ports are large unsigned ones.
    for (const auto& [port, slot] : {std::pair{2ull, 0ull}, {~0ull, 0ull}, {0ull, 1ull}}) {
        // Port 2, port -1 and slot 1 all lie outside the range of two ports with one slot. Open
        // and close refuse them, while the mask query still answers with the full mask.
        EXPECT_EQ(call(scePadPortOpen, {port, slot, kBuffer}), 0);
        EXPECT_EQ(call(scePadPortClose, {port, slot}), 0);
        EXPECT_EQ(call(scePadGetButtonMask, {port, slot}), 0xFFFF);
    }
}

TEST_F(PadLibraryTest, ConfiguringCallsReportExecCmdOnceThenStable) {
    open();
    // A freshly opened port is stable at once, with no searching state first.
    EXPECT_EQ(call(scePadGetState, {0, 0}), kPadStateStable);
    // Term 1 gives the current identifier, which is the high half of the mode byte: 4 for 0x41 and
    // 7 for 0x73.
    EXPECT_EQ(call(scePadInfoMode, {0, 0, 1, 0}), 4);
    ASSERT_EQ(read(), 1);
    EXPECT_EQ(rdram[kBuffer + 1], 0x41);
    // One argument list serves all five calls. Its third value, 1, means analog to the first, a
    // mask of 1 to scePadSetButtonInfo and a request state of 1 to the last.
    for (GuestFunction configure : {scePadSetMainMode, scePadEnterPressMode, scePadExitPressMode,
                                    scePadSetButtonInfo, scePadSetReqState}) {
        EXPECT_EQ(call(configure, {0, 0, 1, 0}), 1);
        // The first query after a configuring call reports the command as running and also clears
        // that, so the query itself changes the state. Polling code sees exactly one busy answer.
        EXPECT_EQ(call(scePadGetState, {0, 0}), kPadStateExecCmd);
        EXPECT_EQ(call(scePadGetState, {0, 0}), kPadStateStable);
    }
    EXPECT_EQ(call(scePadGetReqState, {0, 0}), 1); // the last call was scePadSetReqState(1)
    // Left behind by scePadSetButtonInfo in the loop, which took the shared 1 as its mask.
    EXPECT_EQ(call(scePadGetButtonMask, {0, 0}), 1);
    EXPECT_EQ(call(scePadInfoPressMode, {0, 0}), 1);
    call(scePadSetMainMode, {0, 0, 1, 0});
    ASSERT_EQ(read(), 1);
    EXPECT_EQ(rdram[kBuffer + 1], 0x73);
    // Terms of scePadInfoMode in analog mode: the identifier 7.
    const std::pair<std::pair<int64_t, int64_t>, int64_t> terms[] = {
        {{1, 0}, 7}, {{2, 0}, 7}, {{3, 0}, 0}, {{4, -1}, 1}, {{4, 0}, 7}, {{4, 1}, 0}, {{5, 0}, 0}};
    // Term 4 reads the table of modes: index -1 gives its length of 1, index 0 gives the
    // identifier 7, and index 1 is past its end and gives 0. Terms 3 and 5 give 0.
    for (const auto& [args, expected] : terms)
        EXPECT_EQ(call(scePadInfoMode, {0, 0, uint64_t(args.first), uint64_t(args.second)}), expected)
            << args.first << "," << args.second;
    // A reopened port is digital again with the full pressure mask.
    open();
    EXPECT_EQ(call(scePadInfoMode, {0, 0, 1, 0}), 4);
    EXPECT_EQ(call(scePadGetButtonMask, {0, 0}), 0xFFFF);
}

TEST_F(PadLibraryTest, BothPortsReadTheSameHostInput) {
    open(0);
    open(1, kBuffer + 0x200);
    key(platform::KeySpace);
    ASSERT_EQ(read(0, kBuffer), 1);
    ASSERT_EQ(read(1, kBuffer + 0x40), 1);
    EXPECT_EQ(bytes(kBuffer, 32), bytes(kBuffer + 0x40, 32));
    // The high byte of the button word, with cross cleared by Space.
    EXPECT_EQ(rdram[kBuffer + 3], 0xBF);
    const PadDebugSnapshot snap = padDebugSnapshot();
    EXPECT_EQ(snap.ports[1].readCount, 1u);
    // The snapshot keeps two addresses per port: the buffer of the last read, and the one given to
    // the open.
    EXPECT_EQ(snap.ports[1].lastBufferAddress, kBuffer + 0x40);
    EXPECT_EQ(snap.ports[1].dmaAddress, kBuffer + 0x200);
    EXPECT_EQ(snap.ports[1].hasBeenRead, 1);
}

// Guest address 0 is no buffer, and no buffer may reach past the end of its memory.
TEST_F(PadLibraryTest, BuffersAreCheckedAgainstTheirMemory) {
    // Leaves 16 bytes where the open and the read need 32. The refusal must come before the first
    // write, so the tail of memory keeps its fill.
    const uint32_t nearEnd = kRdramBytes - 16;
    EXPECT_EQ(call(scePadPortOpen, {0, 0, nearEnd}), 0);
    EXPECT_EQ(bytes(nearEnd, 16), std::vector<uint8_t>(16, 0xCC));
    // Opening without a buffer succeeds and there is nothing to zero, while a read without a
    // buffer is refused below.
    EXPECT_EQ(call(scePadPortOpen, {0, 0, 0}), 1);
    EXPECT_EQ(bytes(0, 32), std::vector<uint8_t>(32, 0xCC)); // guest 0 is left alone
    EXPECT_EQ(call(scePadGetDmaStr, {0, 0}), 0);
    EXPECT_EQ(read(0, 0), 0);
    EXPECT_EQ(read(0, nearEnd), 0);
    EXPECT_EQ(bytes(nearEnd, 16), std::vector<uint8_t>(16, 0xCC));
    EXPECT_EQ(read(0, 0x80000000u | kBuffer), 1); // a kernel-segment mirror of RDRAM
    EXPECT_EQ(rdram[kBuffer + 2], 0xFF);
    EXPECT_EQ(call(scePadStateIntToStr, {6, 0}), -1);
    // One byte too few for the 32-byte name field, even though the text itself would fit.
    EXPECT_EQ(call(scePadReqIntToStr, {0, kRdramBytes - 31}), -1);
}

TEST_F(PadLibraryTest, QueriesAnswerTheirFixedValues) {
    open();
    // The rows run in order on one open port. scePadInit has to stay behind the rows that need the
    // port open, and the state query after it shows the close. For scePadInfoAct, index -1 gives
    // the number of actuators, 2, and indexes 0 and 1 exist. Port 1 was not opened, so it answers
    // 0.
    const struct {
        GuestFunction fn;
        std::initializer_list<uint64_t> args;
        int64_t v0;
    } cases[] = {
        {scePadGetModVersion, {}, 0x200},
        {scePadGetPortMax, {}, 2},
        {scePadGetSlotMax, {}, 1},
        {scePadSetActAlign, {}, 1},
        {scePadSetActDirect, {}, 1},
        {scePadSetVrefParam, {}, 1},
        {scePadSetWarningLevel, {}, 0},
        {scePadInfoComb, {0, 0}, 0},
        {scePadInfoAct, {0, 0, ~0ull, 0}, 2},
        {scePadInfoAct, {0, 0, 0, 0}, 1},
        {scePadInfoAct, {0, 0, 1, 0}, 1},
        {scePadInfoAct, {0, 0, 2, 0}, 0},
        {scePadInfoAct, {1, 0, 0, 0}, 0},
        {scePadGetDmaStr, {0, 0}, kBuffer + 0x100},
        {scePadGetDmaStr, {2, 0, 0x12345678ABCDull}, 0x12345678ABCD}, // a2 stands
        {scePadInit, {}, 1},
        {scePadGetState, {0, 0}, 0}, // init closes every port
    };
    for (const auto& c : cases)
        EXPECT_EQ(call(c.fn, c.args), c.v0);
    // The count goes up by one per call and not with time. It is compared with its own first
    // value, so the starting point does not matter.
    const int64_t first = call(scePadGetFrameCount, {});
    EXPECT_EQ(call(scePadGetFrameCount, {}), first + 1);
    EXPECT_EQ(call(scePadGetFrameCount, {}), first + 2);
}

TEST_F(PadLibraryTest, StateNamesFillExactlyThirtyTwoBytes) {
    // Numbers without a name, such as 3 and -1, give "UNKNOWN" and still count as success.
    const std::pair<int64_t, std::string> states[] = {{6, "STABLE"},       {1, "FINDPAD"}, {5, "EXECCMD"},
                                                      {0, "DISCONNECTED"}, {3, "UNKNOWN"}, {-1, "UNKNOWN"}};
    for (const auto& [state, name] : states) {
        EXPECT_EQ(call(scePadStateIntToStr, {uint64_t(state), kBuffer}), 0);
        // The name is padded with zeros to the full 32 bytes, so nothing of a longer earlier name
        // can remain behind it.
        std::vector<uint8_t> expected(32, 0);
        std::copy(name.begin(), name.end(), expected.begin());
        EXPECT_EQ(bytes(kBuffer, 32), expected) << name;
        EXPECT_EQ(rdram[kBuffer + 32], 0xCC);
    }
    EXPECT_EQ(call(scePadReqIntToStr, {0, kBuffer}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rdram[kBuffer])), "COMPLETE");
    EXPECT_EQ(call(scePadReqIntToStr, {7, kBuffer}), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rdram[kBuffer])), "BUSY");
}

// The launcher writes the bindings into settings.json; the runtime's reads follow them.
TEST_F(PadLibraryTest, BindingsFromTheSettingsFileChangeWhatAReadReturns) {
    nxr::test::TempFolder folder;
    // Each device's set replaces its default set as a whole. Gamepad "a" is moved to circle here.
    const auto path = folder.write("settings.json", R"({"input": {"bindings": {
        "keyboard": {"cross": "K", "dpad_up": "Keypad 8"},
        "gamepad": {"circle": "a"}}}})");
    ASSERT_TRUE(RuntimeSettings::load(path));
    open();
    key(platform::KeySpace); // the default cross key no longer counts
    // The keypad keys are numbered in a row from KeyKp0, so this is the "Keypad 8" bound to up.
    key(platform::KeyKp0 + 8);
    ASSERT_EQ(read(), 1);
    EXPECT_EQ(rdram[kBuffer + 2] | rdram[kBuffer + 3] << 8, 0xFFEF); // up alone
    key('K');
    Input::Gamepad pad;
    pad.connected = true;
    pad.buttons[platform::GamepadRightFaceDown] = true;
    platform::hostInput().setGamepad(0, pad);
    ASSERT_EQ(read(), 1);
    // Up and K are still held on the keyboard while the gamepad adds circle, so presses from both
    // devices meet in one word: 0x9FEF.
    EXPECT_EQ(rdram[kBuffer + 2] | rdram[kBuffer + 3] << 8, 0xFFEF & ~kPadCross & ~kPadCircle);
}

} // namespace
} // namespace nxr::pad::test
