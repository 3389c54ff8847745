#pragma once

// GSState: the GS front end. It takes the GIF packets of all three paths (and the SDK's direct
// register writes), keeps the general registers and the vertex queue, decides what is drawn,
// transferred and presented, and owns exactly one GSRasterBackend that does the pixel work. The
// runtime owns one for the whole run; the game thread drives it and the window's present loop
// captures the displayed picture from the main thread.
//
// Locks, always in this order: the state lock (recursive: a SIGNAL handler may write registers
// again on the same thread), then the backend lock or the frame lock. Nothing holding the backend
// or frame lock takes the state lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "nxrRuntime/dma/DmaConsumers.h"
#include "nxrRuntime/gs/GS.h"

namespace nxr {

struct GsPrivilegedRegisters;

// ---- Hooks the runtime sets (null: none) -------------------------------------------------------

// Brings the VIF1 side up to date before GS state is read or written.
extern void (*GsAccessHook)();
// Before a capture; false skips the capture of this vertical blank.
extern bool (*GsPresentHook)();
// Runs the guest's GS interrupt handlers for a SIGNAL (state lock held, on the writing thread).
extern void (*GsSignalHook)();

// What the GPU renderer's texture cache watches of uploads. Until a renderer installs one,
// native textures are off and nothing is observed.
class GsTextureObserver {
public:
    virtual ~GsTextureObserver() = default;
    // Every packet the front end processes, under its state lock.
    virtual void observeGifPacket(const uint8_t* data, uint32_t bytes) = 0;
    // One host-to-local upload taken by the upload shortcut.
    virtual void recordUpload(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, const uint8_t* data,
                              uint32_t bytes) = 0;
};

void setNativeTextureObserver(GsTextureObserver* observer);
GsTextureObserver* nativeTextureObserver();
inline bool nativeTexturesEnabled() {
    return nativeTextureObserver() != nullptr;
}

// ---- State -------------------------------------------------------------------------------------

// The general registers, default-constructed at their reset values.
struct GSRegisterFile {
    GSContextRegs context[2];
    GSPrimAttributes active; // what primitives use
    GSPrimAttributes prim;   // last written by PRIM
    GSPrimAttributes prmode; // last written by PRMODE
    uint8_t r = 0x80;
    uint8_t g = 0x80;
    uint8_t b = 0x80;
    uint8_t a = 0x80;
    float q = 1.0f;
    float s = 0.0f;
    float t = 0.0f;
    uint16_t u = 0;
    uint16_t v = 0;
    uint8_t fog = 0;
    uint8_t fogColR = 0;
    uint8_t fogColG = 0;
    uint8_t fogColB = 0;
    uint8_t ac = 1; // PRMODECONT: attributes from PRIM (1) or PRMODE (0)
    uint8_t pabe = 0;
    uint64_t scanmsk = 0;
    uint64_t dimx = 0;
    uint64_t dthe = 0;
    uint64_t colclamp = 0;
    uint8_t ta0 = 0;
    uint8_t aem = 0;
    uint8_t ta1 = 0;
    GSTexClut texClut;
    GSTransferRegs transfer;
    bool operator==(const GSRegisterFile&) const = default;
};

inline constexpr int kGsVertexSlots = 6;

// Vertices waiting for their primitive. A vertex goes to slot (count mod 6).
struct GSVertexQueue {
    GSVertex slots[kGsVertexSlots];
    int32_t count = 0;
    bool operator==(const GSVertexQueue&) const = default;
};

// The last full-screen textured sprite that copied a texture onto a frame buffer: the picture the
// display shows when the game presents through such a copy.
struct GSDisplaySource {
    uint32_t textureBase = 0;
    uint32_t textureWidth = 0;
    uint8_t psm = 0;
    uint32_t zero = 0;
    uint32_t frameBase = 0;
    uint8_t valid = 0;
    bool operator==(const GSDisplaySource&) const = default;
};

class GSState final : public GifPacketSink {
public:
    GSState();
    ~GSState() override;
    GSState(const GSState&) = delete;
    GSState& operator=(const GSState&) = delete;

