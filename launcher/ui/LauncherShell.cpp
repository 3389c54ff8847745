/*
 * Runs an SDL2 window with a Dear ImGui interface from start-up to shutdown. launcherMain wraps
 * runLauncher, which calls startLauncher once, repeats runLauncherFrame until it returns false,
 * and calls stopLauncher on both the normal and the error path. The stages share one LauncherApp,
 * and start-up stores each SDL handle there as soon as it exists, so shutdown can release a
 * half-finished start. Each frame routes events, collects ended child processes, and then either
 * sleeps while minimised or draws.
 */
#include "launcher/ui/LauncherShell.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "launcher/core/GameLaunch.h"
#include "launcher/core/InputBindings.h"
#include "launcher/ui/MainWindow.h"
#include "nxrRuntime/platform/System.h"

namespace nxr::launcher {

namespace fs = std::filesystem;

namespace {

constexpr const char* kWindowTitle = "Kestrune: Ashen Quill PC";
constexpr const char* kMessageCaption = "Kestrune Launcher";
constexpr const char* kFontFolder = "/usr/share/fonts/truetype/dejavu";
constexpr uint64_t kFramePeriodMs = 16;
constexpr uint32_t kMinimisedSleepMs = 50;

[[noreturn]] void throwSdlError() {
    throw std::runtime_error(SDL_GetError());
}

// A missing file, or one that yields no font, falls back to ImGui's built-in font at the same
// pixel size. The first font added to the atlas becomes ImGui's default.
ImFont* loadFont(const char* fileName, float pixelSize) {
    ImGuiIO& io = ImGui::GetIO();
    const fs::path path = fs::path(kFontFolder) / fileName;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    // A missing file or folder only leads to the fallback; other errors, such as denied access,
    // are thrown.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        throw fs::filesystem_error("status", path, error);
    if (fs::is_regular_file(status)) {
        if (ImFont* font = io.Fonts->AddFontFromFileTTF(path.c_str(), pixelSize))
            return font;
    }
    ImFontConfig config;
    config.SizePixels = pixelSize;
    return io.Fonts->AddFontDefault(&config);
}

void applyTheme(float uiScale) {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(24, 20);
    style.WindowBorderSize = 0;
    style.FramePadding = ImVec2(10, 6);
    style.FrameRounding = 3;
    style.FrameBorderSize = 1;
    style.ItemSpacing = ImVec2(10, 8);
    style.CellPadding = ImVec2(8, 5);
    style.ScrollbarSize = 10;
    style.GrabRounding = 2;
    ImVec4* c = style.Colors;
    c[ImGuiCol_Text] = ImVec4(0.94f, 0.92f, 0.88f, 1);
    c[ImGuiCol_WindowBg] = ImVec4(0.077f, 0.073f, 0.08f, 1);
    c[ImGuiCol_Border] = ImVec4(0.26f, 0.24f, 0.25f, 1);
    c[ImGuiCol_FrameBg] = ImVec4(0.13f, 0.12f, 0.13f, 1);
    c[ImGuiCol_FrameBgHovered] = ImVec4(0.32f, 0.17f, 0.18f, 1);
    c[ImGuiCol_FrameBgActive] = ImVec4(0.42f, 0.12f, 0.14f, 1);
    c[ImGuiCol_CheckMark] = ImVec4(0.88f, 0.38f, 0.36f, 1);
    c[ImGuiCol_SliderGrab] = ImVec4(0.88f, 0.38f, 0.36f, 1);
    c[ImGuiCol_SliderGrabActive] = ImVec4(1.0f, 0.42f, 0.39f, 1);
    c[ImGuiCol_Button] = ImVec4(0.17f, 0.15f, 0.16f, 1);
    c[ImGuiCol_ButtonHovered] = ImVec4(0.32f, 0.17f, 0.18f, 1);
    c[ImGuiCol_ButtonActive] = ImVec4(0.42f, 0.12f, 0.14f, 1);
    c[ImGuiCol_Header] = ImVec4(0.40f, 0.10f, 0.13f, 1);
    c[ImGuiCol_HeaderHovered] = ImVec4(0.49f, 0.14f, 0.16f, 1);
    c[ImGuiCol_HeaderActive] = ImVec4(0.49f, 0.14f, 0.16f, 1);
    c[ImGuiCol_Separator] = ImVec4(0.26f, 0.24f, 0.25f, 1);
    // This has to follow the assignments above, since it multiplies the current sizes: a padding
    // of 24 x 20 becomes 36 x 30 at scale 1.5. Running it twice would scale the sizes not assigned
    // here a second time.
    style.ScaleAllSizes(uiScale);
}

void routeEvent(LauncherApp& app, const SDL_Event& event) {
    if (event.type == SDL_QUIT ||
        (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE))
        app.running = false;
    if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
        app.captureAction.clear();
    // SDL gives a device index in `which` when a controller is added but an instance id when one
    // is removed, so the two calls take different kinds of number.
    if (event.type == SDL_CONTROLLERDEVICEADDED)
        openController(app, event.cdevice.which);
    if (event.type == SDL_CONTROLLERDEVICEREMOVED)
        closeController(app, event.cdevice.which);
    // Binding capture sees the event first; one it handles is kept from ImGui, so the same key
    // press does not also operate a widget.
    if (!handleBindingCapture(app, event))
        ImGui_ImplSDL2_ProcessEvent(&event);
}

} // namespace

// 144 dpi gives 1.5; 72 dpi gives 0.75, raised to 1; 480 dpi gives 5, cut to 3.
float uiScaleForDpi(float dpi) {
    return std::clamp(dpi / 96.0f, 1.0f, 3.0f);
}

// On failure this throws without releasing what it has created, so the caller must still run
// stopLauncher.
void startLauncher(LauncherApp& app, const fs::path& launcherFolder) {
    app.launcherFolder = launcherFolder;
    const fs::path saves = launcherFolder / "saves";
    std::error_code error;
    fs::create_directories(saves, error);
    if (error)
        throw fs::filesystem_error("create_directories", saves, error);
    app.setStatus(loadSettings(launcherFolder / kSettingsFileName, app.settings), false);

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0)
        throwSdlError();
    // The result is ignored: without audio the launcher still starts, and drawAudioPage asks
    // SDL_WasInit before it lists devices.
    SDL_InitSubSystem(SDL_INIT_AUDIO); // only feeds the Audio page's device list

