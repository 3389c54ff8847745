/*
 * Runs the game window on SDL: it opens the window with its OpenGL context, paces frames, and
 * feeds keyboard, mouse, gamepad and window state into the Input object. A frame goes from
 * beginFrame, which ensures the right context, to endFrame, which swaps, waits and then pumps
 * events. Each pump ends by publishing the window state, and so do the setters that change the
 * window's mode, so readers of Input need no SDL calls. Failed steps in open fall back on close,
 * which undoes just what was reached.
 */
#include "nxrRuntime/platform/Window.h"

#include "nxrRuntime/platform/SdlInputMap.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <thread>

namespace nxr::platform {

namespace {

constexpr Uint32 kVideoSubsystems = SDL_INIT_VIDEO | SDL_INIT_EVENTS;

// A trigger counts as a pressed button a little past half of its travel.
constexpr float kTriggerButtonThreshold = 0.1f;

float stickReading(Sint16 raw) {
    return std::max(static_cast<float>(raw) / 32767.0f, -1.0f);
}

// SDL reports a trigger as 0 at rest and 32767 fully pulled; this stretches it to -1 to 1. Half
// travel, about 16384, reads close to 0, and the button threshold of 0.1 corresponds to about 55
// percent of the travel.
float triggerReading(Sint16 raw) {
    return std::clamp(static_cast<float>(raw) / 32767.0f, 0.0f, 1.0f) * 2.0f - 1.0f;
}

} // namespace

// Owns the SDL handles and records which subsystems were started, so that close can release
// exactly those.
struct Window::Impl {
    // A slot's index is the gamepad number given to Input. A null controller marks the slot as
    // free.
    struct Pad {
        SDL_GameController* controller = nullptr;
        SDL_JoystickID instance = -1;
    };

    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool videoOn = false;
    bool controllersOn = false;
    std::array<Pad, kGamepadCount> pads{};

    // Takes a device index, which is what SDL sends when a controller is added. Indices shift as
    // devices come and go, so the stable instance ID is stored for later matching.
    void openController(int deviceIndex) {
        if (!SDL_IsGameController(deviceIndex))
            return;
        const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(deviceIndex);
        // The same device may be announced more than once; a second slot would make one controller
        // appear as two.
        for (const Pad& pad : pads) {
            if (pad.controller && pad.instance == instance)
                return;
        }
        // The first free slot is used, so a new controller takes the lowest vacant number. With
        // all slots taken it is ignored.
        auto slot = std::find_if(pads.begin(), pads.end(), [](const Pad& p) { return !p.controller; });
        if (slot == pads.end())
            return;
        SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
        if (!controller)
            return;
        slot->controller = controller;
        slot->instance = instance;
    }

    // Takes an instance ID, unlike openController. The other slots stay where they are, so the
    // remaining players keep their gamepad numbers.
    void closeController(SDL_JoystickID instance) {
        for (Pad& pad : pads) {
            if (pad.controller && pad.instance == instance) {
                SDL_GameControllerClose(pad.controller);
                pad = {};
            }
        }
    }

    void closeControllers() {
        for (Pad& pad : pads) {
            if (pad.controller)
                SDL_GameControllerClose(pad.controller);
            pad = {};
        }
    }

