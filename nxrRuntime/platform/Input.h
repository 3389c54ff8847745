#pragma once

#include "nxrRuntime/platform/InputCodes.h"

#include <array>
#include <mutex>

namespace nxr::platform {

// Host input as the window's event pump last saw it. The pump runs on the main thread and writes;
// the game thread (pad reads) and the main thread (Alt+Enter) read. Nothing here calls the
// windowing library, so any thread may use the readers.
class Input {
public:
    struct Gamepad {
        bool connected = false;
        std::array<bool, kGamepadButtonCount> buttons{};
        std::array<float, kGamepadAxisCount> axes{}; // triggers rest at -1 while connected
    };
    struct WindowState {
        bool ready = false;
        bool focused = false;
        bool fullscreen = false;         // exclusive full-screen mode
        bool borderlessWindowed = false; // desktop-sized borderless mode
        bool undecorated = false;        // no title bar or border (how the runtime covers a monitor)
    };
    struct MouseDelta {
        float x = 0.0f;
        float y = 0.0f;
    };

    // Readers. Out-of-range codes read as released / absent.
    bool isKeyDown(int key) const;
    // True once per press: the edge stays latched until a reader takes it.
    bool takeKeyPressed(int key);
    bool isMouseButtonDown(int button) const;
    bool takeMouseButtonPressed(int button);
    // Motion since the previous call, so no movement is lost or counted twice whatever the reader's rate.
    MouseDelta takeMouseDelta();
    bool isGamepadAvailable(int pad) const;
    bool isGamepadButtonDown(int pad, int button) const;
    float gamepadAxis(int pad, int axis) const; // 0 for an absent pad or axis
    WindowState windowState() const;

    // Cursor capture: hidden, locked to the window, relative motion. The request takes effect at the
    // pump's next frame; isCursorHidden reports the requested state at once.
    void disableCursor() { requestCursor(true); }
    void enableCursor() { requestCursor(false); }
    bool isCursorHidden() const;

    // Writers, for the event pump.
    void setKey(int key, bool down);
    void setMouseButton(int button, bool down);
    void addMouseMotion(float dx, float dy);
    void setGamepad(int pad, const Gamepad& state);
    void setWindowState(const WindowState& state);
    // Returns true and the wanted state when a cursor request is waiting.
    bool takeCursorRequest(bool& hidden);
    // Everything released and absent (window closed).
    void reset();

private:
    void requestCursor(bool hidden);

    mutable std::mutex mutex_;
    std::array<bool, kKeyCodeCount> keyDown_{};
    std::array<bool, kKeyCodeCount> keyPressed_{};
    std::array<bool, kMouseButtonCount> mouseDown_{};
    std::array<bool, kMouseButtonCount> mousePressed_{};
    MouseDelta mouseDelta_;
    std::array<Gamepad, kGamepadCount> pads_{};
    WindowState window_;
    bool cursorHidden_ = false;
    bool cursorRequestPending_ = false;
};

// The process's input: there is one keyboard, mouse and set of gamepads, fed by the window.
Input& hostInput();

} // namespace nxr::platform