    float dpi = 0;
    if (SDL_GetDisplayDPI(0, nullptr, &dpi, nullptr) == 0 && dpi > 0)
        app.uiScale = uiScaleForDpi(dpi);
    const float scale = app.uiScale;
    app.window = SDL_CreateWindow(kWindowTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  static_cast<int>(900 * scale), static_cast<int>(600 * scale),
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!app.window)
        throwSdlError();
    SDL_SetWindowMinimumSize(app.window, static_cast<int>(690 * scale), static_cast<int>(460 * scale));

    // SDL reads this hint when a texture is created, so it must be set before any texture is made.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    app.renderer = SDL_CreateRenderer(app.window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!app.renderer)
        app.renderer = SDL_CreateRenderer(app.window, -1, SDL_RENDERER_SOFTWARE);
    if (!app.renderer)
        throwSdlError();

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Loaded first so that it becomes the default font; the other two are used only where they are
    // pushed.
    loadFont("DejaVuSans.ttf", 17 * scale);
    app.titleFont = loadFont("DejaVuSerif.ttf", 29 * scale);
    app.headingFont = loadFont("DejaVuSans-Bold.ttf", 20 * scale);
    applyTheme(scale);
    if (!ImGui_ImplSDL2_InitForSDLRenderer(app.window) || !ImGui_ImplSDLRenderer_Init(app.renderer))
        throw std::runtime_error("Could not initialize the launcher interface.");

    for (int device = 0; device < SDL_NumJoysticks(); ++device)
        openController(app, device);
}

bool runLauncherFrame(LauncherApp& app) {
    const uint64_t start = SDL_GetTicks64();
    SDL_Event event;
    while (SDL_PollEvent(&event))
        routeEvent(app, event);
    reapEndedChildren(app.children);
    if (!app.running)
        return false;
    // Nothing is drawn while minimised, so drawUnpackDialog's check for a finished job waits until
    // the window is restored.
    if (SDL_GetWindowFlags(app.window) & SDL_WINDOW_MINIMIZED) {
        SDL_Delay(kMinimisedSleepMs);
        return true;
    }
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    drawMainWindow(app);
    ImGui::Render();
    SDL_SetRenderDrawColor(app.renderer, 20, 19, 20, 255);
    SDL_RenderClear(app.renderer);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    SDL_RenderPresent(app.renderer);
    const uint64_t elapsed = SDL_GetTicks64() - start;
    // Sleeps for the rest of a 16 ms frame: after 5 ms of work it waits 11 ms. The test also keeps
    // the unsigned subtraction from wrapping when a frame took longer.
    if (elapsed <= 15)
        SDL_Delay(static_cast<uint32_t>(kFramePeriodMs - elapsed));
    return true;
}

void stopLauncher(LauncherApp& app) {
    stopUnpack(app);
    app.unpackJob.reset();
    closeAllControllers(app);
    if (ImGui::GetCurrentContext()) {
        // Each backend is shut down only if its init ran, and before the context that holds its
        // data is destroyed.
        if (ImGui::GetIO().BackendRendererUserData)
            ImGui_ImplSDLRenderer_Shutdown();
        if (ImGui::GetIO().BackendPlatformUserData)
            ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    // The texture must go before the renderer, because destroying a renderer also frees its
    // textures.
    if (app.headerImage)
        SDL_DestroyTexture(app.headerImage);
    if (app.renderer)
        SDL_DestroyRenderer(app.renderer);
    if (app.window)
        SDL_DestroyWindow(app.window);
    app.headerImage = nullptr;
    app.renderer = nullptr;
    app.window = nullptr;
}

void runLauncher() {
    LauncherApp app;
    try {
        startLauncher(app, launcherDirectory());
        while (runLauncherFrame(app)) {
        }
    } catch (...) {
        stopLauncher(app);
        throw;
    }
    stopLauncher(app);
}

int launcherMain() {
    // Needed before SDL_Init because the program enters through its own function instead of SDL's
    // main wrapper.
    SDL_SetMainReady();
    int exitCode = 0;
    try {
        runLauncher();
    } catch (const std::exception& error) {
        platform::showErrorMessage(kMessageCaption, error.what());
        exitCode = 1;
    }
    SDL_Quit();
    return exitCode;
}

} // namespace nxr::launcher
