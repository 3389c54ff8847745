// The sample program run in this process on an offscreen window, with an SDL virtual game
// controller holding the d-pad up and the left stick right: the pad steers the scene's sprite, as
// the printed positions and the last scanout shot show.

#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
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
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    ASSERT_TRUE(runtime.loadELF(SAMPLE_ELF));

    testing::internal::CaptureStdout();
    runtime.run();
    const std::string log = testing::internal::GetCapturedStdout();
    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    EXPECT_EQ(runtime.runOutcome(), RunOutcome::Stopped) << log;

    // The controller is seen from the first frame the window has pumped; from then on each frame
    // moves the sprite 8 pixels up and 127 / 16 pixels right.
    const auto positions = test::printedSpritePositions(log);
    ASSERT_EQ(positions.size(), 8u) << log;
    size_t steered = 0;
    for (size_t i = 1; i < positions.size(); ++i) {
        const int dx = positions[i].first - positions[i - 1].first;
        const int dy = positions[i].second - positions[i - 1].second;
        if (dx == 7 && dy == -8)
            ++steered;
        else
            EXPECT_EQ(steered, 0u) << "frame " << i << " moved by " << dx << "," << dy << "\n" << log;
    }
    EXPECT_GE(steered, 1u) << log;
    EXPECT_NE(log.find(" buttons=0xffef\n"), std::string::npos) << log;
    EXPECT_EQ(test::checkLastShotHasSpriteAt(shots, positions.back()), "");
}

} // namespace
} // namespace nxr
