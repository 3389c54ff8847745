// The whole launcher on a real X display (Xvfb) with SDL's software renderer, driven by injected
// events through every tab and an unpack; one PNG per tab goes to NXR_LAUNCHER_SHOTS.

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "launcher/core/GameLaunch.h"
#include "launcher/ui/LauncherShell.h"
#include "nxrRuntime/platform/ImageExport.h"
#include "tests/launcher/IsoFixtures.h"
#include "tests/launcher/VirtualController.h"
#include "tests/support/KeepLoadedLibrariesMapped.h"

namespace nxr::launcher {
namespace {

namespace fs = std::filesystem;

class LauncherSmoke : public ::testing::Test {
protected:
    void frames(int count) {
        for (int i = 0; i < count; ++i)
            runLauncherFrame(app);
    }

    void pushMouseButton(Uint32 type, int x, int y) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(app.window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }

    // A left click at window coordinates given in interface units.
    // framesAfter: frames drawn after the release; the first of them acts on the click.
    void click(float x, float y, int framesAfter = 2) {
        clickPixel(static_cast<int>(x * app.uiScale), static_cast<int>(y * app.uiScale), framesAfter);
    }

    void clickPixel(int px, int py, int framesAfter = 2) {
        // The pointer moves through the X server; wait until the interface has seen it arrive.
        SDL_WarpMouseInWindow(app.window, px, py);
        for (int i = 0; i < 200; ++i) {
            frames(1);
            const ImVec2 mouse = ImGui::GetIO().MousePos;
            if (static_cast<int>(mouse.x) == px && static_cast<int>(mouse.y) == py)
                break;
        }
        frames(2); // the interface sees the hover before the press
        pushMouseButton(SDL_MOUSEBUTTONDOWN, px, py);
        frames(1);
        pushMouseButton(SDL_MOUSEBUTTONUP, px, py);
        frames(framesAfter);
    }

    void screenshot(const std::string& name) {
        const char* folder = std::getenv("NXR_LAUNCHER_SHOTS");
        if (!folder)
            return;
        int width = 0;
        int height = 0;
        SDL_GetRendererOutputSize(app.renderer, &width, &height);
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        ASSERT_EQ(
            SDL_RenderReadPixels(app.renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4),
            0)
            << SDL_GetError();
        fs::create_directories(folder);
        EXPECT_TRUE(platform::writePng(fs::path(folder) / (name + ".png"), pixels.data(), width, height));
    }

    void pushKey(SDL_Keycode key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.state = SDL_PRESSED;
        SDL_PushEvent(&event);
    }

