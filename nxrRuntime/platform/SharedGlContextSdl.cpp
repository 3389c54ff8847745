/*
 * Creates a second OpenGL context that shares objects with the caller's current one, and moves it
 * on and off threads. Creation has to run on a thread where the first context is current, because
 * SDL takes the sharing partner from there; afterwards another thread can call makeCurrent.
 */
#include "nxrRuntime/platform/SharedGlContext.h"

#include <SDL2/SDL.h>

#include <cstdio>

namespace nxr::platform {

std::unique_ptr<SharedGlContext> SharedGlContext::createFromCurrent(const std::string& title) {
    // Remembered because creating a context makes the new one current, and the caller expects its
    // own back.
    SDL_Window* previousWindow = SDL_GL_GetCurrentWindow();
    SDL_GLContext previousContext = SDL_GL_GetCurrentContext();
    if (!previousWindow || !previousContext)
        return nullptr;
    // Holds its own reference on the video subsystem so that the hidden window stays valid.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return nullptr;

    std::unique_ptr<SharedGlContext> shared(new SharedGlContext());
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    // SDL shares with whatever context is current when SDL_GL_CreateContext runs, so nothing may
    // switch contexts before that call.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 16,
                                          16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    // GL attributes are global to SDL and persist, so a context created later would otherwise
    // share too.
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    if (!context) {
        std::fprintf(stderr, "[platform] cannot create a shared OpenGL context: %s\n", SDL_GetError());
        if (window)
            SDL_DestroyWindow(window);
        SDL_GL_MakeCurrent(previousWindow, previousContext);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return nullptr;
    }
    shared->window_ = window;
    shared->context_ = context;
    SDL_GL_MakeCurrent(previousWindow, previousContext);
    return shared;
}

// The context goes before its window, and both go before the video reference that keeps them
// valid.
SharedGlContext::~SharedGlContext() {
    SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
    SDL_DestroyWindow(static_cast<SDL_Window*>(window_));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool SharedGlContext::makeCurrent() {
    return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(context_)) == 0;
}

void SharedGlContext::releaseCurrent() {
    SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
}

} // namespace nxr::platform
