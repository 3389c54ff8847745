// The CPU backend's object: attaching local memory, reset, single pixels, the whole-memory copy,
// the rectangle clear and the page cache that texture and CLUT reads go through.

#include "nxrRuntime/gs/GSCpuBackend.h"

#include "nxrRuntime/gs/GsTextureUnit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace nxr {
namespace {

// The widest scissor: 11-bit coordinates.
constexpr uint32_t kClearRowPixels = 2048;

} // namespace

// Fills the reader and writer tables that every pixel access indexes by format. No memory is
// attached yet, so until attachVram pixel reads return 0 and writes and clears do nothing.
GSCpuBackend::GSCpuBackend() {
    initGsSwizzleTables();
    fillGsPixelTables(readers_, writers_);
    std::lock_guard guard(lock_);
    resetLocked();
}

GSCpuBackend::~GSCpuBackend() = default;

// The size check comes before the lock and before any member changes, so a throw leaves the
// earlier attachment working. Null passes with any size and is stored with size 0.
void GSCpuBackend::attachVram(uint8_t* vram, uint32_t bytes) {
    if (vram && bytes < kGsMemoryBytes) {
        throw std::invalid_argument("GS CPU backend requires at least 4 MiB of VRAM");
    }
    std::lock_guard guard(lock_);
    vram_ = vram;
    vramBytes_ = vram ? bytes : 0;
    // Cleared here and not in resetLocked: a plain reset keeps what present has learned about the
    // display, while newly attached memory starts over.
    displayedPicture_.store(false, std::memory_order_relaxed);
    resetLocked();
}

void GSCpuBackend::reset() {
    std::lock_guard guard(lock_);
    resetLocked();
}

// Empties the page cache by its tag because attachVram may just have switched memory without
// raising localMemoryWrites_, which syncPageCache would not notice.
void GSCpuBackend::resetLocked() {
    std::fill(std::begin(clut_), std::end(clut_), 0);
    cbp0_ = cbp1_ = 0;
    pageCache_.tag = kGsPageCacheEmpty;
    trx_ = GSTransferRegs{};
    progress_ = GSTransferStatus{};
    carryBytes_ = 0;
    download_.clear();
    downloadRead_ = 0;
}

void GSCpuBackend::invalidateCaches() {
    std::lock_guard guard(lock_);
    pageCache_.tag = kGsPageCacheEmpty;
}

uint32_t GSCpuBackend::readPixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y) {
    std::lock_guard guard(lock_);
    // The modulo keeps any format number inside the table.
    return vram_ ? readers_[psm % kGsPsmTableSize](vram_, base, width, x, y) : 0;
}

void GSCpuBackend::writePixel(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y,
                              uint32_t value) {
    std::lock_guard guard(lock_);
    if (vram_) {
        writers_[psm % kGsPsmTableSize](vram_, base, width, x, y, value);
        noteLocalMemoryWrite();
    }
}

void GSCpuBackend::copyVram(std::vector<uint8_t>& out) {
    std::lock_guard guard(lock_);
    if (!vram_ || vramBytes_ == 0) {
        out.clear();
        return;
    }
    out.resize(vramBytes_);
    std::memcpy(out.data(), vram_, vramBytes_);
}

uint32_t GSCpuBackend::readPixelCached(uint32_t psm, uint32_t base, uint32_t width, uint32_t x, uint32_t y) {
    std::lock_guard guard(lock_);
    return readPixelCachedLocked(psm, base, width, x, y);
}

// For callers that already hold lock_, which a thread cannot take twice.
uint32_t GSCpuBackend::readPixelCachedLocked(uint32_t psm, uint32_t base, uint32_t width, uint32_t x,
                                             uint32_t y) {
    if (!vram_) {
        return 0;
    }
    syncPageCache();
    return readPixelPaged(&pageCache_, vram_, psm, base, width, x, y);
}

void GSCpuBackend::syncPageCache() {
    // The page copy is only as new as the last write it saw: uploads, copies, clears and draws
    // all count, so a palette or cached read after any of them sees what they stored.
    if (pageCacheWrites_ != localMemoryWrites_) {
        pageCache_.tag = kGsPageCacheEmpty;
        pageCacheWrites_ = localMemoryWrites_;
    }
}

uint64_t GSCpuBackend::localMemoryWrites() {
    std::lock_guard guard(lock_);
    return localMemoryWrites_;
}

