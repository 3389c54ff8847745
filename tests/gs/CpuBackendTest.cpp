// The CPU backend's object and image transfers: uploads and downloads of every format, uploads cut
// at every byte, local copies in DIR order, clears, the write counter behind the page cache, and
// the operations without local memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"

namespace nxr::test {
namespace {

// Runs image transfers, copies and clears on a GSCpuBackend that works in a 4 MiB vector owned by
// the fixture, so results can be checked through pixel reads or against the raw bytes.
// beginTransfer starts a transfer; an upload then takes its bytes from writeTransferData and a
// download gives them through readDownload, while a local copy with memory attached is finished
// when beginTransfer returns. The larger copy and clear tests repeat the work pixel by pixel on a
// second backend with its own memory and compare the two. GoogleTest builds a new fixture for each
// test, so no memory carries over between tests.
constexpr uint32_t kUpload = 0, kDownload = 1, kLocal = 2, kIdle = 3;

const uint32_t kAllFormats[] = {kPsmCT32, kPsmCT24, kPsmCT16, kPsmCT16S, kPsmT8,  kPsmT4,  kPsmT8H,
                                kPsmT4HL, kPsmT4HH, kPsmZ32,  kPsmZ24,   kPsmZ16, kPsmZ16S};

struct Rect {
    uint32_t x, y, w, h;
};

// Source and destination get the same buffer, format and rectangle, so one helper serves uploads,
// which use the destination side, and downloads, which use the source side. Local copies start
// from the same registers and then overwrite the destination fields that differ.
GSTransferRegs transfer(uint32_t xdir, uint32_t psm, uint32_t bp, uint32_t bw, Rect r) {
    GSTransferRegs t;
    t.sbp = t.dbp = bp;
    t.sbw = t.dbw = static_cast<uint8_t>(bw);
    t.spsm = t.dpsm = static_cast<uint8_t>(psm);
    t.ssax = t.dsax = static_cast<uint16_t>(r.x);
    t.ssay = t.dsay = static_cast<uint16_t>(r.y);
    t.rrw = static_cast<uint16_t>(r.w);
    t.rrh = static_cast<uint16_t>(r.h);
    t.xdir = xdir;
    return t;
}

// Packed pixels as a transfer carries them; an odd 4-bit count leaves the last high nibble 0, as a
// download gives it back.
std::vector<uint8_t> packedPixels(uint32_t psm, uint32_t count, uint32_t seed) {
    std::mt19937 random(seed);
    // Rounds up to whole bytes: 35 pixels of 4 bits are 140 bits, and (140 + 7) / 8 gives 18
    // bytes. The product is taken in 64 bits so that a large count cannot overflow it.
    std::vector<uint8_t> bytes((uint64_t{trxBitsPerPixel(psm)} * count + 7) / 8);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(random());
    }
    if (trxBitsPerPixel(psm) == 4 && count % 2) {
        bytes.back() &= 0x0F;
    }
    return bytes;
}

class CpuBackendTest : public ::testing::Test {
protected:
    // The backend works directly in this buffer, so vram must keep its storage while attached.
    // Tests refill it or assign a vector of the same size, which reuses the allocation; resizing
    // it to something larger would leave the backend with a dangling pointer.
    CpuBackendTest() { backend->attachVram(vram.data(), kGsMemoryBytes); }