    // Builds a complete snapshot from SDL's current state. An empty slot yields the default state,
    // which is how an unplugged gamepad loses its old buttons and axes.
    Input::Gamepad readPad(const Pad& pad) const {
        Input::Gamepad state;
        if (!pad.controller)
            return state;
        state.connected = true;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
            const auto button = static_cast<SDL_GameControllerButton>(b);
            const int code = sdl::gamepadButtonFromSdl(button);
            if (code != GamepadUnknown)
                state.buttons[code] = SDL_GameControllerGetButton(pad.controller, button) != 0;
        }
        auto axis = [&](SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(pad.controller, a); };
        state.axes[GamepadAxisLeftX] = stickReading(axis(SDL_CONTROLLER_AXIS_LEFTX));
        state.axes[GamepadAxisLeftY] = stickReading(axis(SDL_CONTROLLER_AXIS_LEFTY));
        state.axes[GamepadAxisRightX] = stickReading(axis(SDL_CONTROLLER_AXIS_RIGHTX));
        state.axes[GamepadAxisRightY] = stickReading(axis(SDL_CONTROLLER_AXIS_RIGHTY));
        state.axes[GamepadAxisLeftTrigger] = triggerReading(axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        state.axes[GamepadAxisRightTrigger] = triggerReading(axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        // Controllers report the lower shoulders only as axes; the codes also have them as buttons.
        state.buttons[GamepadLeftTrigger2] = state.axes[GamepadAxisLeftTrigger] > kTriggerButtonThreshold;
        // Read from the converted axes, so this has to follow their assignment.
        state.buttons[GamepadRightTrigger2] = state.axes[GamepadAxisRightTrigger] > kTriggerButtonThreshold;
        return state;
    }
};

// Touches no SDL state. The Input is held by reference and used again by the destructor, so it has
// to outlive the window.
Window::Window(Input& input) : input_(input), impl_(std::make_unique<Impl>()) {}

Window::~Window() {
    close();
}

bool Window::isReady() const {
    return impl_->window != nullptr;
}

bool Window::open(int width, int height, const std::string& title, const WindowOptions& options) {
    if (isReady()) {
        std::fprintf(stderr, "[platform] the window is already open\n");
        return false;
    }
    if (SDL_InitSubSystem(kVideoSubsystems) != 0) {
        std::fprintf(stderr, "[platform] cannot start the video subsystem: %s\n", SDL_GetError());
        return false;
    }
    // Set at once so that close releases the subsystem on the failure paths below.
    impl_->videoOn = true;
    // Gamepads are polled whether or not the window has focus; SDL would otherwise freeze their
    // state while the window is in the background.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Without controller support the game still runs on keyboard and mouse.
    impl_->controllersOn = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;

    // Attributes persist between context creations, so leftovers from an earlier one would
    // otherwise affect this context.
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);

    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    // Sizes of zero or less are raised to 1.
    impl_->window =
        SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED_DISPLAY(0), SDL_WINDOWPOS_CENTERED_DISPLAY(0),
                         std::max(width, 1), std::max(height, 1), flags);
    if (!impl_->window) {
        std::fprintf(stderr, "[platform] cannot open the window: %s\n", SDL_GetError());
        close();
        return false;
    }
    // Also makes the new context current, which the version query below depends on.
    impl_->context = SDL_GL_CreateContext(impl_->window);
    if (!impl_->context) {
        std::fprintf(stderr, "[platform] cannot create an OpenGL 3.3 core context: %s\n", SDL_GetError());
        close();
        return false;
    }
    // epoxy_gl_version returns ten times the major version plus the minor, so 3.3 is 33 and 4.6 is
    // 46. OpenGL ES is refused whatever its version.
    if (!epoxy_is_desktop_gl() || epoxy_gl_version() < 33) {
        std::fprintf(stderr, "[platform] OpenGL 3.3 core is not available (version %d)\n",
                     epoxy_gl_version());
        close();
        return false;
    }
    // The swap interval belongs to the current context, so it can be set only after the context
    // exists.
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    // A close request stays latched through close, so reopening has to clear it.
    closeRequested_ = false;
    nextFrame_ = {};
    // Makes the window visible to readers of Input before the first endFrame.
    publishWindowState();
    return true;
}

// Releases in reverse order of creation: controllers, context, window, then subsystems. Each
// handle and flag is cleared once released, so a repeated call, or one after a partly failed open,
// skips what is gone.
void Window::close() {
    if (!impl_)
        return;
    impl_->closeControllers();
    if (impl_->context) {
        // The current context is tracked per thread, so this detaches it from the calling thread
        // alone.
        if (SDL_GL_GetCurrentContext() == impl_->context)
            SDL_GL_MakeCurrent(impl_->window, nullptr);
        SDL_GL_DeleteContext(impl_->context);
        impl_->context = nullptr;
    }
    if (impl_->window) {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_DestroyWindow(impl_->window);
        impl_->window = nullptr;
    }
    if (impl_->controllersOn) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        impl_->controllersOn = false;
    }
    if (impl_->videoOn) {
        // SDL counts references to its subsystems, so video keeps running while another user, such
        // as a SharedGlContext, holds one.
        SDL_QuitSubSystem(kVideoSubsystems);
        impl_->videoOn = false;
    }
    input_.reset();
}

