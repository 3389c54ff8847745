// Image transfers of the CPU backend: host to local memory (whole rows through writePixelRow, the
// rest pixel by pixel), local memory to host (packed into the download buffer at the start), and
// local to local (pixel by pixel in the order DIR gives, so that overlapping rectangles move whole).

#include <algorithm>
#include <bitset>
#include <cstring>

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GsTransferTrace.h"

namespace nxr {
namespace {

constexpr uint32_t kXdirUpload = 0, kXdirDownload = 1, kXdirLocal = 2, kXdirIdle = 3;

uint32_t widthOrOne(uint32_t bw) {
    return bw ? bw : 1;
}

} // namespace

void GSCpuBackend::beginTransfer(const GSTransferRegs& regs) {
    std::lock_guard guard(lock_);
    trx_ = regs;
    traceTransferStart(regs);
    progress_ = GSTransferStatus{};
    progress_.x = regs.dsax;
    progress_.y = regs.dsay;
    progress_.total = uint32_t{regs.rrw} * regs.rrh;
    progress_.state = regs.xdir;
    carryBytes_ = 0;
    if (regs.xdir == kXdirLocal && vram_) {
        copyLocalToLocal();
    } else if (regs.xdir == kXdirDownload) {
        buildDownload();
    }
}

void GSCpuBackend::copyLocalToLocal() {
    const uint32_t sbw = widthOrOne(trx_.sbw), dbw = widthOrOne(trx_.dbw);
    if (copyByRows(sbw, dbw)) {
        finishLocalCopy();
        return;
    }
    const GsPixelReader read = readers_[trx_.spsm % kGsPsmTableSize];
    const GsPixelWriter write = writers_[trx_.dpsm % kGsPsmTableSize];
    const bool bottomUp = trx_.dir & 1, rightToLeft = trx_.dir & 2;
    // Each pixel is read just before it is written: a rectangle moved onto itself comes out whole
    // when DIR walks away from the side it moves to.
    for (uint32_t row = 0; row < trx_.rrh; ++row) {
        const uint32_t r = bottomUp ? trx_.rrh - 1 - row : row;
        for (uint32_t column = 0; column < trx_.rrw; ++column) {
            const uint32_t c = rightToLeft ? trx_.rrw - 1 - column : column;
            write(vram_, trx_.dbp, dbw, trx_.dsax + c, trx_.dsay + r,
                  read(vram_, trx_.sbp, sbw, trx_.ssax + c, trx_.ssay + r));
        }
    }
    finishLocalCopy();
}

void GSCpuBackend::finishLocalCopy() {
    noteLocalMemoryWrite();
    if (progress_.total != 0) {
        progress_.done = progress_.total;
    }
    progress_.state = kXdirIdle;
}

namespace {

using PageSet = std::bitset<kGsPageCount>;

// The pages a rectangle's pixels may lie in; a buffer that starts inside a page reaches one page
// further.
void markPages(PageSet& pages, uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w,
               uint32_t h) {
    const GsLayoutGeometry& g = gsLayoutGeometry(gsFormat(psm).layout);
    const uint32_t pagesPerRow = g.pageWidth == 128 ? bw / 2 : bw;
    const uint32_t reach = bp % kGsBlocksPerPage ? 2 : 1;
    for (uint32_t py = y / g.pageHeight; py <= (y + h - 1) / g.pageHeight; ++py) {
        for (uint32_t px = x / g.pageWidth; px <= (x + w - 1) / g.pageWidth; ++px) {
            const uint32_t page = bp / kGsBlocksPerPage + pagesPerRow * py + px;
            for (uint32_t k = 0; k < reach; ++k) {
                pages.set((page + k) % kGsPageCount);
            }
        }
    }
}

bool hasLayout(uint32_t psm) {
    return psm < kGsPsmTableSize && gsFormat(psm).stored;
}

} // namespace

bool GSCpuBackend::copyByRows(uint32_t sbw, uint32_t dbw) {
    // When the two rectangles share no page, the order of the pixels cannot matter, and formats
    // of one width pack the same bits: the copy goes a packed row at a time.
    constexpr uint32_t kMaxRow = 4096;
    uint8_t row[kMaxRow * 4];
    if (!hasLayout(trx_.spsm) || !hasLayout(trx_.dpsm) ||
        trxBitsPerPixel(trx_.spsm) != trxBitsPerPixel(trx_.dpsm) || trx_.rrw == 0 || trx_.rrh == 0 ||
        trx_.rrw > kMaxRow) {
        return false;
    }
    PageSet source, destination;
    markPages(source, trx_.spsm, trx_.sbp, sbw, trx_.ssax, trx_.ssay, trx_.rrw, trx_.rrh);
    markPages(destination, trx_.dpsm, trx_.dbp, dbw, trx_.dsax, trx_.dsay, trx_.rrw, trx_.rrh);
    if ((source & destination).any()) {
        return false;
    }
    // One format whose pixels fill their elements, and whole blocks on both sides: each block's 256
    // bytes are laid out alike, so they move as they are.
    const GsFormat format = gsFormat(trx_.spsm);
    const GsLayoutGeometry& g = gsLayoutGeometry(format.layout);
    const auto onBlocks = [&](uint32_t x, uint32_t y) {
        return x % g.blockWidth == 0 && y % g.blockHeight == 0;
    };
    if (trx_.spsm == trx_.dpsm && format.bits == g.elementBits && onBlocks(trx_.ssax, trx_.ssay) &&
        onBlocks(trx_.dsax, trx_.dsay) && onBlocks(trx_.rrw, trx_.rrh)) {
        for (uint32_t y = 0; y < trx_.rrh; y += g.blockHeight) {
            for (uint32_t x = 0; x < trx_.rrw; x += g.blockWidth) {
                std::memcpy(vram_ + gsPixelAddress(trx_.dpsm, trx_.dbp, dbw, trx_.dsax + x, trx_.dsay + y),
                            vram_ + gsPixelAddress(trx_.spsm, trx_.sbp, sbw, trx_.ssax + x, trx_.ssay + y),
                            kGsBlockBytes);
            }
        }
        return true;
    }
    for (uint32_t r = 0; r < trx_.rrh; ++r) {
        readPixelRow(trx_.spsm, vram_, trx_.sbp, sbw, trx_.ssax, trx_.ssay + r, row, trx_.rrw);
        writePixelRow(trx_.dpsm, vram_, trx_.dbp, dbw, trx_.dsax, trx_.dsay + r, row, trx_.rrw);
    }
    return true;
}

void GSCpuBackend::buildDownload() {
    download_.clear();
    downloadRead_ = 0;
    if (!vram_) {
        return;
    }
    const GsPixelReader read = readers_[trx_.spsm % kGsPsmTableSize];
    const uint32_t bits = trxBitsPerPixel(trx_.spsm), sbw = widthOrOne(trx_.sbw);
    const uint32_t width = trx_.rrw, count = progress_.total;
    download_.resize((uint64_t{bits} * count + 7) / 8);
    uint8_t* out = download_.data();
    // Whole rows when each starts on a byte; 4-bit rows of odd width share their end bytes.
    const uint64_t rowBytes = uint64_t{width} * bits / 8;
    if ((bits != 4 || width % 2 == 0) && gsFormat(trx_.spsm).stored && trx_.spsm < kGsPsmTableSize) {
        for (uint32_t r = 0; r < trx_.rrh; ++r) {
            readPixelRow(trx_.spsm, vram_, trx_.sbp, sbw, trx_.ssax, trx_.ssay + r, out + r * rowBytes,
                         width);
        }
    } else {
        auto pixel = [&](uint32_t i) {
            return read(vram_, trx_.sbp, sbw, trx_.ssax + i % width, trx_.ssay + i / width);
        };
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t v = pixel(i);
            if (bits == 4) {
                // Two pixels a byte, the first in the low nibble; an odd count leaves the last high
                // nibble 0.
                *out++ = static_cast<uint8_t>((v & 0xF) | (i + 1 < count ? pixel(i + 1) << 4 : 0));
                ++i;
            } else {
                std::memcpy(out, &v, bits / 8);
                out += bits / 8;
            }
        }
    }
    progress_.done = count;
    progress_.pending = download_.size();
}

