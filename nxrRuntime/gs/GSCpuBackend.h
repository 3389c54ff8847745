#pragma once

// The software backend: works on the GS local memory directly through the layout functions of
// GsLocalMemory.h. It moves images in and out of local memory (uploads, downloads and local copies
// in the console's order), clears rectangles, reads and writes single pixels and copies the whole
// memory, and draws primitives with their textures and palettes. Every operation
// holds the backend's own mutex for its whole length, so the capture thread and the thread that
// feeds GIF data never overlap inside it.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "nxrRuntime/gs/GS.h"
#include "nxrRuntime/gs/GsLocalMemory.h"

namespace nxr {

struct GsPixelPipeline;

class alignas(64) GSCpuBackend final : public GSRasterBackend {
public:
    GSCpuBackend();
    ~GSCpuBackend() override;
    GSCpuBackend(const GSCpuBackend&) = delete;
    GSCpuBackend& operator=(const GSCpuBackend&) = delete;

    // ---- GSCpuBackend.cpp: the object, single pixels, the whole memory, clears ----
    // Throws std::invalid_argument, changing nothing, for a memory below 4 MiB; null detaches.
    void attachVram(uint8_t* vram, uint32_t bytes) override;
    void reset() override;
    void flush() override {}
    void sync(uint8_t) override {}
    void invalidateCaches() override;
    uint32_t readPixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y) override;
    void writePixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                    uint32_t value) override;
    void copyVram(std::vector<uint8_t>& out) override;
    bool clearRect(const GSContextRegs& context, uint32_t rgba) override;
    // The CLUT load that CLD asks for (GSCpuBackend.cpp); drawing is in GSCpuRaster.cpp.
    void loadClut(const GSTex0& tex0, const GSTexClut& texClut) override;
    void drawPrimitive(const GSPrimitive& prim) override;

    // ---- GSCpuPresent.cpp: the displayed picture ----
    // Copies local memory under the lock into the calling thread's own copy and composes the
    // picture from that, so drawing goes on meanwhile. A black display buffer at page 0 shows a
    // context's frame buffer instead only until the display has shown a picture of its own.
    GSFrame present(const GSDisplaySnapshot& snapshot) override;

    // Texture and CLUT reads: through the page cache, which any write to local memory since its
    // fill has emptied. 0 without local memory.
    uint32_t readPixelCached(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y);
    // How many operations have written local memory since the backend was made.
    uint64_t localMemoryWrites();

    // ---- GSCpuTransfers.cpp: image transfers ----
    void beginTransfer(const GSTransferRegs& regs) override;
    void writeTransferData(const uint8_t* data, uint32_t bytes) override;
    uint32_t readDownload(uint8_t* dst, uint32_t bytes) override;
    GSTransferStatus transferStatus() override;

private:
    // Run with the lock held.
    void resetLocked();
    void noteLocalMemoryWrite() { ++localMemoryWrites_; }
    // Empties the page cache when local memory was written since its fill.
    void syncPageCache();
    void drawPoint(const GSPrimitive& prim, const GsPixelPipeline& pipeline);
    void drawLine(const GSPrimitive& prim, const GsPixelPipeline& pipeline);
    void drawTriangle(const GSPrimitive& prim, const GsPixelPipeline& pipeline);
    void drawSprite(const GSPrimitive& prim, const GsPixelPipeline& pipeline);
    void clearUnmasked(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t x1, uint32_t y0,
                       uint32_t y1, uint32_t value);
    uint32_t readPixelCachedLocked(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y);
    void copyLocalToLocal();
    bool copyByRows(uint32_t sbw, uint32_t dbw);
    void finishLocalCopy();
    void buildDownload();
    // Stores the whole pixels at the start of `data`; returns the bytes they took.
    uint32_t uploadPixels(const uint8_t* data, uint32_t bytes);

    std::mutex lock_;
    uint8_t* vram_ = nullptr;
    uint32_t vramBytes_ = 0;
    GsPixelReader readers_[kGsPsmTableSize];
    GsPixelWriter writers_[kGsPsmTableSize];
    uint16_t clut_[512] = {};
    uint32_t cbp0_ = 0, cbp1_ = 0;
    GsPageCache pageCache_;
    uint64_t localMemoryWrites_ = 0;
    uint64_t pageCacheWrites_ = 0; // localMemoryWrites_ when the page cache was last known good
    GSTransferRegs trx_;
    GSTransferStatus progress_;
    // The start of a pixel that one upload call ended inside of, completed by the next call.
    uint8_t carry_[4] = {};
    uint32_t carryBytes_ = 0;
    std::vector<uint8_t> download_;
    uint64_t downloadRead_ = 0;
    std::atomic<bool> displayedPicture_{false};
};

} // namespace nxr
