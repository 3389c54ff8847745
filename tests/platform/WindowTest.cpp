/*
 * Runs the window, presenter and shared context against a real SDL window and OpenGL context. For
 * input, a test pushes SDL events, endFrame() pumps them into the Input object, and the test reads
 * that snapshot; nothing arrives before the pump runs. For drawing, a test draws through
 * GlPresenter and reads pixels back before any endFrame(), while the frame is still in the buffer.
 * GL calls on the test thread rely on the context that open() made current.
 */
#include "nxrRuntime/platform/Window.h"
#include "nxrRuntime/platform/GlPresenter.h"
#include "nxrRuntime/platform/SdlInputMap.h"
#include "nxrRuntime/platform/SharedGlContext.h"
#include "tests/support/KeepLoadedLibrariesMapped.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace nxr::platform {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

using test::keepLoadedLibrariesMapped;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        input.reset();
        ASSERT_TRUE(window.open(64, 32, "platform test"));
        keepLoadedLibrariesMapped();
    }

    // Turns a key code back into a scancode, since that is what the pump maps. The check for an
    // unknown scancode catches a key without a mapping, which would otherwise look like a lost
    // event.
    void pushKey(int key, bool down) {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.key.keysym.scancode = sdl::scancodeFromKeyCode(key);
        ASSERT_NE(event.key.keysym.scancode, SDL_SCANCODE_UNKNOWN) << key;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }

    // y counts from the bottom row, as OpenGL does, while the presenter's coordinates start at the
    // top.
    Pixel readPixel(int x, int y) {
        Pixel p{};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        return p;
    }

    // Declared before window, which is built on it: members are destroyed in reverse order, so
    // input outlives the window.
    Input input;
    Window window{input};
};

TEST_F(WindowTest, OpensACoreContextOfAtLeast33) {
    EXPECT_TRUE(window.isReady());
    EXPECT_TRUE(input.windowState().ready);
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    // epoxy packs the version as 10 * major + minor, so 33 means 3.3.
    EXPECT_GE(epoxy_gl_version(), 33) << version;
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(window.screenWidth(), 64);
    EXPECT_EQ(window.screenHeight(), 32);
    EXPECT_GT(window.renderWidth(), 0);
    EXPECT_GT(window.dpiScale(), 0.0f);

    // Closing must clear the ready flag in the snapshot too, and leave the object fit to be opened
    // again.
    window.close();
    EXPECT_FALSE(window.isReady());
    EXPECT_FALSE(input.windowState().ready);
    EXPECT_EQ(window.screenWidth(), 0);
    EXPECT_TRUE(window.open(64, 32, "again"));
}

TEST_F(WindowTest, SecondOpenIsRefused) {
    // The refusal must not disturb the window that is already open.
    EXPECT_FALSE(window.open(32, 32, "twice"));
    EXPECT_TRUE(window.isReady());
}

TEST_F(WindowTest, MonitorQueriesAnswerOrGiveZero) {
    const int count = window.monitorCount();
    EXPECT_GE(count, 0);
    for (int m = 0; m < count; ++m) {
        EXPECT_GE(window.monitorWidth(m), 0);
        EXPECT_GE(window.monitorHeight(m), 0);
    }
    // A monitor that does not exist cannot be queried.
    EXPECT_EQ(window.monitorWidth(count + 3), 0);
    EXPECT_EQ(window.monitorHeight(-1), 0);
    const MonitorPosition p = window.monitorPosition(count + 3);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_GE(window.currentMonitor(), 0);
    // With no monitors the bound becomes 1, so the only accepted answer is 0.
    EXPECT_LT(window.currentMonitor(), std::max(count, 1));
}

