// GSState's lifecycle: construction and reset, attaching memory, replacing the backend, and the
// capture and hand-over of the displayed picture.

#include "nxrRuntime/gs/GSState.h"

#include <algorithm>
#include <cstring>

#include "nxrRuntime/common/RuntimeCounters.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace nxr {

// The three hooks start out null, and the code here tests GsAccessHook and GsPresentHook before
// each call, so a GSState works before the runtime installs them.
void (*GsAccessHook)() = nullptr;
bool (*GsPresentHook)() = nullptr;
void (*GsSignalHook)() = nullptr;

namespace {

std::atomic<GsTextureObserver*> textureObserver{nullptr};

} // namespace

// The observer is borrowed and not deleted here, so whoever installs it keeps it alive while it is
// in use. Passing null turns native textures off again.
void setNativeTextureObserver(GsTextureObserver* observer) {
    // The release store pairs with the acquire load below: a thread that sees the new pointer also
    // sees the observer fully constructed.
    textureObserver.store(observer, std::memory_order_release);
}

GsTextureObserver* nativeTextureObserver() {
    return textureObserver.load(std::memory_order_acquire);
}

GSState::GSState() : backend_(makeDefaultGsBackend()) {
    reset();
}

GSState::~GSState() = default;

// Returns registers, queued vertices and the display-source note to their defaults, but keeps the
// backend and the attached memory pointers.
void GSState::reset() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    regs_ = GSRegisterFile{};
    queue_ = GSVertexQueue{};
    displaySource_ = GSDisplaySource{};
    if (backend_) {
        backend_->flush();
        backend_->sync(kGsSyncReset);
        backend_->reset();
    }
    // Taken inside the state lock, which is the permitted order. With frameValid_ false,
    // copyDisplayFrame and displayFrameInfo report no picture until the next valid capture.
    std::lock_guard<std::mutex> frame(frameLock_);
    frame_ = GSFrame{};
    frameValid_ = false;
}

// Both pointers are borrowed from the caller. The backend gets the memory before reset() runs, so
// its own reset already works on the attached VRAM.
void GSState::attachMemory(uint8_t* vram, uint32_t bytes, GsPrivilegedRegisters* regs) {
    vram_ = vram;
    vramSize_ = bytes;
    privileged_ = regs;
    if (!backend_) {
        backend_ = makeDefaultGsBackend();
    }
    if (backend_) {
        backend_->attachVram(vram, bytes);
    }
    reset();
}

void GSState::setBackend(std::unique_ptr<GSRasterBackend>& next) {
    if (!next) {
        next = makeDefaultGsBackend();
    }
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    // Both locks are needed: register and drawing work reaches the backend under the state lock,
    // while captureDisplay calls present() under the backend lock alone.
    std::lock_guard<std::mutex> backendLock(backendLock_);
    if (backend_) {
        backend_->flush();
        backend_->sync(kGsSyncReset);
        if (vram_ && vramSize_ != 0) {
            // A GPU backend may hold a newer image than the shared VRAM: that image goes on.
            std::vector<uint8_t> image;
            backend_->copyVram(image);
            if (!image.empty()) {
                // The smaller of the two sizes bounds the copy. It has to precede attachVram
                // below, so the new backend starts from the updated image.
                std::memcpy(vram_, image.data(), std::min<size_t>(vramSize_, image.size()));
            }
        }
    }
    backend_ = std::move(next);
    if (backend_) {
        backend_->attachVram(vram_, vramSize_);
    }
}

void GSState::refreshDisplay() {
    if (GsPresentHook) {
        // The result is ignored here; only onVblank lets a false skip the capture.
        GsPresentHook();
    }
    {
        // The lock ends with this block because captureDisplay takes the state lock first and then
        // this non-recursive mutex; holding it across the call would deadlock.
        std::lock_guard<std::mutex> backendLock(backendLock_);
        if (backend_ && backend_->presentsAtVblank()) {
            return;
        }
    }
    captureDisplay();
}

void GSState::onVblank() {
    if (GsPresentHook && !GsPresentHook()) {
        return;
    }
    ThreadTimeScope time(kBucketPresent);
    bool atVblank = false;
    {
        std::lock_guard<std::mutex> backendLock(backendLock_);
        atVblank = backend_ && backend_->presentsAtVblank();
    }
    // The opposite test to refreshDisplay's: a backend is captured either here on the game thread
    // or from the present loop, not by both.
    if (atVblank) {
        captureDisplay();
    }
}

