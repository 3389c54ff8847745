#pragma once

#include "nxrRuntime/platform/Input.h"

#include <chrono>
#include <memory>
#include <string>

namespace nxr::platform {

struct WindowOptions {
    bool resizable = true;
    bool vsync = false;
};

struct MonitorPosition {
    int x = 0;
    int y = 0;
};

// The game window with its OpenGL 3.3 core context (current on the thread that opened it). Every
// member is for the main thread; the game thread sees the window through the Input snapshot,
// which the event pump in endFrame refreshes.
class Window {
public:
    explicit Window(Input& input = hostInput());
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window centred on the first monitor and makes its context current. False after a
    // "[platform]" line when the window or a context of at least OpenGL 3.3 core cannot be had.
    bool open(int width, int height, const std::string& title, const WindowOptions& options = {});
    void close();
    bool isReady() const;
    // A quit request or the window's close button arrived (latched).
    bool shouldClose() const { return closeRequested_; }

    // One displayed frame: endFrame shows the back buffer, waits for the frame-rate target and
    // then takes the pending events into the Input snapshot.
    void beginFrame();
    void endFrame();
    void setTargetFps(int fps); // 0: no waiting

    // Window size in screen coordinates, and the size of its drawable (differs on high-DPI screens).
    int screenWidth() const;
    int screenHeight() const;
    int renderWidth() const;
    int renderHeight() const;
    float dpiScale() const; // drawable width / window width, 1 when unknown
    void setPosition(int x, int y);
    void setSize(int width, int height);

    bool isUndecorated() const;
    void setUndecorated(bool undecorated);
    bool isFullscreen() const; // exclusive full-screen mode
    void setFullscreen(bool on);
    bool isBorderlessWindowed() const; // borderless, covering the monitor at its desktop mode
    void setBorderlessWindowed(bool on);
    bool isFocused() const;

    // Monitor queries: 0 (or position 0, 0) for a monitor that cannot be queried.
    int monitorCount() const;
    int currentMonitor() const;
    int monitorWidth(int monitor) const;
    int monitorHeight(int monitor) const;
    MonitorPosition monitorPosition(int monitor) const;

private:
    struct Impl;
    void pumpEvents();
    void publishWindowState();

    Input& input_;
    std::unique_ptr<Impl> impl_;
    bool closeRequested_ = false;
    std::chrono::steady_clock::duration framePeriod_{};
    std::chrono::steady_clock::time_point nextFrame_{};
};

} // namespace nxr::platform