TEST_F(WindowTest, DecorationAndSizeFollowRequests) {
    EXPECT_FALSE(window.isUndecorated());
    window.setUndecorated(true);
    // The offscreen driver has no decorations to remove: the window then truthfully stays decorated.
    const bool offscreen = std::strcmp(SDL_GetCurrentVideoDriver(), "offscreen") == 0;
    // Both the window and the snapshot must report what the driver really did, not what was asked
    // for.
    EXPECT_EQ(window.isUndecorated(), !offscreen);
    EXPECT_EQ(input.windowState().undecorated, !offscreen); // the pad's mouse capture reads it
    window.setUndecorated(false);
    EXPECT_FALSE(window.isUndecorated());
    EXPECT_FALSE(input.windowState().undecorated);

    window.setSize(100, 50);
    // The pump runs once so that the size change can arrive before it is read.
    window.endFrame();
    EXPECT_EQ(window.screenWidth(), 100);
    EXPECT_EQ(window.screenHeight(), 50);
}

TEST_F(WindowTest, FullscreenModesAreReportedToTheSnapshot) {
    window.setBorderlessWindowed(true);
    // A video driver may refuse the mode, so the snapshot is compared with the window's own answer
    // and not with true.
    EXPECT_EQ(input.windowState().borderlessWindowed, window.isBorderlessWindowed());
    // The two modes exclude each other, whichever of them took effect.
    EXPECT_FALSE(input.windowState().fullscreen && input.windowState().borderlessWindowed);
    window.setBorderlessWindowed(false);
    EXPECT_FALSE(window.isBorderlessWindowed());
    EXPECT_FALSE(input.windowState().borderlessWindowed);
    window.setFullscreen(true);
    EXPECT_EQ(input.windowState().fullscreen, window.isFullscreen());
    // Leaving a mode must work whether or not entering it did, so this is checked against false.
    window.setFullscreen(false);
    EXPECT_FALSE(window.isFullscreen());
    EXPECT_FALSE(input.windowState().fullscreen);
}

TEST_F(WindowTest, InjectedKeyPressIsSeenOnceAndHeldUntilReleased) {
    pushKey(KeyEnter, true);
    window.endFrame();
    EXPECT_TRUE(input.isKeyDown(KeyEnter));
    EXPECT_TRUE(input.takeKeyPressed(KeyEnter));
    EXPECT_FALSE(input.takeKeyPressed(KeyEnter));

    // Auto-repeat is not a new press.
    SDL_Event repeat{};
    // The edge was already taken and the key is still held, so a new edge after this frame could
    // come only from the repeat.
    repeat.type = SDL_KEYDOWN;
    repeat.key.repeat = 1;
    repeat.key.keysym.scancode = SDL_SCANCODE_RETURN;
    SDL_PushEvent(&repeat);
    window.endFrame();
    EXPECT_FALSE(input.takeKeyPressed(KeyEnter));

    pushKey(KeyEnter, false);
    window.endFrame();
    EXPECT_FALSE(input.isKeyDown(KeyEnter));
}

TEST_F(WindowTest, KeysMapByTheirPlaceOnTheKeyboard) {
    struct Case {
        SDL_Scancode scancode;
        int key;
    };
    // The expected codes are plain numbers and not the Key constants, so a changed constant or
    // table entry is noticed.
    const Case cases[] = {
        {SDL_SCANCODE_A, 65},         {SDL_SCANCODE_Z, 90},         {SDL_SCANCODE_0, 48},
        {SDL_SCANCODE_1, 49},         {SDL_SCANCODE_9, 57},         {SDL_SCANCODE_SPACE, 32},
        {SDL_SCANCODE_F1, 290},       {SDL_SCANCODE_F12, 301},      {SDL_SCANCODE_KP_0, 320},
        {SDL_SCANCODE_KP_7, 327},     {SDL_SCANCODE_KP_ENTER, 335}, {SDL_SCANCODE_LALT, 342},
        {SDL_SCANCODE_RALT, 346},     {SDL_SCANCODE_LSHIFT, 340},   {SDL_SCANCODE_RSHIFT, 344},
        {SDL_SCANCODE_UP, 265},       {SDL_SCANCODE_ESCAPE, 256},   {SDL_SCANCODE_GRAVE, 96},
        {SDL_SCANCODE_BACKSLASH, 92}, {SDL_SCANCODE_TAB, 258},
    };
    for (const Case& c : cases) {
        SDL_Event event{};
        // The state field stays zero, which is SDL_RELEASED, so the pump has to go by the event
        // type. No releases follow: all the keys are down together when they are checked.
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = c.scancode;
        SDL_PushEvent(&event);
    }
    SDL_Event unmapped{};
    unmapped.type = SDL_KEYDOWN;
    // F13 stands for a key without a code. It maps to KeyNull, which must not itself become a key
    // that reads as down.
    unmapped.key.keysym.scancode = SDL_SCANCODE_F13;
    SDL_PushEvent(&unmapped);
    window.endFrame();
    for (const Case& c : cases) {
        EXPECT_TRUE(input.isKeyDown(c.key)) << SDL_GetScancodeName(c.scancode);
        // Checks the reverse mapping as well, which pushKey() depends on.
        EXPECT_EQ(sdl::scancodeFromKeyCode(c.key), c.scancode) << c.key;
    }
    EXPECT_FALSE(input.isKeyDown(KeyNull));
    EXPECT_EQ(sdl::keyCodeFromScancode(SDL_SCANCODE_F13), KeyNull);
}

