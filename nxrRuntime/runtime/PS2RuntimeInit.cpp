// Making a constructed runtime ready for a boot program: guest memory, the binding of the
// components to one another, the game window and the audio device.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/PresentGeometry.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"

namespace nxr {

namespace {

constexpr size_t kRdramBytes = 0x2000000;

// Applies a placement computed by the presentation arithmetic.
void placeWindow(platform::Window& window, const WindowPlacement& placement) {
    if (!placement.changes) {
        return;
    }
    window.setUndecorated(placement.undecorated);
    window.setPosition(placement.x, placement.y);
    window.setSize(placement.width, placement.height);
}

void warnOfClampedWindowSide(const char* side, int32_t setting) {
    const int32_t used = windowSideFromSetting(setting);
    if (setting > 0 && used != setting) {
        std::fprintf(stderr,
                     "[window] display %s %d from the settings is beyond the largest window, using %d\n",
                     side, setting, used);
    }
}

bool openFrontEnd(RuntimeFrontEnd& fe, const RuntimeSettings& settings, const char* title,
                  PS2Runtime& runtime) {
    platform::WindowOptions options;
    options.resizable = true;
    options.vsync = settings.vsync;
    const int32_t k = windowScaleFor(settings.resolutionScale);
    if (!fe.window.open(640 * k, 448 * k, title ? title : "", options)) {
        return false;
    }
    fe.presenterReady = fe.presenter.init();
    if (!fe.presenterReady) {
        return false;
    }

    // Until the OpenGL renderer's backend exists every picture is drawn on the CPU; asking for
    // any renderer but "cpu" says so.
    const std::optional<std::string> rendererVariable = envString("NXR_GS_RENDERER");
    const std::string renderer =
        rendererVariable && !rendererVariable->empty() ? *rendererVariable : settings.renderer;
    if (renderer != "cpu") {
        // The renderer's internal scale follows the window's unless the user named one.
        if (!envString("NXR_GS_SCALE")) {
            setenv("NXR_GS_SCALE", std::to_string(gsScaleFor(settings.resolutionScale)).c_str(), 0);
        }
        std::fprintf(stderr, "[gs] GPU renderer unavailable, drawing on the CPU\n");
    }

    const int32_t monitor = monitorIndexFor(settings.monitor, fe.window.monitorCount());
    MonitorArea area;
    area.width = fe.window.monitorWidth(monitor);
    area.height = fe.window.monitorHeight(monitor);
    const platform::MonitorPosition position = fe.window.monitorPosition(monitor);
    area.x = static_cast<float>(position.x);
    area.y = static_cast<float>(position.y);
    warnOfClampedWindowSide("width", settings.width);
    warnOfClampedWindowSide("height", settings.height);
    placeWindow(fe.window, initialWindowPlacement(settings.mode, settings.width, settings.height,
                                                  settings.resolutionScale, area));
    std::fprintf(stderr, "[window] mode=%s monitor=%d %dx%d, screen %dx%d, render %dx%d, dpi scale %.2f\n",
                 settings.mode.c_str(), monitor, area.width, area.height, fe.window.screenWidth(),
                 fe.window.screenHeight(), fe.window.renderWidth(), fe.window.renderHeight(),
                 static_cast<double>(fe.window.dpiScale()));

    if (fe.audio.open()) {
        fe.audio.setMasterVolume(static_cast<float>(std::clamp(settings.masterVolume, 0, 100)) / 100.0f);
        startAudioStream(fe, runtime);
    }
    fe.window.setTargetFps(60);
    return true;
}

} // namespace

void PS2Runtime::FrontEndDeleter::operator()(RuntimeFrontEnd* fe) const {
    delete fe;
}

bool PS2Runtime::initialize(const char* windowTitle) {
    try {
        if (!memory.initialize(kRdramBytes)) {
            std::fprintf(stderr, "Failed to initialize PS2 memory\n");
            return false;
        }
        if (!syncCoreSubsystems()) {
            std::fprintf(stderr, "Failed to bind runtime core subsystems\n");
            return false;
        }
        // Once, with the core: the GS stubs bind the core again mid-game, which must not unload
        // the IOP's modules.
        resetIop();
        frontEnd.reset(new RuntimeFrontEnd());
        // A window that cannot be opened has printed its own "[platform]" reason.
        return openFrontEnd(*frontEnd, RuntimeSettings::instance(), windowTitle, *this);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed to initialize PS2 runtime: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Failed to initialize PS2 runtime: unknown exception\n");
    }
    return false;
}

bool PS2Runtime::syncCoreSubsystems() {
    uint8_t* const r = memory.rdram;
    uint8_t* const v = memory.vram;
    if (!r || !v) {
        return false;
    }
    if (r == boundRdram && v == boundVram) {
        return true;
    }
    // The IOP binds here once it exists; memory and the kernel need nothing.
    bindGs();
    dma.gif().attachQueue(&gifQueue);
    dma.setFbrstProvider([this] { return runningContext().fbrst; });
    bindVectorUnits();
    boundRdram = r;
    boundVram = v;
    return true;
}

float PS2Runtime::aspectRatio() {
    return displayAspectForSetting(RuntimeSettings::instance().aspectRatio);
}

} // namespace nxr