uint32_t GSCpuBackend::readDownload(uint8_t* dst, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (!dst || bytes == 0 || downloadRead_ >= download_.size()) {
        return 0;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, download_.size() - downloadRead_));
    std::memcpy(dst, download_.data() + downloadRead_, n);
    downloadRead_ += n;
    progress_.pending = download_.size() - downloadRead_;
    return n;
}

GSTransferStatus GSCpuBackend::transferStatus() {
    std::lock_guard guard(lock_);
    GSTransferStatus status = progress_;
    status.pending = download_.size() > downloadRead_ ? download_.size() - downloadRead_ : 0;
    return status;
}

void GSCpuBackend::writeTransferData(const uint8_t* data, uint32_t bytes) {
    std::lock_guard guard(lock_);
    if (!data || bytes == 0 || !vram_ || progress_.state != kXdirUpload || trx_.rrw == 0 || trx_.rrh == 0 ||
        progress_.total == 0) {
        return;
    }
    traceUploadPiece(trx_, progress_.done, data, bytes);
    noteLocalMemoryWrite();
    // IMAGE data arrives in quadwords, which 24-bit pixels straddle: the start of a pixel that one
    // piece ends inside of waits here for the rest.
    const uint32_t bits = trxBitsPerPixel(trx_.dpsm);
    const uint32_t pixelBytes = std::max(bits / 8, 1u);
    uint32_t pos = 0;
    if (carryBytes_ != 0) {
        pos = std::min(pixelBytes - carryBytes_, bytes);
        std::memcpy(carry_ + carryBytes_, data, pos);
        carryBytes_ += pos;
        if (carryBytes_ < pixelBytes) {
            return;
        }
        carryBytes_ = 0;
        uploadPixels(carry_, pixelBytes);
    }
    pos += uploadPixels(data + pos, bytes - pos);
    const uint32_t left = bytes - pos;
    if (progress_.state == kXdirUpload && left != 0 && left < pixelBytes) {
        std::memcpy(carry_, data + pos, left);
        carryBytes_ = left;
    }
}