    void upload(uint32_t psm, uint32_t bp, uint32_t bw, Rect r, const std::vector<uint8_t>& bytes) {
        backend->beginTransfer(transfer(kUpload, psm, bp, bw, r));
        backend->writeTransferData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    std::vector<uint8_t> download(uint32_t psm, uint32_t bp, uint32_t bw, Rect r) {
        backend->beginTransfer(transfer(kDownload, psm, bp, bw, r));
        // The 16 spare bytes leave room for a read that returns more than was pending. The vector
        // is then cut to the returned count, so a wrong length shows up when the caller compares
        // it.
        std::vector<uint8_t> out(backend->transferStatus().pending + 16);
        out.resize(backend->readDownload(out.data(), static_cast<uint32_t>(out.size())));
        return out;
    }

    // Declared before backend, so the memory exists before the backend is made and is destroyed
    // after it.
    std::vector<uint8_t> vram = std::vector<uint8_t>(kGsMemoryBytes);
    std::unique_ptr<GSCpuBackend> backend = std::make_unique<GSCpuBackend>();
};

TEST_F(CpuBackendTest, UploadThenDownloadGivesTheSameBytesInEveryFormat) {
    // The 7 x 3 rectangle at (61, 30) crosses a corner of the 64 x 32 pages of the 32-bit formats,
    // and odd pixel counts such as 3 x 5 end a 4-bit transfer in the middle of a byte. A buffer
    // width of 3 is 192 pixels, enough for the rightmost column, 164.
    const Rect rects[] = {{0, 0, 1, 1},   {5, 3, 3, 5},     {61, 30, 7, 3},
                          {1, 2, 33, 17}, {100, 70, 65, 2}, {7, 9, 130, 3}};
    for (uint32_t psm : kAllFormats) {
        for (const Rect& r : rects) {
            // Memory is not cleared between rectangles, so the seed changes with format and width.
            // Pixels left by the previous case then cannot pass for the new upload.
            const std::vector<uint8_t> bytes = packedPixels(psm, r.w * r.h, psm * 31 + r.w);
            upload(psm, 37, 3, r, bytes);
            EXPECT_EQ(backend->transferStatus().state, kIdle) << psm;
            EXPECT_EQ(download(psm, 37, 3, r), bytes) << "psm " << psm << " " << r.w << "x" << r.h;
        }
    }
}

TEST_F(CpuBackendTest, AnUploadCutAtAnyByteEqualsTheWholeUpload) {
    // The front end hands IMAGE data on in quadwords, which split 24-bit pixels anywhere.
    const Rect r = {3, 1, 7, 5};
    std::mt19937 random(3);
    std::vector<uint8_t> background(kGsMemoryBytes);
    for (uint8_t& b : background) {
        b = static_cast<uint8_t>(random());
    }
    for (uint32_t psm : kAllFormats) {
        const std::vector<uint8_t> bytes = packedPixels(psm, r.w * r.h, psm);
        // Random contents around the rectangle reveal a stray write, and also a lost neighbour in
        // formats that fill just part of a word, which a zeroed memory could hide.
        vram = background;
        upload(psm, 65, 2, r, bytes);
        const std::vector<uint8_t> whole = vram;
        // Repeats the upload from the same background, split at the given offsets, and compares
        // all of memory with the uncut result. Offsets must ascend, because each piece runs from
        // the previous one. The list is taken by value because the total size is appended, which
        // sends whatever follows the last cut.
        auto cutAt = [&](std::vector<uint32_t> cuts) {
            vram = background;
            backend->beginTransfer(transfer(kUpload, psm, 65, 2, r));
            uint32_t from = 0;
            cuts.push_back(static_cast<uint32_t>(bytes.size()));
            for (uint32_t to : cuts) {
                backend->writeTransferData(bytes.data() + from, to - from);
                from = to;
            }
            return vram == whole && backend->transferStatus().state == kIdle;
        };
        // Both ends are included: a cut at 0 or at the full size makes one of the two writes
        // empty, and that must not disturb the transfer.
        for (uint32_t cut = 0; cut <= bytes.size(); ++cut) {
            EXPECT_TRUE(cutAt({cut})) << "psm " << psm << " cut at " << cut;
        }
        std::vector<uint32_t> everyByte;
        for (uint32_t i = 1; i < bytes.size(); ++i) {
            everyByte.push_back(i);
        }
        EXPECT_TRUE(cutAt(everyByte)) << "psm " << psm << " one byte at a time";
    }
}

TEST_F(CpuBackendTest, AStartOrResetDropsTheUnfinishedPixel) {
    // Two bytes are one short of a 24-bit pixel. If they survived the restart, the first pixel
    // would be built from 11 22 A1 and read 0xA12211 instead of 0xC3B2A1. The done count would be
    // 1 either way, so it is the value that tells the two apart.
    const uint8_t first[2] = {0x11, 0x22}, next[3] = {0xA1, 0xB2, 0xC3};
    for (bool viaReset : {false, true}) {
        backend->beginTransfer(transfer(kUpload, kPsmCT24, 0, 1, {0, 0, 2, 1}));
        backend->writeTransferData(first, 2);
        if (viaReset) {
            backend->reset();
        }
        backend->beginTransfer(transfer(kUpload, kPsmCT24, 0, 1, {0, 0, 2, 1}));
        backend->writeTransferData(next, 3);
        EXPECT_EQ(backend->readPixel(kPsmCT24, 0, 1, 0, 0), 0xC3B2A1u) << viaReset;
        EXPECT_EQ(backend->transferStatus().done, 1u);
    }
}

TEST_F(CpuBackendTest, UploadProgressAndWhatItIgnores) {
    // More bytes than the transfer needs finish it; the rest is ignored.
    std::vector<uint8_t> bytes(64, 0x5A);
    // Four 32-bit pixels need 16 of the 64 bytes. The pixel at (2, 0), just right of the
    // rectangle, would be hit if the transfer ran on, so it is read back below.
    upload(kPsmCT32, 0, 1, {0, 0, 2, 2}, bytes);
    GSTransferStatus s = backend->transferStatus();
    EXPECT_EQ(s.state, kIdle);
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.done, 4u);
    EXPECT_EQ(backend->readPixel(kPsmCT32, 0, 1, 2, 0), 0u);
    // Part of a transfer: where the next pixel goes.
    backend->beginTransfer(transfer(kUpload, kPsmCT16, 0, 1, {10, 20, 3, 2}));
    // Eight bytes are four 16-bit pixels: three fill row 20 from x = 10 to 12 and the fourth lands
    // on (10, 21). The next position is therefore (11, 21), in absolute coordinates, and total
    // still counts all six pixels.
    backend->writeTransferData(bytes.data(), 8);
    s = backend->transferStatus();
    EXPECT_EQ(s.state, kUpload);
    EXPECT_EQ(s.done, 4u);
    EXPECT_EQ(s.x, 11u);
    EXPECT_EQ(s.y, 21u);
    EXPECT_EQ(s.total, 6u);
    // Data outside an upload writes nothing.
    for (uint32_t xdir : {kDownload, kLocal, kIdle}) {
        // With memory zeroed, the local copy merely moves zeros onto zeros, so a nonzero byte
        // afterwards can only have come from the data passed to writeTransferData.
        std::fill(vram.begin(), vram.end(), 0);
        backend->beginTransfer(transfer(xdir, kPsmCT32, 100, 1, {0, 0, 2, 2}));
        backend->writeTransferData(bytes.data(), 16);
        EXPECT_TRUE(std::all_of(vram.begin(), vram.end(), [](uint8_t b) { return b == 0; })) << xdir;
    }
    // Nor does a format without a layout.
    backend->beginTransfer(transfer(kUpload, 0x03, 0, 1, {0, 0, 2, 2}));
    backend->writeTransferData(bytes.data(), 16);
    EXPECT_TRUE(std::all_of(vram.begin(), vram.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(CpuBackendTest, FourBitBytesStraddleRowEnds) {
    // Three pixels a row: pixel 2 of row 0 and pixel 0 of row 1 share the second byte.
    const std::vector<uint8_t> bytes = {0x21, 0x43, 0x65};
    upload(kPsmT4, 0, 2, {0, 0, 3, 2}, bytes);
    const uint32_t want[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t x = 0; x < 3; ++x) {
            EXPECT_EQ(backend->readPixel(kPsmT4, 0, 2, x, y), want[y][x]) << x << "," << y;
        }
    }
    // Three pixels come back as two bytes, the last high nibble 0.
    EXPECT_EQ(download(kPsmT4, 0, 2, {0, 0, 3, 1}), (std::vector<uint8_t>{0x21, 0x03}));
}

TEST_F(CpuBackendTest, DownloadsAreReadInPieces) {
    upload(kPsmCT32, 0, 1, {0, 0, 4, 1}, packedPixels(kPsmCT32, 4, 9));
    backend->beginTransfer(transfer(kDownload, kPsmCT32, 0, 1, {0, 0, 4, 1}));
    EXPECT_EQ(backend->transferStatus().pending, 16u);
    EXPECT_EQ(backend->transferStatus().state, kDownload);
    uint8_t out[64];
    // Ten bytes end inside the third pixel, so reads are counted in bytes and need not stop at a
    // pixel boundary. The next call continues there and returns the 6 that remain, although 64
    // were asked for.
    EXPECT_EQ(backend->readDownload(out, 10), 10u);
    EXPECT_EQ(backend->transferStatus().pending, 6u);
    EXPECT_EQ(backend->readDownload(out, 64), 6u);
    EXPECT_EQ(backend->readDownload(out, 64), 0u);
    EXPECT_EQ(backend->readDownload(nullptr, 64), 0u);
    // Unread bytes stay reported across an upload, until the next download or a reset.
    backend->beginTransfer(transfer(kDownload, kPsmCT32, 0, 1, {0, 0, 4, 1}));
    upload(kPsmCT32, 0, 1, {0, 0, 1, 1}, packedPixels(kPsmCT32, 1, 1));
    EXPECT_EQ(backend->transferStatus().pending, 16u);
    backend->reset();
    EXPECT_EQ(backend->transferStatus().pending, 0u);
    EXPECT_EQ(backend->readDownload(out, 64), 0u);
}

TEST_F(CpuBackendTest, LocalCopiesRunInDirOrder) {
    // A 6 x 4 rectangle moved onto itself by one pixel: walking away from the side it moves to
    // keeps it whole; walking towards it repeats the first column or row.
    struct Case {
        // Bit 1 of dir walks x from right to left and bit 0 walks y from bottom to top. With dir 0
        // and dx 1, column 8 is stored in column 9 before column 9 is read, so its value spreads
        // through the whole row; dir 2 reads column 13 first and loses nothing.
        uint32_t dir;
        int32_t dx, dy;
        bool whole;
    };
    const Case cases[] = {{2, 1, 0, true}, {0, 1, 0, false}, {1, 0, 1, true},  {0, 0, 1, false},
                          {3, 1, 1, true}, {0, -1, 0, true}, {2, -1, 0, false}};
    const Rect r = {8, 8, 6, 4};
    for (const Case& c : cases) {
        // Gives each pixel of the 24 x 16 area its own value, for example 0x8009 at (8, 8), so a
        // result shows exactly which source pixel it came from. The + 1 keeps (0, 0) from being
        // zero.
        auto original = [](uint32_t x, uint32_t y) { return 0x1000 * y + x + 1; };
        // The area is rewritten for each case because the previous copy has changed part of it.
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 24; ++x) {
                backend->writePixel(kPsmCT32, 0, 1, x, y, original(x, y));
            }
        }
        GSTransferRegs t = transfer(kLocal, kPsmCT32, 0, 1, r);
        t.dsax = static_cast<uint16_t>(r.x + c.dx);
        t.dsay = static_cast<uint16_t>(r.y + c.dy);
        t.dir = static_cast<uint8_t>(c.dir);
        backend->beginTransfer(t);
        EXPECT_EQ(backend->transferStatus().state, kIdle);
        EXPECT_EQ(backend->transferStatus().done, r.w * r.h);
        bool whole = true, repeatsFirst = true;
        for (uint32_t y = 0; y < r.h; ++y) {
            for (uint32_t x = 0; x < r.w; ++x) {
                const uint32_t got = backend->readPixel(kPsmCT32, 0, 1, t.dsax + x, t.dsay + y);
                whole &= got == original(r.x + x, r.y + y);
                // The source position if the first column or row was repeated: an axis that moves
                // forward is pinned to 0, the other keeps its own coordinate.
                const uint32_t firstX = c.dx > 0 ? 0 : x, firstY = c.dy > 0 ? 0 : y;
                repeatsFirst &= got == original(r.x + firstX, r.y + firstY);
            }
        }
        EXPECT_EQ(whole, c.whole) << "dir " << c.dir << " by (" << c.dx << ", " << c.dy << ")";
        // A move to the left walked from right to left repeats the last column instead of the
        // first, so the case with dx -1 is checked just for not being whole.
        if (!c.whole && c.dx >= 0 && c.dy >= 0) {
            EXPECT_TRUE(repeatsFirst) << "dir " << c.dir;
        }
    }
}

TEST_F(CpuBackendTest, LocalCopiesMoveRawValuesBetweenFormats) {
    backend->writePixel(kPsmCT32, 0, 1, 0, 0, 0x12345678);
    GSTransferRegs t = transfer(kLocal, kPsmCT32, 0, 1, {0, 0, 1, 1});
    t.dbp = 64;
    t.dpsm = kPsmCT16;
    t.dbw = 0; // 0 counts as 1
    backend->beginTransfer(t);
    // The low 16 bits arrive as they are. Converting the colour to 5 bits a channel would give
    // 0x194F here instead of 0x5678.
    EXPECT_EQ(backend->readPixel(kPsmCT16, 64, 1, 0, 0), 0x5678u);
}

TEST_F(CpuBackendTest, LocalCopiesEqualPixelByPixelCopiesInDirOrder) {
    // Rectangles that share no page go a packed row at a time when both formats have one width;
    // every copy must still come out as the pixel-by-pixel walk in DIR order.
    struct Case {
        uint32_t spsm, dpsm, sbp, sbw, dbp, dbw;
        Rect source;
        uint32_t dx, dy, dir;
    };
    const Case cases[] = {
        {kPsmCT32, kPsmCT32, 0, 10, 2240, 10, {0, 0, 640, 448}, 0, 0, 0},
        {kPsmCT16S, kPsmCT16S, 5, 3, 3001, 2, {16, 8, 64, 24}, 32, 16, 0},
        {kPsmT4, kPsmT4, 40, 4, 9001, 6, {32, 16, 96, 32}, 64, 48, 3},
        {kPsmZ32, kPsmZ32, 1, 2, 4200, 2, {8, 8, 64, 40}, 8, 16, 0},
        {kPsmCT24, kPsmCT24, 3, 2, 4500, 2, {8, 8, 64, 40}, 8, 16, 0}, // keeps byte 3: by rows
        {kPsmCT32, kPsmZ32, 64, 2, 9000, 3, {5, 7, 100, 40}, 9, 1, 3},
        {kPsmCT16, kPsmCT16S, 32, 4, 4000, 4, {1, 2, 130, 66}, 3, 5, 0},
        {kPsmT4, kPsmT4HL, 320, 4, 8000, 2, {3, 1, 33, 20}, 1, 2, 1},
        {kPsmT8, kPsmT8H, 640, 2, 6000, 1, {2, 3, 17, 9}, 4, 0, 2},
        {kPsmCT24, kPsmZ24, 96, 1, 7777, 1, {0, 0, 64, 32}, 0, 0, 0},
        {kPsmCT32, kPsmCT16, 0, 1, 5000, 1, {0, 0, 30, 20}, 0, 0, 0},     // widths differ
        {kPsmCT32, kPsmCT32, 0, 1, 0, 1, {8, 8, 6, 4}, 9, 8, 2},          // the same buffer
        {kPsmCT32, kPsmCT32, 0, 1, 16, 1, {0, 0, 64, 32}, 0, 0, 0},       // half a page apart
        {kPsmCT32, kPsmCT32, 0, 1, 511 * 32, 1, {0, 0, 64, 64}, 0, 0, 1}, // wraps onto the source
        {kPsmCT32, kPsmCT32, 32, 1, 16, 1, {0, 0, 64, 32}, 0, 0, 2},      // reaches into the next page
    };
    std::mt19937 random(11);
    // expected has no storage until the first assignment in the loop, so the reference backend can
    // be attached only after that.
    std::vector<uint8_t> background(kGsMemoryBytes), expected;
    for (uint8_t& b : background) {
        b = static_cast<uint8_t>(random());
    }
    GSCpuBackend reference;
    for (const Case& c : cases) {
        vram = background;
        expected = background;
        reference.attachVram(expected.data(), kGsMemoryBytes);
        GSTransferRegs t = transfer(kLocal, c.spsm, c.sbp, c.sbw, c.source);
        t.dpsm = static_cast<uint8_t>(c.dpsm);
        t.dbp = c.dbp;
        t.dbw = static_cast<uint8_t>(c.dbw);
        t.dsax = static_cast<uint16_t>(c.dx);
        t.dsay = static_cast<uint16_t>(c.dy);
        t.dir = static_cast<uint8_t>(c.dir);
        backend->beginTransfer(t);
        for (uint32_t row = 0; row < c.source.h; ++row) {
            // Turns the step number into a row counted from the walk's starting side: with bit 0
            // set and 32 rows, step 0 is row 31. The columns below do the same with bit 1.
            const uint32_t r = c.dir & 1 ? c.source.h - 1 - row : row;
            for (uint32_t column = 0; column < c.source.w; ++column) {
                const uint32_t x = c.dir & 2 ? c.source.w - 1 - column : column;
                // Each pixel is read just before it is written, so an overlapping copy sees the
                // values stored by earlier steps. Reading the whole source first would give a
                // different result for the overlapping cases.
                reference.writePixel(
                    c.dpsm, c.dbp, c.dbw, c.dx + x, c.dy + r,
                    reference.readPixel(c.spsm, c.sbp, c.sbw, c.source.x + x, c.source.y + r));
            }
        }
        EXPECT_TRUE(vram == expected)
            << "psm " << c.spsm << " to " << c.dpsm << " bp " << c.sbp << " to " << c.dbp;
    }
}

TEST_F(CpuBackendTest, ClearsFillTheScissorWithTheFormatsColour) {
    struct Case {
        uint32_t psm, rgba, fbmsk, fba, before, want;
    };
    // In the second row fba sets bit 31, turning 0x40 into 0xC0. In the third, set mask bits keep
    // the old value: AA and DD stay while 30 and 20 come from the colour. In the fourth, the
    // 24-bit format leaves the top byte 0x77 alone, and fba has no bit to set.
    const Case cases[] = {
        {kPsmCT32, 0x40302010, 0, 0, 0, 0x40302010},
        {kPsmCT32, 0x40302010, 0, 1, 0, 0xC0302010},
        {kPsmCT32, 0x40302010, 0xFF0000FF, 0, 0xAABBCCDD, 0xAA3020DD},
        {kPsmCT24, 0x40302010, 0, 1, 0x77000000, 0x77302010},
        {kPsmCT16, 0x40F8F8F8, 0, 0, 0, 0xFFFF},
        {kPsmCT16, 0x3FF8F8F8, 0, 0, 0, 0x7FFF},
        {kPsmCT16, 0x00000000, 0, 1, 0, 0x8000},
        {kPsmCT16S, 0x000000F8, 0x00008000, 0, 0x8000, 0x801F},
    };
    for (const Case& c : cases) {
        GSContextRegs context;
        context.psm = static_cast<uint8_t>(c.psm);
        // The frame base counts pages of 32 blocks, so frame 2 is block 64, the base used by the
        // pixel calls below.
        context.fbp = 2;
        context.fbw = 1;
        context.fbmsk = c.fbmsk;
        context.fba = c.fba;
        context.scissorX0 = 3;
        context.scissorX1 = 5;
        context.scissorY0 = 1;
        context.scissorY1 = 2;
        std::fill(vram.begin(), vram.end(), 0);
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // A 24-bit frame is prepared and read back as 32-bit, since that is the way to set
                // and see the byte the clear must leave alone.
                backend->writePixel(c.psm == kPsmCT24 ? kPsmCT32 : c.psm, 64, 1, x, y, c.before);
            }
        }
        ASSERT_TRUE(backend->clearRect(context, c.rgba));
        const uint32_t readAs = c.psm == kPsmCT24 ? kPsmCT32 : c.psm;
        for (uint32_t y = 0; y < 4; ++y) {
            for (uint32_t x = 0; x < 8; ++x) {
                // The scissor includes both ends: x 3 to 5 and y 1 to 2 make six pixels, and the
                // rest of the 8 x 4 area must keep its earlier value.
                const bool inside = x >= 3 && x <= 5 && y >= 1 && y <= 2;
                EXPECT_EQ(backend->readPixel(readAs, 64, 1, x, y), inside ? c.want : c.before)
                    << "psm " << c.psm << " rgba " << std::hex << c.rgba << " (" << x << ", " << y << ")";
            }
        }
    }
    // A reversed scissor clears only its first column and row; some frames are not cleared at all.
    GSContextRegs context;
    context.fbw = 1;
    context.scissorX0 = 4;
    context.scissorX1 = 2;
    context.scissorY0 = 0;
    context.scissorY1 = 0;
    std::fill(vram.begin(), vram.end(), 0);
    ASSERT_TRUE(backend->clearRect(context, 0xFFFFFFFF));
    for (uint32_t x = 0; x < 8; ++x) {
        EXPECT_EQ(backend->readPixel(kPsmCT32, 0, 1, x, 0), x == 4 ? 0xFFFFFFFFu : 0u) << x;
    }
    context.psm = kPsmZ32;
    EXPECT_FALSE(backend->clearRect(context, 0));
    // The valid format is put back first, so the second refusal is due to the zero width alone.
    context.psm = kPsmCT32;
    context.fbw = 0;
    EXPECT_FALSE(backend->clearRect(context, 0));
}