    nxr::test::TempFolder folder;
    LauncherApp app;
};

TEST(LauncherShell, InterfaceScaleFollowsTheScreensDpiWithinOneToThree) {
    EXPECT_EQ(uiScaleForDpi(96), 1.0f);
    EXPECT_EQ(uiScaleForDpi(72), 1.0f);
    EXPECT_EQ(uiScaleForDpi(144), 1.5f);
    EXPECT_EQ(uiScaleForDpi(384), 3.0f);
}

TEST_F(LauncherSmoke, EveryTabAndAnUnpack) {
    // A launcher folder with a stand-in game and a disc image with enough data to unpack over frames.
    const fs::path launcherFolder = folder.makeFolder("Kestrune Launcher");
    folder.write("src/SLUS_990.17", std::string(300000, 'e'));
    folder.write("src/DATA/BIG.BIN", std::string(12 * kUnpackChunkBytes, 'd'));
    ASSERT_TRUE(test::makeToolImage("xorriso", folder.path() / "src", folder.path() / "Disc 1.iso"));
    folder.write("Kestrune Launcher/Kestrune", "#!/bin/sh\necho \"$@\" > \"$0.ran\"\n");
    ::chmod((launcherFolder / "Kestrune").c_str(), 0755);
    LauncherSettings settings = makeDefaultSettings();
    settings.game.disc1_path = (folder.path() / "Disc 1.iso").string();
    settings.launcher.close_on_launch = false;
    saveSettings(launcherFolder / "settings.json", settings);

    startLauncher(app, launcherFolder);
    nxr::test::keepLoadedLibrariesMapped();
    frames(3);
    EXPECT_TRUE(fs::is_directory(launcherFolder / "saves"));

    const char* names[kTabCount] = {"game", "display", "graphics", "audio", "controls"};
    for (int tab = kTabCount - 1; tab >= 0; --tab) {
        const float windowPadding = 24;
        click(windowPadding + tab * (88 + 4) + 44, 92 + 17);
        EXPECT_EQ(app.currentTab, tab) << names[tab];
        if (tab == kTabControls) {
            // A PlayStation 4 controller plugged in while the launcher runs shows up with its live test.
            ASSERT_GE(test::attachVirtualPs4Controller(), 0) << SDL_GetError();
            frames(3);
            ASSERT_EQ(app.controllers.size(), 1u);
            EXPECT_EQ(app.activeControllerId, app.controllers.front().instanceId);
            // A capture consumes the next key before the interface sees it.
            app.captureAction = "cross";
            app.captureGamepad = false;
            pushKey(SDLK_k);
            frames(2);
            EXPECT_EQ(app.settings.input.keyboard.at("cross"), "K");
        }
        screenshot("tab-" + std::string(names[tab]));
    }
    EXPECT_TRUE(app.settings.game.disc1_path.ends_with("Disc 1.iso"));
    EXPECT_TRUE(app.discValid[0]);

    // The Game page's "ISO..." of disc 2 opens the launcher's own picker; Select stores its path.
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(app.window, &width, &height);
    click(width / app.uiScale - 157, 377);
    ASSERT_EQ(app.picker.target, PickTarget::Disc2);
    app.picker.typedPath = (folder.path() / "Disc 1.iso").string();
    frames(2);
    screenshot("picker");
    {
        const ImGuiWindow* picker = ImGui::FindWindowByName("Select a path");
        ASSERT_NE(picker, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        clickPixel(static_cast<int>(picker->Pos.x + style.WindowPadding.x + 10),
                   static_cast<int>(picker->Pos.y + picker->Size.y - style.WindowPadding.y -
                                    ImGui::GetFrameHeight() / 2));
    }
    EXPECT_EQ(app.picker.target, PickTarget::None);
    EXPECT_EQ(app.settings.game.disc2_path, (folder.path() / "Disc 1.iso").string());

    // Losing the keyboard focus ends a capture.
    app.captureAction = "circle";
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.windowID = SDL_GetWindowID(app.window);
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&focus);
    frames(1);
    EXPECT_TRUE(app.captureAction.empty());

    // The footer's buttons sit 58 units above the window's bottom edge.
    const float footer = height / app.uiScale - 58;
    const std::string savedText = nxr::test::readWholeFile(launcherFolder / "settings.json");
    click(24 + 92 + 10 + 60, footer); // Reset to defaults: in memory only
    EXPECT_EQ(app.statusText, "Defaults restored. Select Save to keep them.");
    EXPECT_TRUE(app.settings.game.disc1_path.empty());
    EXPECT_EQ(nxr::test::readWholeFile(launcherFolder / "settings.json"), savedText);
    click(width / app.uiScale - 150 + 63, 20 + 23); // PLAY saves, then finds no disc
    EXPECT_EQ(app.statusText, kSelectDiscText);
    EXPECT_TRUE(app.statusIsError);
    EXPECT_EQ(nxr::test::readWholeFile(launcherFolder / "settings.json"),
              renderSettingsText(makeDefaultSettings()));
    app.settings.game.disc1_path = (folder.path() / "Disc 1.iso").string();
    app.settings.launcher.close_on_launch = false;
    click(24 + 41, footer); // Save
    EXPECT_EQ(app.statusText, "Settings saved.");
    EXPECT_FALSE(app.statusIsError);
    EXPECT_EQ(nxr::test::readWholeFile(launcherFolder / "settings.json"), renderSettingsText(app.settings));

    // PLAY unpacks with the progress dialog; Cancel stops it. The job exists in the frame that
    // started it, however fast the worker is afterwards.
    click(width / app.uiScale - 150 + 63, 20 + 23, 1);
    ASSERT_TRUE(app.unpackJob) << app.statusText;
    EXPECT_EQ(app.statusText, kPreparingDiscText);
    for (int i = 0; i < 200 && app.unpackJob && app.unpackJob->done == 0; ++i)
        frames(1);
    frames(1);
    screenshot("unpack");
    // Cancel is the dialog's last widget, at its lower left corner.
    if (app.unpackJob) {
        const ImGuiWindow* dialog = ImGui::FindWindowByName("Preparing disc");
        ASSERT_NE(dialog, nullptr);
        const ImGuiStyle& style = ImGui::GetStyle();
        clickPixel(static_cast<int>(dialog->Pos.x + style.WindowPadding.x + 10),
                   static_cast<int>(dialog->Pos.y + dialog->Size.y - style.WindowPadding.y -
                                    ImGui::GetFrameHeight() / 2));
    }
    for (int i = 0; i < 500 && app.unpackJob; ++i)
        frames(1);
    EXPECT_FALSE(app.unpackJob);
    // A cancel that came after the last chunk lets the unpack complete and the game start.
    EXPECT_TRUE(app.statusText == kUnpackCancelledStatus || app.statusText == kGameStartedText)
        << app.statusText;

    // The next PLAY finishes the unpack and starts the game.
    fs::remove(launcherFolder / "Kestrune.ran");
    click(width / app.uiScale - 150 + 63, 20 + 23);
    for (int i = 0; i < 1000 && (app.unpackJob || !fs::exists(launcherFolder / "Kestrune.ran")); ++i)
        frames(1);
    EXPECT_EQ(app.statusText, kGameStartedText);
    EXPECT_TRUE(fs::exists(launcherFolder / "Kestrune.ran"));
    EXPECT_TRUE(isDiscUnpacked(folder.path() / "Disc 1.iso", launcherFolder / "disc1"));

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(runLauncherFrame(app));
    stopLauncher(app);
    SDL_Quit();
}

} // namespace
} // namespace nxr::launcher
