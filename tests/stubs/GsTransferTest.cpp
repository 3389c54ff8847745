/*
 * Exercises the stubs that move images between guest memory and the GS. A transfer takes two
 * steps: a SetDef call writes a record, then an Exec call reads it and sends or fetches the
 * pixels. Load and store records share the address kRecord, so preparing one overwrites the other,
 * and an Exec has to run before the next SetDef. The tests compare record fields, send images
 * through VRAM and back, and place addresses at the very end of a memory range. The GIF channel's
 * address register, kD2Madr, tells whether anything was sent.
 */
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/stubs/GsTransferStubs.h"
#include "tests/stubs/StubTestSupport.h"

#include <cstring>
#include <vector>

namespace ps2_stubs::test {
namespace {

constexpr uint32_t kRecord = 0x00200000;
constexpr uint32_t kImage = 0x00210000;
constexpr uint32_t kDest = 0x00220000;
constexpr uint32_t kD2Madr = nxr::kDmaChannelBases[nxr::kDmaGif] + nxr::kDmaMadr;
constexpr uint8_t kGuard = 0xA5;

class GsTransferTest : public StubTest {
protected:
    uint64_t quad(uint32_t address, int half = 0) {
        uint64_t v = 0;
        std::memcpy(&v, at(address + 8 * half), 8);
        return v;
    }
    // The order differs from the stub's own, which takes the buffer's base and width before the
    // mode.
    void defLoad(uint32_t psm, uint32_t width, uint32_t height, uint32_t dbp = 0, uint32_t dbw = 1) {
        call(sceGsSetDefLoadImage, {kRecord, dbp, dbw, psm, 0, 0, width, height});
    }
    // A record whose fields are all in the registers: x y width height from t0-t3.
    void defStore(uint32_t psm, uint32_t width, uint32_t height, uint32_t base = 0,
                  uint32_t bufferWidth = 1) {
        call(sceGsSetDefStoreImage, {kRecord, base, bufferWidth, psm, 0, 0, width, height});
    }
};

TEST_F(GsTransferTest, LoadRecordSizesTheImageByMode) {
    struct Case {
        uint32_t psm, width, height;
        int32_t v0;
        uint32_t quadwords;
    };
    // Quadwords are width x height x bits per pixel / 128: 64 x 32 gives 512 at 32 bits and 64 at
    // 4 bits. Mode 0x05 has no size, yet its record is written, with a count of 0. The count must
    // fit NLOOP's 15 bits: 512 x 255 gives 0x7F80, but 512 x 256 would need 0x8000, so the call
    // answers 0.
    const Case cases[] = {
        {0x00, 64, 32, 6, 512},        {0x14, 64, 32, 6, 64},
        {0x05, 64, 32, 6, 0},          {0x02, 8, 8, 6, 8},
        {0x01, 16, 8, 6, 24},          {0x13, 16, 16, 6, 16},
        {0x40 | 0x00, 64, 32, 6, 512}, // only the low six bits name the mode
        {0x00, 512, 255, 6, 0x7F80},   {0x00, 512, 256, 0, 0},
    };
    for (const Case& c : cases) {
        // Without a fresh fill, the refused case would find the record of the case before it. The
        // 96 bytes are 6 quadwords, the same number a successful call returns.
        std::memset(at(kRecord), 0xCC, 96);
        defLoad(c.psm, c.width, c.height);
        EXPECT_EQ(v0s(), c.v0) << std::hex << c.psm << ' ' << c.width << 'x' << c.height;
        if (c.v0 == 0) {
            EXPECT_EQ(quad(kRecord), 0xCCCCCCCCCCCCCCCCull) << "nothing written";
            continue;
        }
        // The record ends with the image's GIF tag: IMAGE mode in the upper half, EOP as 0x8000
        // and the quadword count below it.
        EXPECT_EQ(quad(kRecord + 0x50), 0x0800000000008000ull + c.quadwords);
        EXPECT_EQ(quad(kRecord + 0x50, 1), 0u);
    }
}

TEST_F(GsTransferTest, LoadRecordFields) {
    // These arguments carry bits above their fields. 0x12345 is cut to 14 bits (0x2345), 0x47 and
    // 0x42 to 6 bits (7 and 2), 0x8801 to 11 bits (1) and 0x1010 to 12 bits (0x10).
    call(sceGsSetDefLoadImage, {kRecord, 0x12345, 0x47, 0x42, 0x8801, 0x8802, 0x1010, 0x1020});
    ASSERT_EQ(v0s(), 6);
    EXPECT_EQ(quad(kRecord), 0x1000000000000004ull);
    EXPECT_EQ(quad(kRecord, 1), 0xEu);
    EXPECT_EQ(quad(kRecord + 0x10), 0x0207'2345'0000'0000ull); // DBP, DBW, DPSM cut to their fields
    EXPECT_EQ(quad(kRecord + 0x10, 1), 0x50u);
    EXPECT_EQ(quad(kRecord + 0x20), 0x0002'0001'0000'0000ull);
    EXPECT_EQ(quad(kRecord + 0x30), 0x0000'0020'0000'0010ull);
    EXPECT_EQ(quad(kRecord + 0x40), 0u);
    EXPECT_EQ(quad(kRecord + 0x40, 1), 0x53u);

    // 80 bytes before the scratchpad's end: the record does not fit.
    call(sceGsSetDefLoadImage, {0x70003FB0, 0, 1, 0, 0, 0, 8, 8});
    EXPECT_EQ(v0s(), 0);
}

TEST_F(GsTransferTest, StoreRecordLayouts) {
    struct Case {
        std::initializer_list<uint32_t> args;
        uint32_t s16, s20, s24, s28;
        uint16_t expected[5];
        uint8_t bufferWidth, psm;
    };
    // Which arguments are nonzero decides where the fields come from. With the last two registers
    // and the stack at 0, the registers give x, y, width, height and base in order. With 9 and 8
    // in the first two slots, those become height and base. With the last two registers set, or
    // all four slots, x to height come from there, and the first three values are base, buffer
    // width and mode. The last row shows the cuts to 16 and 8 bits.
    const Case cases[] = {
        {{kRecord, 1, 2, 3, 4, 5, 0, 0}, 0, 0, 0, 0, {1, 2, 3, 4, 5}, 0, 0},
        {{kRecord, 1, 2, 3, 4, 5, 0, 0}, 9, 8, 0, 0, {1, 2, 3, 9, 8}, 0, 0},
        {{kRecord, 1, 2, 3, 4, 5, 6, 7}, 0, 0, 0, 0, {4, 5, 6, 7, 1}, 2, 3},
        {{kRecord, 1, 2, 3, 4, 5, 0, 0}, 10, 11, 12, 13, {10, 11, 12, 13, 1}, 2, 3},
        {{kRecord, 0x12345, 0x1FF, 0x13, 0x10001, 2, 3, 4}, 0, 0, 0, 0, {1, 2, 3, 4, 0x2345}, 0xFF, 0x13},
    };
    for (const Case& c : cases) {
        // All four slots are rewritten for each case, as a value left from the one before could
        // select another layout.
        putStackSlot(8, c.s16);
        putStackSlot(9, c.s20);
        putStackSlot(10, c.s24);
        putStackSlot(11, c.s28);
        call(sceGsSetDefStoreImage, c.args);
        EXPECT_EQ(v0s(), 0);
        uint16_t fields[5];
        std::memcpy(fields, at(kRecord), 10);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(fields[i], c.expected[i]) << "field " << i;
        }
        EXPECT_EQ(*at(kRecord + 10), c.bufferWidth);
        EXPECT_EQ(*at(kRecord + 11), c.psm);
    }
    // A record that does not map still answers 0.
    call(sceGsSetDefStoreImage, {0x70003FF8, 1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(v0s(), 0);
}

// Every mode round trips: what is uploaded comes back byte for byte, rows packed at the mode's
// bytes per row, and not one byte past the image is written.
TEST_F(GsTransferTest, UploadThenDownloadGivesTheImageBack) {
    struct Case {
        uint32_t psm, width, height, rowBytes;
    };
    const Case cases[] = {
        {0x00, 8, 4, 32},  {0x01, 8, 4, 24},  {0x02, 8, 4, 16}, {0x0A, 8, 4, 16},
        {0x13, 16, 4, 16}, {0x14, 32, 4, 16}, {0x30, 8, 4, 32}, {0x02, 24, 2, 48},
    };
    for (const Case& c : cases) {
        const uint32_t bytes = c.height * c.rowBytes;
        std::vector<uint8_t> image(bytes);
        for (uint32_t i = 0; i < bytes; ++i) {
            // Since 7 is odd, the values repeat only after 256 bytes, and no image here is longer
            // than 128. No two bytes of an image are equal, so a shifted or swapped row shows up.
            image[i] = static_cast<uint8_t>(i * 7 + c.psm + 1);
        }
        putBytes(kImage, image.data(), bytes);
        defLoad(c.psm, c.width, c.height, 0x100, 1);
        ASSERT_EQ(v0s(), 6);
        call(sceGsExecLoadImage, {kRecord, kImage});
        ASSERT_EQ(v0s(), 0) << std::hex << c.psm;

        std::memset(at(kDest), kGuard, bytes + 16);
        // The store record's base counts in units eight times larger than the load record's, so
        // 0x100 / 8 = 0x20 names the same place in VRAM.
        defStore(c.psm, c.width, c.height, 0x100 / 8, 1);
        call(sceGsExecStoreImage, {kRecord, kDest});
        ASSERT_EQ(v0s(), 0) << std::hex << c.psm;
        EXPECT_EQ(std::memcmp(at(kDest), image.data(), bytes), 0) << std::hex << c.psm;
        EXPECT_EQ(*at(kDest + bytes), kGuard) << std::hex << c.psm;
    }
}

// The destination must hold height x row bytes: placed so that it ends exactly at the end of RDRAM
// the download goes through, one byte later it is refused.
TEST_F(GsTransferTest, DownloadIsBoundedByTheDestinationsMemory) {
    struct Case {
        uint32_t psm, width, rowBytes;
    };
    // Rows are rounded up to whole bytes one by one. At 4 bits, 7 pixels take 4 bytes and three
    // rows 12. Rounding the whole image instead would give 21 half bytes, or 11 bytes, and the
    // destination one byte later would wrongly fit.
    const Case cases[] = {
        {0x00, 10, 40}, {0x01, 10, 30}, {0x02, 10, 20}, {0x0A, 10, 20}, {0x13, 10, 10}, {0x14, 7, 4},
        {0x1B, 10, 10}, {0x24, 7, 4},   {0x2C, 10, 5},  {0x31, 10, 30}, {0x32, 10, 20}, {0x3A, 10, 20},
    };
    constexpr uint32_t kHeight = 3;
    for (const Case& c : cases) {
        const uint32_t end = nxr::kRdramSize;
        defStore(c.psm, c.width, kHeight);
        call(sceGsExecStoreImage, {kRecord, end - kHeight * c.rowBytes});
        EXPECT_EQ(v0s(), 0) << std::hex << c.psm;
        call(sceGsExecStoreImage, {kRecord, end - kHeight * c.rowBytes + 1});
        EXPECT_EQ(v0s(), -1) << std::hex << c.psm;
        // The same through the scratchpad.
        call(sceGsExecStoreImage, {kRecord, 0x70004000 - kHeight * c.rowBytes + 1});
        EXPECT_EQ(v0s(), -1) << std::hex << c.psm;
    }
}

TEST_F(GsTransferTest, FailuresSendNothing) {
    // Allocating and releasing a block notes the address the heap hands out now. Getting it again
    // at the end shows that no transfer in between kept a block there.
    const uint32_t heapProbe = runtime->heap.allocate(80, 16);
    runtime->heap.release(heapProbe);
    struct Case {
        const char* what;
        GuestFunction stub;
        uint32_t psm, width, height; // the record prepared (store records when stub stores)
        uint32_t a0, a1;
    };
    // An 8 x 8 image at 32 bits needs 0x100 bytes, and the third row leaves 0xF0 before the end of
    // RDRAM. Rows with a bad a0 still prepare a good record at kRecord, but the stub is pointed
    // elsewhere.
    const Case cases[] = {
        {"load record past the scratchpad", sceGsExecLoadImage, 0, 8, 8, 0x70003FB0, kImage},
        {"load record in no memory", sceGsExecLoadImage, 0, 8, 8, 0x50000000, kImage},
        {"image past RDRAM", sceGsExecLoadImage, 0, 8, 8, kRecord, nxr::kRdramSize - 0xF0},
        {"unknown mode", sceGsExecStoreImage, 0x05, 8, 8, kRecord, kDest},
        {"width 0", sceGsExecStoreImage, 0x00, 0, 8, kRecord, kDest},
        {"store record in no memory", sceGsExecStoreImage, 0x00, 8, 8, 0x50000000, kDest},
        {"destination in no memory", sceGsExecStoreImage, 0x00, 8, 8, kRecord, 0x50000000},
    };
    for (const Case& c : cases) {
        if (c.stub == sceGsExecLoadImage) {
            defLoad(c.psm, c.width, c.height);
        } else {
            defStore(c.psm, c.width, c.height);
        }
        // This marker would be replaced by the address of any transfer that started, so finding it
        // unchanged shows that nothing was sent.
        runtime->memory.writeIORegister(kD2Madr, 0x1230);
        call(c.stub, {c.a0, c.a1});
        EXPECT_EQ(v0s(), -1) << c.what;
        EXPECT_EQ(runtime->memory.readIORegister(kD2Madr), 0x1230u) << c.what;
    }
    // A download that went through gave its packet back.
    defStore(0x00, 8, 8);
    call(sceGsExecStoreImage, {kRecord, kDest});
    ASSERT_EQ(v0s(), 0);
    EXPECT_NE(runtime->memory.readIORegister(kD2Madr), 0x1230u);
    EXPECT_EQ(runtime->heap.allocate(80, 16), heapProbe);
}

TEST_F(GsTransferTest, LoadWithoutImageSendsOnlyTheRecord) {
    // Mode 0x05 gives an image count of 0, so there are no pixels to send after the record.
    defLoad(0x05, 8, 8);
    call(sceGsExecLoadImage, {kRecord, 0x50000000}); // the image address is not looked at
    EXPECT_EQ(v0s(), 0);
    // The record was the last transfer: the channel's address is at its start or just past its end.
    const uint32_t madr = runtime->memory.readIORegister(kD2Madr);
    EXPECT_TRUE(madr == kRecord || madr == kRecord + 96) << std::hex << madr;
}

TEST_F(GsTransferTest, SyncPathOnIdlePaths) {
    call(sceGsSyncPath, {0, 0});
    EXPECT_EQ(v0s(), 0);
    call(sceGsSyncPath, {1, 0});
    EXPECT_EQ(v0s(), 0);
}

} // namespace
} // namespace ps2_stubs::test