TEST_F(WindowTest, MouseButtonsAndMotionReachTheSnapshot) {
    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    press.button.state = SDL_PRESSED;
    SDL_PushEvent(&press);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.xrel = 5;
    motion.motion.yrel = -3;
    SDL_PushEvent(&motion);
    // SDL copies an event when it is pushed, so the same one can be sent twice. The motions add up
    // within one frame: 2 * 5 = 10 and 2 * -3 = -6.
    SDL_PushEvent(&motion);
    window.endFrame();
    EXPECT_TRUE(input.isMouseButtonDown(MouseRight));
    EXPECT_FALSE(input.isMouseButtonDown(MouseMiddle));
    EXPECT_TRUE(input.takeMouseButtonPressed(MouseRight));
    const Input::MouseDelta delta = input.takeMouseDelta();
    EXPECT_FLOAT_EQ(delta.x, 10.0f);
    EXPECT_FLOAT_EQ(delta.y, -6.0f);
}

TEST_F(WindowTest, CursorCaptureRequestFromAnotherThreadIsAppliedByThePump) {
    std::thread game([this] { input.disableCursor(); });
    game.join();
    // The wish is visible at once, before the pump has applied it to the real cursor.
    EXPECT_TRUE(input.isCursorHidden());
    window.endFrame();
    bool hidden = false;
    EXPECT_FALSE(input.takeCursorRequest(hidden)); // taken by the pump
    input.enableCursor();
    EXPECT_FALSE(input.isCursorHidden());
    window.endFrame();
}

TEST_F(WindowTest, QuitAndCloseEventsAskToClose) {
    // A frame without a quit event comes first, to show that the flag is not simply set from the
    // start.
    window.endFrame();
    EXPECT_FALSE(window.shouldClose());
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    window.endFrame();
    EXPECT_TRUE(window.shouldClose());
}

// A texture with four coloured texels: red, green on the top row; blue, white below.
Texture makeQuadrantTexture() {
    // Rows are given top first, four bytes per texel. Point filtering keeps the colours unmixed,
    // so the readback can compare exact values.
    const std::uint8_t pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    return GlPresenter::createTexture(2, 2, pixels, TextureFilter::Point);
}

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kWhite{255, 255, 255, 255};
constexpr Pixel kBlack{0, 0, 0, 255};

