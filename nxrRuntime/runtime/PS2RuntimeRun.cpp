// The run: the game thread runs the EE kernel's scheduler over the translated code while the main
// thread presents the picture once per window frame, until the window closes or the game ends.

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/RuntimeSettings.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/platform/ImageExport.h"
#include "nxrRuntime/platform/Input.h"
#include "nxrRuntime/platform/System.h"
#include "nxrRuntime/runtime/CpuFramePresenter.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/PresentGeometry.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"
#include "nxrRuntime/sif/EeSifStubs.h"

namespace nxr {

namespace {

// 16 bytes below 0x2000000, the end of the 32 MB of main RAM; the stack grows down from here.
constexpr uint32_t kBootStackTop = 0x1FFFFF0;

// No exception may leave a thread's function, or the process would terminate, so both handlers
// turn one into an outcome. The finished flag is set last on each path and ends the main thread's
// loop even when nobody asked for a stop.
void gameThreadMain(PS2Runtime& runtime, std::atomic<bool>& finished) {
    platform::setThreadName("GameThread");
    try {
        EeKernel& kernel = *runtime.eeKernel();
        kernel.reset(runtime.memory.rdram, runtime.mainContext);
        // The reset clears the kernel's stop flag: a stop asked for before it must not be lost.
        if (runtime.isStopRequested()) {
            kernel.requestStop();
        }
        kernel.runScheduler();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error during program execution: %s\n", e.what());
        // A plain store, unlike the exchanges elsewhere: an error replaces an outcome that
        // schedulerIdle may already have set.
        runtime.outcome.store(RunOutcome::GameThreadError);
    } catch (...) {
        std::fprintf(stderr, "Error during program execution: unknown exception\n");
        runtime.outcome.store(RunOutcome::GameThreadError);
    }
    finished.store(true);
}

MonitorArea monitorArea(const platform::Window& window, int monitor) {
    MonitorArea area;
    area.width = window.monitorWidth(monitor);
    area.height = window.monitorHeight(monitor);
    const platform::MonitorPosition p = window.monitorPosition(monitor);
    area.x = static_cast<float>(p.x);
    area.y = static_cast<float>(p.y);
    return area;
}

// The textures of one run and how the CPU picture reaches the window.
class PresentLoop {
public:
    // The filter setting is read once, so a later change does not reach this loop. The first
    // callback uses cpuTexture_ through this, and the texture is created in the body, before a
    // frame can be presented.
    PresentLoop(PS2Runtime& runtime, RuntimeFrontEnd& fe)
        : rt_(runtime), fe_(fe), nearest_(RuntimeSettings::instance().textureFilter == "nearest"),
          cpuFrames_([this](const uint8_t* rgba) { platform::GlPresenter::updateTexture(cpuTexture_, rgba); },
                     [](const std::filesystem::path& path, const uint8_t* rgba, int32_t w, int32_t h) {
                         platform::writePng(path, rgba, w, h); // a failed snapshot is not reported
                     }) {
        cpuTexture_ = platform::GlPresenter::createTexture(kCpuTextureWidth, kCpuTextureHeight, nullptr,
                                                           platform::TextureFilter::Point);
    }
    ~PresentLoop() { release(); }
    // Frees the textures while the window's context is still current.
    void release() {
        // An ordinary exit comes through here twice, from run() and from the destructor, so both
        // calls must accept handles that were already freed. The upscale target may also never
        // have been created.
        platform::GlPresenter::destroyRenderTarget(upscaleTarget_);
        platform::GlPresenter::destroyTexture(cpuTexture_);
    }
    // A copy would free the same textures again, and its upload callback would still point at the
    // first object.
    PresentLoop(const PresentLoop&) = delete;
    PresentLoop& operator=(const PresentLoop&) = delete;