// Returns false with nothing written when there is no memory, the buffer width is 0 or the format
// is not one of the four colour formats handled below.
bool GSCpuBackend::clearRect(const GSContextRegs& context, uint32_t rgba) {
    std::lock_guard guard(lock_);
    if (!vram_ || context.fbw == 0) {
        return false;
    }
    const uint32_t psm = context.psm;
    uint32_t alpha = rgba >> 24;
    // FBA forces the top alpha bit, so 0x10 becomes 0x90. PSMCT24 stores no alpha and is left out.
    if ((context.fba & 1) && psm != kPsmCT24) {
        alpha |= 0x80;
    }
    uint32_t value, mask;
    if (psm == kPsmCT32 || psm == kPsmCT24) {
        value = (rgba & 0xFFFFFF) | alpha << 24;
        mask = context.fbmsk;
    } else if (psm == kPsmCT16 || psm == kPsmCT16S) {
        const uint32_t r = rgba & 0xFF, g = (rgba >> 8) & 0xFF, b = (rgba >> 16) & 0xFF;
        // Each 8-bit channel loses its low three bits: r 0x40, g 0x80, b 0xFF give 8, 16 and 31,
        // packed as 0x7E08 before the alpha bit.
        value = (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (alpha > 0x3F ? 0x8000 : 0);
        mask = context.fbmsk & 0xFFFF;
    } else {
        return false;
    }
    // FRAME counts its base in pages, the layout functions in blocks.
    const uint32_t bp = context.fbp * kGsBlocksPerPage, bw = context.fbw;
    // Scissor ends are inclusive. An end below its start is raised to it, so the unsigned width
    // cannot wrap and is at least 1.
    const uint32_t x0 = context.scissorX0, x1 = std::max<uint32_t>(x0, context.scissorX1);
    const uint32_t y0 = context.scissorY0, y1 = std::max<uint32_t>(y0, context.scissorY1);
    const uint32_t width = x1 - x0 + 1;
    noteLocalMemoryWrite();
    // The fast path overwrites whole pixels, so it needs an empty mask, and its row buffer holds
    // only kClearRowPixels.
    if (mask == 0 && width <= kClearRowPixels) {
        clearUnmasked(psm, bp, bw, x0, x1, y0, y1, value);
        return true;
    }
    const GsPixelReader read = readers_[psm];
    const GsPixelWriter write = writers_[psm];
    for (uint32_t y = y0; y <= y1; ++y) {
        for (uint32_t x = x0; x <= x1; ++x) {
            // Set mask bits keep the stored value: with mask 0xFF000000, 0x80112233 over
            // 0x40AAAAAA stores 0x40112233.
            const uint32_t kept = mask ? read(vram_, bp, bw, x, y) & mask : 0;
            write(vram_, bp, bw, x, y, (value & ~mask) | kept);
        }
    }
    return true;
}

// Also serves drawSprite for frame and depth fills. Bounds are inclusive, the lock must be held,
// and the caller counts the write. A row wider than kClearRowPixels would overrun the buffer.
void GSCpuBackend::clearUnmasked(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x0, uint32_t x1,
                                 uint32_t y0, uint32_t y1, uint32_t value) {
    // A row of the packed colour, stored a row at a time as an upload would.
    uint8_t row[kClearRowPixels * 4];
    const uint32_t pixelBytes = trxBitsPerPixel(psm) / 8;
    for (uint32_t i = 0; i < x1 - x0 + 1; ++i) {
        std::memcpy(row + i * pixelBytes, &value, pixelBytes);
    }
    auto rows = [&](uint32_t from, uint32_t to, uint32_t left, uint32_t right) {
        for (uint32_t y = from; y < to; ++y) {
            writePixelRow(psm, vram_, bp, bw, left, y, row, right - left);
        }
    };
    // Whole blocks inside the rectangle are 256 bytes of the colour: filled at once (PSMCT24 keeps
    // byte 3 of every word, so it goes by rows).
    const GsLayoutGeometry& g = gsLayoutGeometry(gsFormat(psm).layout);
    // Starts round up and ends round down to block edges, the ends being exclusive. With 8-pixel
    // blocks, x 3 to 20 gives bx0 8 and bx1 16, leaving 3-7 and 16-20 to the row writer.
    const uint32_t bx0 = (x0 + g.blockWidth - 1) / g.blockWidth * g.blockWidth;
    const uint32_t bx1 = (x1 + 1) / g.blockWidth * g.blockWidth;
    const uint32_t by0 = (y0 + g.blockHeight - 1) / g.blockHeight * g.blockHeight;
    const uint32_t by1 = (y1 + 1) / g.blockHeight * g.blockHeight;
    if (psm == kPsmCT24 || psm == kPsmZ24 || bx0 >= bx1 || by0 >= by1) {
        rows(y0, y1 + 1, x0, x1 + 1);
        return;
    }
    uint8_t block[kGsBlockBytes];
    for (uint32_t i = 0; i < kGsBlockBytes; i += pixelBytes) {
        std::memcpy(block + i, &value, pixelBytes);
    }
    for (uint32_t by = by0; by < by1; by += g.blockHeight) {
        for (uint32_t bx = bx0; bx < bx1; bx += g.blockWidth) {
            // Pixel order inside a block does not matter when all its pixels are equal, so one
            // copy from the corner pixel's address fills it.
            std::memcpy(vram_ + gsPixelAddress(psm, bp, bw, bx, by), block, kGsBlockBytes);
        }
    }
    // The strips above and below take the full width; the side strips cover only the block rows
    // between them, so no pixel is written twice.
    rows(y0, by0, x0, x1 + 1);
    rows(by1, y1 + 1, x0, x1 + 1);
    if (x0 < bx0) {
        rows(by0, by1, x0, bx0);
    }
    if (bx1 <= x1) {
        rows(by0, by1, bx1, x1 + 1);
    }
}

void GSCpuBackend::loadClut(const GSTex0& tex0, const GSTexClut& texClut) {
    std::lock_guard guard(lock_);
    if (!vram_ || !gsIsPalettised(tex0.psm)) {
        return;
    }
    bool load = false;
    switch (tex0.cld) {
        case 1:
            load = true;
            break;
        // These modes load unconditionally and remember the base for a later mode 4 or 5.
        case 2:
        case 3:
            (tex0.cld == 2 ? cbp0_ : cbp1_) = tex0.cbp;
            load = true;
            break;
        case 4:
        // Loads only when the base differs from the remembered one. After mode 2 with cbp 0x3000,
        // mode 4 with 0x3000 keeps the current entries, even if that memory has changed since;
        // 0x3010 loads and is remembered.
        case 5: {
            uint32_t& kept = tex0.cld == 4 ? cbp0_ : cbp1_;
            load = kept != tex0.cbp;
            kept = tex0.cbp;
            break;
        }
        default:
            break;
    }
    if (load) {
        // The loader gets the page cache directly, so a stale page must go first or a palette
        // uploaded just before could be missed.
        syncPageCache();
        gsLoadClutEntries(clut_, &pageCache_, vram_, tex0, texClut);
    }
}

} // namespace nxr