TEST_F(WindowTest, PresenterDrawsATexturedQuadTopRowUp) {
    GlPresenter presenter;
    ASSERT_TRUE(presenter.init());
    Texture texture = makeQuadrantTexture();
    ASSERT_NE(texture.id, 0u);

    const int fbw = window.renderWidth();
    const int fbh = window.renderHeight();
    // Takes the framebuffer size and then the logical size. Drawing uses the logical 64 by 32
    // units, while pixel reads need framebuffer pixels, hence the factor sx below.
    presenter.beginScreen(fbw, fbh, 64, 32);
    presenter.clear(0, 0, 0, 1);
    // Left half of the window; the right half stays black.
    presenter.drawTexture(texture, {0, 0, 2, 2}, {0, 0, 32, 32});
    // Waits until the drawing is done before pixels are read.
    glFinish();
    // glReadPixels counts rows from the bottom.
    const int sx = fbw / 64;
    // Each texel covers 16 by 16 units, and the samples at 8 and 24 lie in the middle of them.
    // With a 64 by 32 framebuffer sx is 1, so this reads row 32 - 1 - 8 = 23 from the bottom,
    // which is in the upper half.
    EXPECT_EQ(readPixel(8 * sx, fbh - 1 - 8 * sx), kRed);
    EXPECT_EQ(readPixel(24 * sx, fbh - 1 - 8 * sx), kGreen);
    EXPECT_EQ(readPixel(8 * sx, 8 * sx), kBlue);
    EXPECT_EQ(readPixel(24 * sx, 8 * sx), kWhite);
    // x = 48 lies outside the quad, so the clear colour must still be there.
    EXPECT_EQ(readPixel(48 * sx, 16 * sx), kBlack);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Textures and presenter are released while the window, and with it the context, still exists.
    // The id is set to 0 so that the handle no longer names a texture.
    GlPresenter::destroyTexture(texture);
    EXPECT_EQ(texture.id, 0u);
    presenter.shutdown();
}

TEST_F(WindowTest, RenderTargetDrawnBackWithNegativeHeightIsUpright) {
    GlPresenter presenter;
    ASSERT_TRUE(presenter.init());
    Texture texture = makeQuadrantTexture();
    RenderTarget target = GlPresenter::createRenderTarget(8, 8);
    ASSERT_NE(target.framebuffer, 0u);

    const int fbw = window.renderWidth();
    const int fbh = window.renderHeight();
    presenter.beginScreen(fbw, fbh, 64, 32);
    // Drawing goes to the target until endTarget(), which must bring back the screen and its
    // logical size: the clear and draw that follow rely on it.
    presenter.beginTarget(target);
    presenter.clear(0, 0, 0, 1);
    presenter.drawTexture(texture, {0, 0, 2, 2}, {0, 0, 8, 8});
    presenter.endTarget();
    presenter.clear(0, 0, 0, 1);
    // OpenGL stores a target's rows from the bottom up, so drawn back as it is the picture would
    // stand on its head. The source height of -8 flips it.
    presenter.drawTexture(target.texture, {0, 0, 8, -8}, {32, 0, 32, 32});
    glFinish();
    const int sx = fbw / 64;
    // The samples are those of the direct draw moved right by 32: 8 becomes 40 and 24 becomes 56.
    // The left half must stay black.
    EXPECT_EQ(readPixel(40 * sx, fbh - 1 - 8 * sx), kRed);
    EXPECT_EQ(readPixel(56 * sx, fbh - 1 - 8 * sx), kGreen);
    EXPECT_EQ(readPixel(40 * sx, 8 * sx), kBlue);
    EXPECT_EQ(readPixel(56 * sx, 8 * sx), kWhite);
    EXPECT_EQ(readPixel(8 * sx, 16 * sx), kBlack);

    GlPresenter::destroyRenderTarget(target);
    GlPresenter::destroyTexture(texture);
    presenter.shutdown();
}

TEST_F(WindowTest, PresenterRejectsEmptyTextures) {
    // A zero or negative size gives a handle of 0, which callers test for.
    EXPECT_EQ(GlPresenter::createTexture(0, 4, nullptr, TextureFilter::Point).id, 0u);
    EXPECT_EQ(GlPresenter::createRenderTarget(-1, 4).framebuffer, 0u);
}