    // One window frame; false when the window asked to close.
    bool frame() {
        static const bool noViewportFix = envFlag("NXR_NO_VIEWPORT_FIX");
        static const float aspect = PS2Runtime::aspectRatio();
        platform::Window& window = fe_.window;

        // The size the layout uses if present leaves both values as they are.
        int32_t width = 640;
        int32_t height = 448;
        cpuFrames_.present(rt_.displayFrameSource.load(std::memory_order_acquire), globalVblankCount.load(),
                           width, height);

        window.beginFrame();
        const int screenW = window.screenWidth();
        const int screenH = window.screenHeight();
        const int fbW = window.renderWidth();
        const int fbH = window.renderHeight();
        // On a scaled display the render size can exceed the window size, for example 1600x1200
        // pixels for an 800x600 window. The first pair then covers the real pixels while drawing
        // stays in window units. With a zero render size or the switch set, the window size serves
        // as both.
        if (fbW > 0 && fbH > 0 && !noViewportFix) {
            fe_.presenter.beginScreen(fbW, fbH, screenW, screenH);
        } else {
            fe_.presenter.beginScreen(screenW, screenH, screenW, screenH);
        }
        fe_.presenter.clear(0.0f, 0.0f, 0.0f, 1.0f);
        const PresentLayout layout =
            presentLayout(width, height, static_cast<float>(screenW), static_cast<float>(screenH), aspect);
        // The layout is already computed, so a change of placement shows from the next frame.
        toggleOnAltEnter();
        draw(layout);
        window.endFrame();
        return !window.shouldClose();
    }

private:
    void toggleOnAltEnter() {
        platform::Input& input = platform::hostInput();
        // The press is taken every frame, so an Enter pressed without Alt does not count later.
        const bool enter = input.takeKeyPressed(platform::KeyEnter);
        const bool alt = input.isKeyDown(platform::KeyLeftAlt) || input.isKeyDown(platform::KeyRightAlt);
        if (!enter || !alt) {
            return;
        }
        platform::Window& window = fe_.window;
        // Uses the monitor the window is on now, so going borderless fills that one.
        const WindowPlacement placement =
            toggledWindowPlacement(window.isUndecorated(), monitorArea(window, window.currentMonitor()));
        if (!placement.changes) {
            return;
        }
        // Going borderless moves first, so the window is at its target corner before it takes the
        // new size; going back sets the size first and then the position.
        window.setUndecorated(placement.undecorated);
        if (placement.undecorated) {
            window.setPosition(placement.x, placement.y);
            window.setSize(placement.width, placement.height);
        } else {
            window.setSize(placement.width, placement.height);
            window.setPosition(placement.x, placement.y);
        }
    }

    void draw(const PresentLayout& layout) {
        const PresentRect& s = layout.source;
        const PresentRect& d = layout.destination;
        const platform::Rect source{s.x, s.y, s.width, s.height};
        const platform::Rect dest{d.x, d.y, d.width, d.height};
        const CpuUpscalePlan plan = cpuUpscalePlan(layout, nearest_);
        if (!plan.twoStage) {
            fe_.presenter.drawTexture(cpuTexture_, source, dest);
            return;
        }
        // Whole-factor point enlargement first keeps the pixels sharp; one bilinear pass then fits it.
        if (upscaleTarget_.texture.width != plan.targetWidth ||
            upscaleTarget_.texture.height != plan.targetHeight) {
            // The target is kept between frames and made again when the planned size changes, as
            // after a window resize. On first use the still empty target is passed here.
            platform::GlPresenter::destroyRenderTarget(upscaleTarget_);
            upscaleTarget_ = platform::GlPresenter::createRenderTarget(plan.targetWidth, plan.targetHeight);
            // The filter belongs to the texture, so each new target needs it set again. It acts in
            // the second pass, which samples this target; the first samples cpuTexture_, created
            // with Point.
            platform::GlPresenter::setTextureFilter(upscaleTarget_.texture.id,
                                                    platform::TextureFilter::Bilinear);
        }
        const float tw = static_cast<float>(plan.targetWidth);
        const float th = static_cast<float>(plan.targetHeight);
        fe_.presenter.beginTarget(upscaleTarget_);
        fe_.presenter.clear(0.0f, 0.0f, 0.0f, 1.0f);
        fe_.presenter.drawTexture(cpuTexture_, source, platform::Rect{0.0f, 0.0f, tw, th});
        fe_.presenter.endTarget();
        // OpenGL keeps a render target's first row at the bottom, so the negative source height
        // turns the picture upright.
        fe_.presenter.drawTexture(upscaleTarget_.texture, platform::Rect{0.0f, 0.0f, tw, -th}, dest);
    }