void GSState::captureDisplay() {
    GSDisplaySnapshot snapshot;
    {
        // Registers are copied under the state lock, which is then released, so the game thread
        // can go on writing registers while present() runs on the snapshot.
        std::lock_guard<std::recursive_mutex> state(stateLock_);
        if (!backend_ || !privileged_) {
            std::lock_guard<std::mutex> frame(frameLock_);
            frame_.pixels.clear();
            frame_.textureId = 0;
            frame_.width = 0;
            frame_.height = 0;
            frameValid_ = false;
            return;
        }
        const GsPrivilegedRegisters& p = *privileged_;
        snapshot.pmode = p.pmode;
        snapshot.smode2 = p.smode2;
        snapshot.dispfb1 = p.dispfb1;
        snapshot.display1 = p.display1;
        snapshot.dispfb2 = p.dispfb2;
        snapshot.display2 = p.display2;
        snapshot.bgcolor = p.bgcolor;
        snapshot.vblankCount = p.vblankCount;
        for (int i = 0; i < 2; ++i) {
            const GSContextRegs& ctx = regs_.context[i];
            (i == 0 ? snapshot.frame1 : snapshot.frame2) = {ctx.fbp, ctx.fbw, ctx.psm, ctx.fbmsk};
        }
        // Same field order as the frame descriptors above; a texture source has no write mask,
        // hence the 0.
        snapshot.displaySource = {displaySource_.textureBase, displaySource_.textureWidth, displaySource_.psm,
                                  0};
        snapshot.displaySourceFbp = displaySource_.frameBase;
        snapshot.displaySourceValid = displaySource_.valid;
    }
    GSFrame captured;
    {
        std::lock_guard<std::mutex> backendLock(backendLock_);
        // Checked again because the state lock was dropped since the first test. The previous
        // frame stays in place on this path.
        if (!backend_) {
            return;
        }
        backend_->flush();
        backend_->sync(kGsSyncCapture);
        captured = backend_->present(snapshot);
    }
    // Read before the move below, which may leave captured without its pixels.
    const bool valid = captured.valid();
    std::lock_guard<std::mutex> frame(frameLock_);
    frame_ = std::move(captured);
    frameValid_ = valid;
}

bool GSState::copyDisplayFrame(std::vector<uint8_t>& out, uint32_t& width, uint32_t& height,
                               uint32_t* displayBase, uint32_t* sourceBase, uint8_t* sourceOverride) {
    std::lock_guard<std::mutex> frame(frameLock_);
    const auto report = [&](uint32_t w, uint32_t h, uint32_t display, uint32_t source, uint8_t override) {
        width = w;
        height = h;
        if (displayBase) {
            *displayBase = display;
        }
        if (sourceBase) {
            *sourceBase = source;
        }
        if (sourceOverride) {
            *sourceOverride = override;
        }
    };
    const auto none = [&] {
        out.clear();
        report(0, 0, 0, 0, 0);
        return false;
    };
    // A GPU picture carries a texture id and may have no pixels; it counts as no CPU picture here
    // and is reported through displayFrameInfo instead.
    if (!frameValid_ || frame_.pixels.empty()) {
        return none();
    }
    const size_t rowBytes = size_t{frame_.width} * 4;
    out.resize(rowBytes * frame_.height);
    for (size_t row = 0; row < frame_.height; ++row) {
        // Stored rows are kGsFrameStride pixels apart, whatever the width, while the output is
        // packed. At width 640, row 2 goes to byte 5120 of out but comes from pixel 2 *
        // kGsFrameStride.
        const size_t first = row * kGsFrameStride;
        if (first + frame_.width > frame_.pixels.size() || (row + 1) * rowBytes > out.size()) {
            return none();
        }
        std::memcpy(out.data() + row * rowBytes, frame_.pixels.data() + first, rowBytes);
    }
    report(frame_.width, frame_.height, frame_.displayBase, frame_.sourceBase, frame_.sourceOverride);
    return true;
}

bool GSState::displayFrameInfo(uint32_t& textureId, uint32_t& width, uint32_t& height) {
    std::lock_guard<std::mutex> frame(frameLock_);
    // On failure the three outputs keep their old values, unlike copyDisplayFrame, which zeroes
    // its own.
    if (!frameValid_ || frame_.textureId == 0) {
        return false;
    }
    textureId = frame_.textureId;
    width = frame_.width;
    height = frame_.height;
    return true;
}

bool GSState::clearFrame(int context, uint32_t rgba) {
    if (GsAccessHook) {
        // Runs first so that pending VIF1 work lands before the clear instead of drawing over it
        // afterwards.
        GsAccessHook();
    }
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return backend_ && backend_->clearRect(regs_.context[context ? 1 : 0], rgba);
}

uint32_t GSState::readDownload(uint8_t* dst, uint32_t bytes) {
    if (GsAccessHook) {
        GsAccessHook();
    }
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return backend_ ? backend_->readDownload(dst, bytes) : 0;
}

GSRegisterFile GSState::registers() {
    // The return value is copied before the lock is released, so the caller gets one consistent
    // set of registers.
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return regs_;
}

GSVertexQueue GSState::vertexQueue() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return queue_;
}

GSDisplaySource GSState::displaySource() {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    return displaySource_;
}

uint64_t GSState::vblankCount() const {
    return privileged_ ? privileged_->vblankCount.load() : 0;
}

} // namespace nxr