TEST_F(WindowTest, SharedContextOnAnotherThreadSharesTextures) {
    std::unique_ptr<SharedGlContext> shared = SharedGlContext::createFromCurrent("gs-native");
    ASSERT_NE(shared, nullptr);
    // Creating a context in SDL makes it current, so createFromCurrent() has to restore the
    // window's own one afterwards.
    SDL_GLContext mainContext = SDL_GL_GetCurrentContext();
    ASSERT_NE(mainContext, nullptr); // the window's context is current again

    // The renderer thread makes a green texture on the shared context.
    GLuint made = 0;
    std::string version;
    std::thread renderer([&] {
        // A failed ASSERT leaves only this lambda, not the test. made then stays 0 and the check
        // after the join stops the test.
        ASSERT_TRUE(shared->makeCurrent());
        version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
        const std::uint8_t green[4] = {0, 255, 0, 255};
        glGenTextures(1, &made);
        glBindTexture(GL_TEXTURE_2D, made);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, green);
        // The default minifying filter expects mipmaps. With only level 0 given, the texture would
        // be incomplete and would not show its green.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Completes the upload before the other context uses the texture.
        glFinish();
        // A context can be current on one thread at a time, so it is let go before the thread ends
        // and the main thread destroys it.
        shared->releaseCurrent();
    });
    // After the join, made and version can be read without a lock.
    renderer.join();
    EXPECT_FALSE(version.empty());
    ASSERT_NE(made, 0u);

    GlPresenter presenter;
    ASSERT_TRUE(presenter.init());
    const int fbw = window.renderWidth();
    const int fbh = window.renderHeight();
    presenter.beginScreen(fbw, fbh, 64, 32);
    presenter.clear(0, 0, 0, 1);
    // Wraps the raw texture name with its size and stretches the single texel over the whole
    // window, so the middle pixel must be green.
    presenter.drawTexture({made, 1, 1}, {0, 0, 1, 1}, {0, 0, 64, 32});
    glFinish();
    EXPECT_EQ(readPixel(fbw / 2, fbh / 2), kGreen);
    // The name belongs to both contexts, so the window's context can delete it.
    glDeleteTextures(1, &made);
    presenter.shutdown();
    shared.reset();
}

// Uses no fixture, so this test opens no window and no context is current to share with.
TEST(SharedGlContextTest, NeedsACurrentContext) {
    EXPECT_EQ(SharedGlContext::createFromCurrent("gs-native"), nullptr);
}

} // namespace
} // namespace nxr::platform

namespace nxr::platform {
namespace {

// Follows a virtual controller from attach to detach through the pump: it takes the first slot,
// its state appears under the project's own codes, and the slot is free again once it is gone.
TEST_F(WindowTest, GamepadButtonsAndAxesArriveUnderTheirCodes) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device, 0) << SDL_GetError();
    window.endFrame(); // the pump opens the new controller
    ASSERT_TRUE(input.isGamepadAvailable(0));
    EXPECT_FALSE(input.isGamepadAvailable(1));
    // A resting trigger must read -1, not 0, even before it has moved.
    EXPECT_FLOAT_EQ(input.gamepadAxis(0, GamepadAxisLeftTrigger), -1.0f);

    // Opens the same device a second time to set its state. SDL counts the opens, so the close
    // below does not take the pump's handle away.
    SDL_Joystick* joystick = SDL_JoystickOpen(device);
    ASSERT_NE(joystick, nullptr);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
    SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_PRESSED);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    // Makes SDL take over the virtual values, so that endFrame() finds them.
    SDL_JoystickUpdate();
    window.endFrame();
    EXPECT_TRUE(input.isGamepadButtonDown(0, GamepadRightFaceDown));
    EXPECT_TRUE(input.isGamepadButtonDown(0, GamepadLeftFaceRight));
    EXPECT_FALSE(input.isGamepadButtonDown(0, GamepadRightFaceRight));
    // Both ends must land exactly on -1 and 1 although the raw range is uneven: -32768 divided by
    // 32767 would give about -1.00003 and fail here.
    EXPECT_FLOAT_EQ(input.gamepadAxis(0, GamepadAxisLeftX), -1.0f);
    EXPECT_FLOAT_EQ(input.gamepadAxis(0, GamepadAxisRightTrigger), 1.0f);
    // A fully pulled trigger also counts as a button, while the one at rest does not.
    EXPECT_TRUE(input.isGamepadButtonDown(0, GamepadRightTrigger2));
    EXPECT_FALSE(input.isGamepadButtonDown(0, GamepadLeftTrigger2));

    SDL_JoystickClose(joystick);
    SDL_JoystickDetachVirtual(device);
    // The removal, too, reaches the snapshot only through the pump.
    window.endFrame();
    EXPECT_FALSE(input.isGamepadAvailable(0));
}

} // namespace
} // namespace nxr::platform