uint32_t GSCpuBackend::uploadPixels(const uint8_t* data, uint32_t bytes) {
    const uint32_t bw = widthOrOne(trx_.dbw), bits = trxBitsPerPixel(trx_.dpsm);
    const GsPixelWriter write = writers_[trx_.dpsm % kGsPsmTableSize];
    GSTransferStatus& p = progress_;
    uint32_t pos = 0;
    while (p.state == kXdirUpload && pos < bytes) {
        const uint32_t n = bytes - pos;
        const uint8_t* at = data + pos;
        // Row path: as many whole pixels of the current row as the data holds.
        const uint64_t avail = uint64_t{n} * 8 / bits;
        uint32_t run = static_cast<uint32_t>(
            std::min<uint64_t>({avail, p.total - p.done, trx_.rrw - p.done % trx_.rrw}));
        if (bits == 4) {
            run &= ~1u;
        }
        uint32_t consumed, done;
        if (run > 0 && !(bits == 4 && (p.done & 1)) &&
            writePixelRow(trx_.dpsm, vram_, trx_.dbp, bw, p.x, p.y, at, run)) {
            consumed = static_cast<uint32_t>(uint64_t{run} * bits / 8);
            done = p.done + run;
        } else if (bits == 4) {
            // A byte whose two pixels straddle a row end.
            const uint32_t t = p.done;
            write(vram_, trx_.dbp, bw, trx_.dsax + t % trx_.rrw, trx_.dsay + t / trx_.rrw, *at & 0xF);
            if (t + 1 < p.total) {
                write(vram_, trx_.dbp, bw, trx_.dsax + (t + 1) % trx_.rrw, trx_.dsay + (t + 1) / trx_.rrw,
                      *at >> 4);
            }
            consumed = 1;
            done = t + std::min(p.total - t, 2u);
        } else {
            // Less than a pixel left, or a format without a layout.
            return pos;
        }
        p.done = std::min(done, p.total);
        if (p.done < p.total) {
            p.x = trx_.dsax + p.done % trx_.rrw;
            p.y = trx_.dsay + p.done / trx_.rrw;
        } else {
            p.state = kXdirIdle;
            p.total = 0;
        }
        pos += consumed;
    }
    return pos;
}

} // namespace nxr
