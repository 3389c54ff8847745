// The pad read from a real (offscreen) window's event pump: synthetic keyboard events and an SDL
// virtual game controller reach the socket reply through the default bindings.

#include "nxrRuntime/pad/PadStubs.h"
#include "nxrRuntime/platform/SdlInputMap.h"
#include "nxrRuntime/platform/Window.h"
#include "tests/pad/PadTestSupport.h"
#include "tests/support/KeepLoadedLibrariesMapped.h"
#include "tests/support/VirtualGameController.h"

#include <SDL2/SDL.h>

namespace nxr::pad::test {
namespace {

using namespace ps2_stubs;

constexpr uint32_t kBuffer = 0x100000;

class PadWindowInputTest : public PadFixture {
protected:
    // Sockets are initialised before one is created. The expected 0 is the socket number that
    // readAfterFrame() passes to pad2Read.
    void SetUp() override {
        ASSERT_TRUE(window.open(64, 32, "pad test"));
        nxr::test::keepLoadedLibrariesMapped();
        call(pad2InitSockets, {});
        ASSERT_EQ(call(pad2CreateSocket, {0, 0}), 0);
    }
    void TearDown() override {
        call(pad2EndSockets, {});
        window.close();
    }

    // Only queues the event; the key state changes when readAfterFrame() runs endFrame().
    // SDL_PushEvent returns 1 when the event was queued, and 0 if a filter dropped it.
    void pushKey(int key, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = platform::sdl::scancodeFromKeyCode(key);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }

    // The socket reply's button word and left stick after the next frame's events.
    std::array<int, 3> readAfterFrame() {
        window.endFrame();
        EXPECT_EQ(call(pad2Read, {0, kBuffer}), 18);
        // The button word is stored low byte first, so bytes FF BF read as 0xBFFF. A pressed
        // button is a cleared bit.
        return {rdram[kBuffer] | rdram[kBuffer + 1] << 8, rdram[kBuffer + 4], rdram[kBuffer + 5]};
    }

    platform::Window window{platform::hostInput()};
};

TEST_F(PadWindowInputTest, KeyEventsPressAndReleaseThroughTheBindings) {
    // At rest all button bits are set and both stick axes sit at their centre, 0x80.
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xFFFF, 0x80, 0x80}));
    pushKey(platform::KeySpace, true);
    pushKey('D', true);
    // Space clears bit 14 (0xFFFF - 0x4000 = 0xBFFF), and D pushes the stick's X to its far end.
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xBFFF, 0xFF, 0x80}));
    pushKey(platform::KeySpace, false);
    pushKey('D', false);
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xFFFF, 0x80, 0x80}));
}

TEST_F(PadWindowInputTest, AHotPluggedVirtualControllerDrivesThePad) {
    const int device = nxr::test::attachVirtualGameController();
    ASSERT_GE(device, 0) << SDL_GetError();
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xFFFF, 0x80, 0x80})); // triggers at rest press nothing
    // This handle is for setting the virtual state. SDL counts opens of one device, so closing it
    // below leaves the pump's own handle alone.
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    // The values set above are applied to the joystick by this update, so it has to come before
    // the next frame is read.
    SDL_JoystickUpdate();
    // Full left, -32768, becomes 0x00, and the fully pulled trigger counts as the R2 button.
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xFFFF & ~(kPadCross | kPadRight | kPadR2), 0x00, 0x80}));
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    // Nothing was released before the detach, so the held button, stick and trigger must be
    // dropped with the controller.
    EXPECT_EQ(readAfterFrame(), (std::array<int, 3>{0xFFFF, 0x80, 0x80}));
}

} // namespace
} // namespace nxr::pad::test
