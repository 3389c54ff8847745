/*
 * Provides the Linux side of error boxes, thread names and the executable's location. Error text
 * goes to a message box when a display seems usable and to standard error otherwise.
 */
#include "nxrRuntime/platform/System.h"

#include <SDL2/SDL.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nxr::platform {

namespace {

constexpr std::size_t kThreadNameMax = 15;

bool isHeadlessDriver(const char* driver) {
    return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

bool displayAvailable() {
    // Once video runs, the driver actually in use counts; before that, the environment variable is
    // the best hint and may be unset.
    const char* driver =
        SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : std::getenv("SDL_VIDEODRIVER");
    if (isHeadlessDriver(driver))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

} // namespace

void showErrorMessage(const std::string& caption, const std::string& text) {
    if (displayAvailable() &&
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption.c_str(), text.c_str(), nullptr) == 0)
        return;
    std::fprintf(stderr, "[platform] %s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

void setThreadName(std::string_view name) {
    // The view need not end in a zero byte, so it is copied into a zeroed buffer with room for
    // one. Linux rejects longer names instead of cutting them.
    char buffer[kThreadNameMax + 1] = {};
    const std::size_t length = std::min(name.size(), kThreadNameMax);
    std::memcpy(buffer, name.data(), length);
    pthread_setname_np(pthread_self(), buffer);
}

std::filesystem::path executablePath() {
    // Passing an error code keeps read_symlink from throwing when the link cannot be read.
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path{} : path;
}

std::filesystem::path executableFolder() {
    return executablePath().parent_path();
}

} // namespace nxr::platform