    PS2Runtime& rt_;
    RuntimeFrontEnd& fe_;
    bool nearest_;
    platform::Texture cpuTexture_;
    platform::RenderTarget upscaleTarget_;
    CpuFramePresenter cpuFrames_;
};

} // namespace

void PS2Runtime::closeWindow() {
    if (!frontEnd || !frontEnd->window.isReady()) {
        return;
    }
    // The presenter goes before the window because its GL objects need the window's context. The
    // flag covers a presenter that never started and prevents a second shutdown.
    if (frontEnd->presenterReady) {
        frontEnd->presenter.shutdown();
        frontEnd->presenterReady = false;
    }
    frontEnd->window.close();
}

// Blocks the calling thread until the game thread is joined. The check comes before anything is
// reset, so a refused call leaves the runtime's state as it was.
void PS2Runtime::run() {
    if (!frontEnd || !frontEnd->window.isReady() || !eeKernel()) {
        throw std::logic_error("PS2Runtime::run needs a successful initialize");
    }
    stopRequested.store(false);
    // NotRun marks that no result is known yet; the exchanges in schedulerIdle and at the end of
    // this method depend on it.
    outcome.store(RunOutcome::NotRun);
    sif::resetSifState();
    resetIop();
    if (memory.rdram) {
        writeSyscallVectorTable(memory.rdram);
    }
    // The registers are cleared at their full 128 bits, so no upper bits of an earlier run remain
    // when the 32-bit stack pointer is set.
    mainContext.r[kRegA0] = Reg128{};
    mainContext.r[kRegA1] = Reg128{};
    mainContext.r[kRegSp] = Reg128{};
    mainContext.setGpr32(kRegSp, kBootStackTop);
    // Gives readers of the snapshot the entry state until the kernel publishes its own.
    snapshot = {mainContext.pc, mainContext.gpr32(kRegRa), kBootStackTop, mainContext.gpr32(kRegGp)};

    // Declared outside the block because the game thread holds a reference to it and must be
    // joined before it goes.
    std::atomic<bool> finished{false};
    {
        // Built before the thread starts: if creating the texture throws, there is no thread to
        // join yet.
        PresentLoop loop(*this, *frontEnd);
        std::thread gameThread(gameThreadMain, std::ref(*this), std::ref(finished));
        // Whatever ends the loop, an exception included, the game thread is stopped and joined
        // before the textures and the window go.
        auto stopGameThread = [&] {
            // The runtime's flag is set before the kernel is told. If the game thread's reset then
            // wipes the kernel's flag, its check after the reset still finds this one and asks
            // again.
            stopRequested.store(true);
            eeKernel()->requestStop();
            if (gameThread.joinable()) {
                gameThread.join();
            }
        };
        try {
            while (!stopRequested.load() && !finished.load()) {
                if (!loop.frame()) {
                    requestStop();
                    break;
                }
            }
        } catch (...) {
            stopGameThread();
            // The destructor would run only after closeWindow here, when the context is gone, so
            // the textures are freed explicitly first.
            loop.release();
            closeWindow();
            throw;
        }
        stopGameThread();
        loop.release();
    }
    closeWindow();
    // The game thread is joined, so its outcome is final; Stopped is recorded only when it left
    // none.
    RunOutcome expected = RunOutcome::NotRun;
    outcome.compare_exchange_strong(expected, RunOutcome::Stopped);
}

} // namespace nxr