    // ---- Lifecycle, backend and display capture (GSState.cpp) ----
    void reset();
    // PS2Memory's local memory and privileged registers; once, during start-up.
    void attachMemory(uint8_t* vram, uint32_t bytes, GsPrivilegedRegisters* regs);
    // Replaces the backend (an empty `next` gets the default one), handing the VRAM image over;
    // `next` is left empty.
    void setBackend(std::unique_ptr<GSRasterBackend>& next);
    // The present loop's call before it copies the frame (main thread).
    void refreshDisplay();
    // At every vertical-blank start (game thread).
    void onVblank();
    // The last captured CPU picture as tightly packed RGBA8 rows.
    bool copyDisplayFrame(std::vector<uint8_t>& out, uint32_t& width, uint32_t& height,
                          uint32_t* displayBase = nullptr, uint32_t* sourceBase = nullptr,
                          uint8_t* sourceOverride = nullptr);
    // The last captured GPU picture.
    bool displayFrameInfo(uint32_t& textureId, uint32_t& width, uint32_t& height);
    // Clears context 2's frame buffer (context nonzero) or context 1's, inside its scissor.
    bool clearFrame(int context, uint32_t rgba);
    // The pending local-to-host image data; the bytes copied.
    uint32_t readDownload(uint8_t* dst, uint32_t bytes);

    // ---- GIF packets (GSGifPackets.cpp) ----
    void processGifPacket(const uint8_t* data, uint32_t bytes);
    // A buffer of PACKED tags only, consumed whole (true) or left untouched (false).
    bool processPackedGifPacket(const uint8_t* data, uint32_t bytes);
    // A host-to-local image upload recognised by the DMA layer.
    void uploadImage(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                     const uint8_t* data, uint32_t bytes);
    void deliverGifPacket(const uint8_t* data, uint32_t size) override { processGifPacket(data, size); }

    // ---- Register file (GSRegisterWrites.cpp) ----
    void writeRegister(uint8_t reg, uint64_t value);

    // ---- Debug outputs (GSDebugOutputs.cpp) ----
    // Prints and empties the draw-state table (NXR_GFX_STATS).
    static void printFrameStats(uint64_t tick);

    // Copies for inspection, taken under the state lock.
    GSRegisterFile registers();
    GSVertexQueue vertexQueue();
    GSDisplaySource displaySource();

private:
    // GSGifPackets.cpp
    void writeImageData(const uint8_t* data, uint32_t bytes);
    void uploadImageBody(uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg, uint64_t trxdir,
                         const uint8_t* data, uint32_t bytes);
    bool tryImageUploadShortcut(const uint8_t* data, uint32_t bytes);
    void runTagLoop(const uint8_t* data, uint32_t bytes);
    bool processPackedTags(const uint8_t* data, uint32_t bytes);
    void startTag(uint64_t tagLow);

    // GSRegisterWrites.cpp
    void applyRegisterWrite(uint8_t reg, uint64_t value);
    void writePackedRegister(uint8_t descriptor, uint64_t low, uint64_t high);
    void writeSignal(uint64_t value);
    void writeFinish();
    void writeLabel(uint64_t value);

    // GSVertexQueue.cpp
    void pushVertex(float x, float y, double z, uint8_t fog, bool drawing);
    void vertexKick(bool drawing);
    void buildPrimitive(GSPrimitive& out, int vertexCount) const;
    const GSContextRegs& activeContext() const;
    void trackDisplaySource(const GSPrimitive& prim);

    // GSDebugOutputs.cpp
    void logDrawStats(const GSPrimitive& prim);
    void logTransferStart();
    void dumpImageDataOnce(const uint8_t* data, uint32_t bytes);

    // GSState.cpp
    void captureDisplay();
    uint64_t vblankCount() const;

    uint8_t* vram_ = nullptr;
    uint32_t vramSize_ = 0;
    GsPrivilegedRegisters* privileged_ = nullptr;
    std::recursive_mutex stateLock_;
    std::mutex backendLock_;
    std::mutex frameLock_;
    GSRegisterFile regs_;
    GSVertexQueue queue_;
    GSDisplaySource displaySource_;
    GSPrimitive kicked_; // the primitive being drawn, built in place at every kick
    GSFrame frame_;
    bool frameValid_ = false;
    std::unique_ptr<GSRasterBackend> backend_;
};

// The backend GSState creates by itself (GSStateDefaultBackend.cpp).
std::unique_ptr<GSRasterBackend> makeDefaultGsBackend();

// Appends one GIF dump record for the packet when NXR_GIF_DUMP schedules one (GSDebugOutputs.cpp).
void dumpGifPacket(const uint8_t* data, uint32_t bytes, uint64_t vblankCount);

} // namespace nxr