// Switches back if other code left a different context current on this thread, and skips the call
// when nothing changed.
void Window::beginFrame() {
    if (isReady() && SDL_GL_GetCurrentContext() != impl_->context)
        SDL_GL_MakeCurrent(impl_->window, impl_->context);
}

void Window::endFrame() {
    if (!isReady())
        return;
    // The swap comes before the wait and the events after it, so the next frame sees input that
    // arrived during the sleep.
    SDL_GL_SwapWindow(impl_->window);
    if (framePeriod_.count() > 0) {
        const auto now = std::chrono::steady_clock::now();
        // After a stall, start counting again instead of racing to catch up.
        if (nextFrame_ + framePeriod_ < now)
            nextFrame_ = now;
        // Deadlines advance by whole periods, so small sleep errors do not add up. With a period
        // of 10 ms and a last deadline of 100, arriving at 104 sleeps until 110, while arriving at
        // 113 restarts the count and sleeps until 123.
        nextFrame_ += framePeriod_;
        std::this_thread::sleep_until(nextFrame_);
    }
    pumpEvents();
}

// For 60 the period is about 16.67 ms. Zero and negative rates turn the wait off, and clearing the
// deadline makes a new rate start from the next frame.
void Window::setTargetFps(int fps) {
    framePeriod_ = fps > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(1.0 / fps))
                           : std::chrono::steady_clock::duration::zero();
    nextFrame_ = {};
}

void Window::pumpEvents() {
    const Uint32 windowId = SDL_GetWindowID(impl_->window);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                closeRequested_ = true;
                break;
            case SDL_WINDOWEVENT:
                // Other SDL windows, such as the hidden one of a SharedGlContext, also deliver
                // events here, so the ID is compared.
                if (event.window.event == SDL_WINDOWEVENT_CLOSE && event.window.windowID == windowId)
                    closeRequested_ = true;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP:
                // Auto-repeat of a held key is dropped, so Input sees one press and one release.
                if (!event.key.repeat)
                    input_.setKey(sdl::keyCodeFromScancode(event.key.keysym.scancode),
                                  event.type == SDL_KEYDOWN);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                input_.setMouseButton(sdl::mouseButtonFromSdl(event.button.button),
                                      event.type == SDL_MOUSEBUTTONDOWN);
                break;
            case SDL_MOUSEMOTION:
                input_.addMouseMotion(static_cast<float>(event.motion.xrel),
                                      static_cast<float>(event.motion.yrel));
                break;
            case SDL_CONTROLLERDEVICEADDED:
                impl_->openController(event.cdevice.which);
                break;
            case SDL_CONTROLLERDEVICEREMOVED:
                impl_->closeController(event.cdevice.which);
                break;
            default:
                break;
        }
    }
    bool hidden = false;
    // The request is applied here because SDL's mouse calls belong on the main thread. Relative
    // mode hides the cursor and keeps motion coming at the screen edge.
    if (input_.takeCursorRequest(hidden))
        SDL_SetRelativeMouseMode(hidden ? SDL_TRUE : SDL_FALSE);
    // Follows the event loop so that controllers just added or removed are already in their slots.
    // Free slots are written too.
    for (int pad = 0; pad < kGamepadCount; ++pad)
        input_.setGamepad(pad, impl_->readPad(impl_->pads[pad]));
    publishWindowState();
}

void Window::publishWindowState() {
    Input::WindowState state;
    if (isReady()) {
        const Uint32 flags = SDL_GetWindowFlags(impl_->window);
        // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit plus one more.
        // Masking with the wider value and comparing the result tells the two modes apart, where
        // testing the single bit would accept both.
        const Uint32 fullscreen = flags & SDL_WINDOW_FULLSCREEN_DESKTOP;
        state.ready = true;
        state.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
        state.fullscreen = fullscreen == SDL_WINDOW_FULLSCREEN;
        state.borderlessWindowed = fullscreen == SDL_WINDOW_FULLSCREEN_DESKTOP;
        state.undecorated = (flags & SDL_WINDOW_BORDERLESS) != 0;
    }
    input_.setWindowState(state);
}

