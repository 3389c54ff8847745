#pragma once

#include <memory>
#include <string>

namespace nxr::platform {

// An OpenGL 3.3 core context that shares objects (textures, buffers) with the context current at
// its creation, carried by a hidden 16x16 window. The renderer makes it current on its own thread.
// Destroy it before the window it shares with is closed, while it is current on no thread.
class SharedGlContext {
public:
    // Null when no context is current on the calling thread or the context cannot be created.
    // The calling thread's current context is current again afterwards.
    static std::unique_ptr<SharedGlContext> createFromCurrent(const std::string& title);
    ~SharedGlContext();
    SharedGlContext(const SharedGlContext&) = delete;
    SharedGlContext& operator=(const SharedGlContext&) = delete;

    // Makes the context current on the calling thread; false when that fails.
    bool makeCurrent();
    // Leaves the calling thread without a current context.
    void releaseCurrent();

private:
    SharedGlContext() = default;

    void* window_ = nullptr;  // SDL_Window*
    void* context_ = nullptr; // SDL_GLContext
};

} // namespace nxr::platform