TEST_F(CpuBackendTest, LargeClearsEqualPixelByPixelFills) {
    // Whole blocks inside the scissor are filled at once, the edges by rows.
    struct Case {
        uint32_t psm, fbp, fbw, x0, x1, y0, y1;
    };
    // A 32-bit block is 8 x 8 pixels: (8, 8) to (15, 15) is exactly one, while x 9 to 14 contains
    // no whole block and leaves just edges. The last case starts in page 511 and needs 140 pages,
    // so it wraps to the start of memory.
    const Case cases[] = {
        {kPsmCT32, 3, 2, 3, 100, 1, 40}, {kPsmCT32, 0, 2, 0, 127, 0, 63},
        {kPsmCT32, 5, 1, 8, 15, 8, 15},  {kPsmCT32, 7, 1, 9, 14, 3, 20},
        {kPsmCT16, 2, 3, 5, 150, 2, 70}, {kPsmCT16S, 1, 4, 16, 200, 8, 9},
        {kPsmCT24, 4, 2, 0, 63, 0, 31},  {kPsmCT32, 511, 10, 0, 639, 0, 447},
    };
    std::mt19937 random(5);
    std::vector<uint8_t> background(kGsMemoryBytes);
    for (uint8_t& b : background) {
        b = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> expected;
    GSCpuBackend reference;
    for (const Case& c : cases) {
        vram = background;
        expected = background;
        reference.attachVram(expected.data(), kGsMemoryBytes);
        GSContextRegs context;
        context.psm = static_cast<uint8_t>(c.psm);
        context.fbp = c.fbp;
        context.fbw = c.fbw;
        context.scissorX0 = static_cast<uint16_t>(c.x0);
        context.scissorX1 = static_cast<uint16_t>(c.x1);
        context.scissorY0 = static_cast<uint16_t>(c.y0);
        context.scissorY1 = static_cast<uint16_t>(c.y1);
        ASSERT_TRUE(backend->clearRect(context, 0xC0804020));
        // The 16-bit value drops the low three bits of each channel: red 0x20 becomes 4, green
        // 0x40 becomes 8 and blue 0x80 becomes 16. With the alpha bit that makes 0xC104.
        const uint32_t value =
            c.psm == kPsmCT16 || c.psm == kPsmCT16S ? 0x8000 | 4 | 8 << 5 | 16 << 10 : 0xC0804020;
        for (uint32_t y = c.y0; y <= c.y1; ++y) {
            for (uint32_t x = c.x0; x <= c.x1; ++x) {
                reference.writePixel(c.psm, c.fbp * 32, c.fbw, x, y, value);
            }
        }
        EXPECT_TRUE(vram == expected)
            << "psm " << c.psm << " x " << c.x0 << "-" << c.x1 << " y " << c.y0 << "-" << c.y1;
    }
}

TEST_F(CpuBackendTest, EveryWriteToLocalMemoryRefreshesTheCachedPage) {
    // Texture reads go through a page copy; what any of these operations stores is seen at once,
    // without waiting for a TEXFLUSH.
    const std::vector<uint8_t> pixel = {0x44, 0x33, 0x22, 0x11};
    GSContextRegs clear;
    clear.fbw = 1;
    clear.scissorX1 = 0;
    clear.scissorY1 = 0;
    // Each entry expects a value different from the one before it, so a stale page copy cannot
    // satisfy the check.
    const struct {
        const char* name;
        std::function<void()> write;
        uint32_t want;
    } writes[] = {
        {"upload",
         [&] {
             upload(kPsmCT32, 0, 1, {0, 0, 1, 1}, pixel);
         },
         0x11223344},
        {"writePixel", [&] { backend->writePixel(kPsmCT32, 0, 1, 0, 0, 0x55); }, 0x55},
        {"clearRect", [&] { backend->clearRect(clear, 0x66); }, 0x66},
        {"local copy",
         [&] {
             backend->writePixel(kPsmCT32, 0, 1, 1, 0, 0x77);
             GSTransferRegs t = transfer(kLocal, kPsmCT32, 0, 1, {1, 0, 1, 1});
             t.dsax = 0;
             backend->beginTransfer(t);
         },
         0x77},
    };
    for (const auto& w : writes) {
        // Loads the page into the cache before the write; without this the read afterwards would
        // fetch fresh memory and prove nothing about refreshing.
        backend->readPixelCached(kPsmCT32, 0, 1, 0, 0);
        const uint64_t before = backend->localMemoryWrites();
        w.write();
        EXPECT_GT(backend->localMemoryWrites(), before) << w.name;
        EXPECT_EQ(backend->readPixelCached(kPsmCT32, 0, 1, 0, 0), w.want) << w.name;
    }
    // Reads leave the counter alone.
    const uint64_t writes0 = backend->localMemoryWrites();
    download(kPsmCT32, 0, 1, {0, 0, 4, 4});
    backend->readPixel(kPsmCT32, 0, 1, 0, 0);
    EXPECT_EQ(backend->localMemoryWrites(), writes0);
}

TEST_F(CpuBackendTest, AttachingLocalMemory) {
    backend->writePixel(kPsmCT32, 0, 1, 0, 0, 0xABCD);
    std::vector<uint8_t> small(kGsMemoryBytes - 1);
    try {
        backend->attachVram(small.data(), static_cast<uint32_t>(small.size()));
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "GS CPU backend requires at least 4 MiB of VRAM");
    }
    // The refused attach leaves the earlier memory in use, so the pixel can still be read.
    EXPECT_EQ(backend->readPixel(kPsmCT32, 0, 1, 0, 0), 0xABCDu);
    std::vector<uint8_t> copy;
    backend->copyVram(copy);
    EXPECT_EQ(copy, vram);

    // Detached, everything that needs the memory does nothing.
    backend->attachVram(nullptr, 0);
    EXPECT_EQ(backend->readPixel(kPsmCT32, 0, 1, 0, 0), 0u);
    EXPECT_EQ(backend->readPixelCached(kPsmCT32, 0, 1, 0, 0), 0u);
    backend->writePixel(kPsmCT32, 0, 1, 0, 0, 1);
    GSContextRegs context;
    EXPECT_FALSE(backend->clearRect(context, 0));
    upload(kPsmCT32, 0, 1, {0, 0, 1, 1}, {1, 2, 3, 4});
    EXPECT_TRUE(download(kPsmCT32, 0, 1, {0, 0, 1, 1}).empty());
    backend->beginTransfer(transfer(kLocal, kPsmCT32, 0, 1, {0, 0, 1, 1}));
    // Without memory the copy is not carried out and the state stays at local, unlike an attached
    // copy, which is idle again on return.
    EXPECT_EQ(backend->transferStatus().state, kLocal);
    backend->copyVram(copy);
    EXPECT_TRUE(copy.empty());
    // The old buffer still holds the first pixel, so neither the write of 1 nor the upload reached
    // it after detaching.
    EXPECT_EQ(gs_detail::load32(vram.data()), 0xABCDu);
}

TEST_F(CpuBackendTest, FreshAndResetStateIsIdle) {
    GSCpuBackend fresh;
    EXPECT_EQ(fresh.transferStatus(), GSTransferStatus{});
    EXPECT_FALSE(fresh.presentsAtVblank());
    EXPECT_FALSE(fresh.present(GSDisplaySnapshot{}).valid());
    // Leaves an upload open with no data sent, so reset has a state, a size and a position to
    // clear.
    backend->beginTransfer(transfer(kUpload, kPsmCT32, 0, 1, {0, 0, 8, 8}));
    backend->reset();
    EXPECT_EQ(backend->transferStatus(), GSTransferStatus{});
}

} // namespace
} // namespace nxr::test