int Window::screenWidth() const {
    int w = 0;
    if (isReady())
        SDL_GetWindowSize(impl_->window, &w, nullptr);
    return w;
}

int Window::screenHeight() const {
    int h = 0;
    if (isReady())
        SDL_GetWindowSize(impl_->window, nullptr, &h);
    return h;
}

int Window::renderWidth() const {
    int w = 0;
    if (isReady())
        SDL_GL_GetDrawableSize(impl_->window, &w, nullptr);
    return w;
}

int Window::renderHeight() const {
    int h = 0;
    if (isReady())
        SDL_GL_GetDrawableSize(impl_->window, nullptr, &h);
    return h;
}

// A drawable 2560 wide in a window 1280 wide gives 2.0. Only widths are compared.
float Window::dpiScale() const {
    const int w = screenWidth();
    const int drawable = renderWidth();
    return w > 0 && drawable > 0 ? static_cast<float>(drawable) / static_cast<float>(w) : 1.0f;
}

void Window::setPosition(int x, int y) {
    if (isReady())
        SDL_SetWindowPosition(impl_->window, x, y);
}

void Window::setSize(int width, int height) {
    if (isReady())
        SDL_SetWindowSize(impl_->window, std::max(width, 1), std::max(height, 1));
}

bool Window::isUndecorated() const {
    return isReady() && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_BORDERLESS) != 0;
}

void Window::setUndecorated(bool undecorated) {
    if (!isReady())
        return;
    SDL_SetWindowBordered(impl_->window, undecorated ? SDL_FALSE : SDL_TRUE);
    publishWindowState();
}

bool Window::isFullscreen() const {
    return isReady() &&
           (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN;
}

// Passing 0 returns to a normal window from either full-screen mode, so switching this off also
// ends borderless mode.
void Window::setFullscreen(bool on) {
    if (!isReady())
        return;
    if (SDL_SetWindowFullscreen(impl_->window, on ? SDL_WINDOW_FULLSCREEN : 0) != 0)
        std::fprintf(stderr, "[platform] cannot change full-screen mode: %s\n", SDL_GetError());
    // Published after a failure as well, since the flags are read back from SDL and show the mode
    // really in force.
    publishWindowState();
}

bool Window::isBorderlessWindowed() const {
    return isReady() && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                            SDL_WINDOW_FULLSCREEN_DESKTOP;
}

void Window::setBorderlessWindowed(bool on) {
    if (!isReady())
        return;
    if (SDL_SetWindowFullscreen(impl_->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        std::fprintf(stderr, "[platform] cannot change borderless mode: %s\n", SDL_GetError());
    publishWindowState();
}

bool Window::isFocused() const {
    return isReady() && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_INPUT_FOCUS) != 0;
}

int Window::monitorCount() const {
    // SDL returns a negative error code when video is not running, which becomes 0 here.
    return std::max(SDL_GetNumVideoDisplays(), 0);
}

int Window::currentMonitor() const {
    return isReady() ? std::max(SDL_GetWindowDisplayIndex(impl_->window), 0) : 0;
}

// Uses the desktop mode, so an exclusive full-screen mode with another resolution does not change
// the answer.
int Window::monitorWidth(int monitor) const {
    SDL_DisplayMode mode{};
    return SDL_GetDesktopDisplayMode(monitor, &mode) == 0 ? mode.w : 0;
}

int Window::monitorHeight(int monitor) const {
    SDL_DisplayMode mode{};
    return SDL_GetDesktopDisplayMode(monitor, &mode) == 0 ? mode.h : 0;
}

MonitorPosition Window::monitorPosition(int monitor) const {
    SDL_Rect bounds{};
    if (SDL_GetDisplayBounds(monitor, &bounds) != 0)
        return {};
    return {bounds.x, bounds.y};
}

} // namespace nxr::platform
