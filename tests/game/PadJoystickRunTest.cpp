// The sample program run in this process on an offscreen window, with an SDL virtual game
// controller holding the d-pad up and the left stick right: the pad steers the scene's sprite, as
// the printed positions, the scanout shots and the frame the scene ends on show.

#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/platform/Input.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"
#include "tests/game/SteeredScene.h"
#include "tests/support/KeepLoadedLibrariesMapped.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VirtualGameController.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nxr {
namespace {

TEST(PadJoystickRun, AVirtualControllerSteersTheSampleSprite) {
    test::TempFolder folder;
    const auto shots = folder.makeFolder("shots");
    setenv("NXR_SCANOUT_SHOTS", shots.c_str(), 1);
    setenv("NXR_SCANOUT_SHOTS_EVERY", "1", 1);
    setenv("NXR_SCANOUT_SHOTS_MAX", "100000", 1);
    ASSERT_TRUE(RuntimeSettings::load(folder.write("settings.json", R"({"display": {"mode": "windowed"}})")));

    PS2Runtime runtime;
    ASSERT_TRUE(runtime.initialize("pad joystick run"));
    test::keepLoadedLibrariesMapped();
    const int device = nxr::test::attachVirtualGameController();
    ASSERT_GE(device, 0) << SDL_GetError();
    // Two frames of the window's own event pump before the run: the first opens the hot-plugged
    // controller, the second takes its held inputs, so the game's first read already sees them.
    platform::Window& window = runtime.frontEnd->window;
    window.endFrame();
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    SDL_JoystickUpdate();
    window.endFrame();
    ASSERT_TRUE(platform::hostInput().isGamepadAvailable(0));
    ASSERT_TRUE(runtime.loadELF(SAMPLE_ELF));

    testing::internal::CaptureStdout();
    runtime.run();
    const std::string log = testing::internal::GetCapturedStdout();
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    EXPECT_EQ(runtime.runOutcome(), RunOutcome::Stopped) << log;

    // Every frame moves the sprite 8 pixels up (the d-pad) and 127 / 16 pixels right (the stick)
    // from where the scene starts it.
    std::vector<test::SpritePosition> expected;
    for (int frame = 1; frame <= 8; ++frame) {
        expected.emplace_back(24 + 7 * frame, 150 - 8 * frame);
        EXPECT_NE(log.find("[pad] frame " + std::to_string(frame - 1) + " buttons=0xffef\n"),
                  std::string::npos)
            << log;
    }
    const auto positions = test::printedSpritePositions(log);
    EXPECT_EQ(positions, expected) << log;
    EXPECT_EQ(test::checkShotsFollowSprite(shots, positions, true), "");
    // The frame the scene ends on, from the GS itself: the sprite where the last frame steered it.
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
    runtime.gs.refreshDisplay();
    ASSERT_TRUE(runtime.gs.copyDisplayFrame(pixels, width, height));
    const test::RgbaPicture last{static_cast<int>(width), static_cast<int>(height), pixels};
    EXPECT_EQ(test::checkSceneSprite(last, positions.back(), positions), "");
}

} // namespace
} // namespace nxr
