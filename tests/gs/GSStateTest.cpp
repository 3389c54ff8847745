/*
 * Drives GSState through register writes, GIF packets and display calls, mostly with a recording
 * backend that logs the calls it gets and returns prepared frames and bytes. The tests check the
 * order of those calls as well as their results, since flush and sync have to come before memory
 * is copied, reset or presented. The two hooks are global pointers, so a test that installs one
 * clears it again at its end.
 */
#include <thread>

#include "tests/gs/GsFixture.h"

namespace nxr::test {
namespace {

// Ownership goes to the caller while out keeps a plain pointer for inspection. That pointer is
// usable only as long as the backend lives in its GSState.
std::unique_ptr<GSRasterBackend> recording(RecordingGsBackend*& out) {
    auto backend = std::make_unique<RecordingGsBackend>();
    out = backend.get();
    return backend;
}

TEST(GsState, SetBackendHandsTheOldBackendsImageOverAndKeepsTheRegisters) {
    GsRig rig;
    rig.gs.writeRegister(kGsFrame1, 0x33);
    rig.backend->image.assign(kVramSize, 0);
    rig.backend->image[0] = 0x11;
    // Marking the first and the last byte shows that the whole image is handed over.
    rig.backend->image[kVramSize - 1] = 0x22;
    std::vector<std::string> oldCalls;
    // The old backend is destroyed inside setBackend, so its call log has to be saved outside it.
    rig.backend->callsAtEnd = &oldCalls;

    RecordingGsBackend* fresh = nullptr;
    std::unique_ptr<GSRasterBackend> next = recording(fresh);
    rig.gs.setBackend(next);
    EXPECT_FALSE(next);
    // Flush and sync come first so that pending work is in the image, and the copy must be taken
    // before the backend goes.
    EXPECT_EQ(oldCalls, (std::vector<std::string>{"flush", "sync 4", "copyVram", "destroyed"}));
    EXPECT_EQ(rig.vram[0], 0x11);
    EXPECT_EQ(rig.vram[kVramSize - 1], 0x22);
    EXPECT_EQ(fresh->vram, rig.vram.data());
    EXPECT_EQ(fresh->vramBytes, kVramSize);
    EXPECT_EQ(fresh->calls, (std::vector<std::string>{"attachVram"}));
    EXPECT_EQ(rig.gs.registers().context[0].fbp, 0x33u);
}

TEST(GsState, AnEmptyBackendBringsAFreshSoftwareBackendThatSeesTheImage) {
    std::vector<uint8_t> vram(kVramSize, 0);
    GsPrivilegedRegisters privileged;
    GSState gs;
    gs.attachMemory(vram.data(), kVramSize, &privileged);
    // Describes an 8x4 rectangle of 32-bit pixels at block 0x300, with the same place as source
    // and destination. The direction alone decides: 0 uploads to it and 1 reads it back.
    const auto transfer = [](uint32_t xdir) {
        GifPacketBuilder p;
        p.adTag({{kGsBitBltBuf, uint64_t{0x300} << 32 | uint64_t{1} << 48 | 0x300 | 1u << 16},
                 {kGsTrxPos, 0},
                 {kGsTrxReg, uint64_t{4} << 32 | 8},
                 {kGsTrxDir, xdir}});
        return p;
    };
    GifPacketBuilder up = transfer(0);
    // 8 x 4 pixels of 4 bytes are 128 bytes, which is 8 quadwords.
    up.image(8).imageData(8, 9);
    gs.processGifPacket(up.bytes().data(), static_cast<uint32_t>(up.size()));

    std::unique_ptr<GSRasterBackend> none;
    gs.setBackend(none);
    const GifPacketBuilder down = transfer(1);
    gs.processGifPacket(down.bytes().data(), static_cast<uint32_t>(down.size()));
    std::vector<uint8_t> back(8 * 4 * 4);
    EXPECT_EQ(gs.readDownload(back.data(), static_cast<uint32_t>(back.size())), back.size());
    // The image data ends the upload packet, so its last 128 bytes are the expected pixels. They
    // can only come back if the new backend works on the attached memory.
    EXPECT_EQ(back, std::vector<uint8_t>(up.bytes().end() - 128, up.bytes().end()));
}

TEST(GsState, ResetRestoresTheRegistersAndResetsTheBackendAfterFlushAndSync) {
    GsRig rig;
    rig.gs.writeRegister(kGsPrim, 3);
    // One vertex does not complete a triangle, so it stays queued and gives reset a vertex queue
    // to clear.
    rig.gs.writeRegister(kGsXyz2, 0);
    rig.gs.writeRegister(kGsRgbaq, 0x01020304);
    rig.gs.reset();
    EXPECT_EQ(rig.gs.registers(), GSRegisterFile{});
    EXPECT_EQ(rig.gs.vertexQueue(), GSVertexQueue{});
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"flush", "sync 4", "reset"}));
}

GSFrame cpuFrame(uint32_t width, uint32_t height) {
    GSFrame frame;
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(size_t{kGsFrameStride} * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Each pixel holds its row in the upper half and its column in the lower, so a wrong
            // stride shows up in the value.
            frame.pixels[size_t{y} * kGsFrameStride + x] = y << 16 | x;
        }
    }
    frame.displayBase = 0x40;
    frame.sourceBase = 0x80;
    frame.sourceOverride = 1;
    return frame;
}

TEST(GsState, ACapturedCpuPictureIsCopiedOutAsPackedRows) {
    GsRig rig;
    rig.privileged.dispfb1 = 0x1234;
    rig.privileged.vblankCount = 77;
    // Mask 0xFF, width 8 and page 0x20 are packed here and must reappear in the snapshot's frame2,
    // while the unwritten frame1 keeps its reset width of 10.
    rig.gs.writeRegister(kGsFrame2, uint64_t{0xFF} << 32 | uint64_t{8} << 16 | 0x20);
    rig.backend->frame = cpuFrame(512, 448);
    rig.gs.refreshDisplay();
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"flush", "sync 2", "present"}));
    ASSERT_EQ(rig.backend->snapshots.size(), 1u);
    const GSDisplaySnapshot& s = rig.backend->snapshots[0];
    EXPECT_EQ(s.dispfb1, 0x1234u);
    EXPECT_EQ(s.vblankCount, 77u);
    EXPECT_EQ(s.frame2, (GSSurfaceDesc{0x20, 8, 0, 0xFF}));
    EXPECT_EQ(s.frame1, (GSSurfaceDesc{0, 10, 0, 0}));

    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0, display = 0, source = 0;
    uint8_t override = 0;
    ASSERT_TRUE(rig.gs.copyDisplayFrame(out, width, height, &display, &source, &override));
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(height, 448u);
    EXPECT_EQ(out.size(), 512u * 448 * 4);
    uint32_t pixel;
    // Output rows are packed: 512 pixels of 4 bytes make 2048 bytes a row, whatever stride the
    // frame had.
    std::memcpy(&pixel, out.data() + 2048 * 3 + 4 * 5, 4); // row 3, column 5
    EXPECT_EQ(pixel, 3u << 16 | 5);
    EXPECT_EQ(display, 0x40u);
    EXPECT_EQ(source, 0x80u);
    EXPECT_EQ(override, 1);
    uint32_t texture = 0;
    EXPECT_FALSE(rig.gs.displayFrameInfo(texture, width, height));

    rig.gs.reset();
    // Reset also drops the captured frame, and the failed copy clears the caller's outputs.
    EXPECT_FALSE(rig.gs.copyDisplayFrame(out, width, height));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(width, 0u);
}

TEST(GsState, AFrameShorterThanItsRowsIsNoFrame) {
    GsRig rig;
    rig.backend->frame = cpuFrame(640, 448);
    // The pixels now end inside the last row, so copying 448 full rows would read past them.
    rig.backend->frame.pixels.resize(640 * 447 + 100);
    rig.gs.refreshDisplay();
    std::vector<uint8_t> out(10);
    // The outputs start nonzero to prove that a failed copy sets them to zero.
    uint32_t width = 1, height = 1, display = 9;
    EXPECT_FALSE(rig.gs.copyDisplayFrame(out, width, height, &display));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(width + height + display, 0u);
}

// The hook is a plain function pointer and cannot carry state, so its answer and call count live
// outside it.
bool presentHookAnswer = true;
int presentHookCalls = 0;
bool answerPresentHook() {
    ++presentHookCalls;
    return presentHookAnswer;
}

TEST(GsState, AGpuPictureIsCapturedAtVerticalBlankUnlessThePresentHookSaysNo) {
    GsRig rig;
    // This flag makes the recording backend one that is captured at vertical blank, as a GPU
    // backend is.
    rig.backend->atVblank = true;
    rig.backend->frame.textureId = 7;
    rig.backend->frame.width = 640;
    rig.backend->frame.height = 448;
    GsPresentHook = &answerPresentHook;

    presentHookAnswer = false;
    rig.gs.onVblank();
    uint32_t texture = 0, width = 0, height = 0;
    EXPECT_FALSE(rig.gs.displayFrameInfo(texture, width, height));

    presentHookAnswer = true;
    rig.gs.refreshDisplay(); // the window's loop captures nothing for a GPU backend
    EXPECT_TRUE(rig.backend->snapshots.empty());
    rig.gs.onVblank();
    EXPECT_EQ(rig.backend->snapshots.size(), 1u);
    ASSERT_TRUE(rig.gs.displayFrameInfo(texture, width, height));
    EXPECT_EQ(texture, 7u);
    EXPECT_EQ(width, 640u);
    std::vector<uint8_t> out;
    EXPECT_FALSE(rig.gs.copyDisplayFrame(out, width, height)); // no CPU pixels
    EXPECT_EQ(presentHookCalls, 3);

    // A CPU backend is not captured at vertical blank.
    rig.backend->atVblank = false;
    rig.gs.onVblank();
    EXPECT_EQ(rig.backend->snapshots.size(), 1u);
    GsPresentHook = nullptr;
}

// No memory or privileged registers are attached, so there is nothing to take a snapshot of. The
// backend has a frame ready, yet it must not be asked to present.
TEST(GsState, CaptureWithoutPrivilegedRegistersLeavesNoFrame) {
    GSState gs;
    RecordingGsBackend* backend = nullptr;
    std::unique_ptr<GSRasterBackend> next = recording(backend);
    gs.setBackend(next);
    backend->frame = cpuFrame(640, 448);
    gs.refreshDisplay();
    std::vector<uint8_t> out;
    uint32_t width = 0, height = 0;
    EXPECT_FALSE(gs.copyDisplayFrame(out, width, height));
    EXPECT_TRUE(backend->snapshots.empty());
}

int accessHookCalls = 0;

TEST(GsState, ClearFrameAndReadDownloadGoToTheBackendAfterTheAccessHook) {
    GsRig rig;
    GsAccessHook = [] { ++accessHookCalls; };
    rig.gs.writeRegister(kGsFrame2, 0x42);
    rig.gs.writeRegister(kGsScissor2, uint64_t{99} << 48 | uint64_t{10} << 32 | uint64_t{199} << 16 | 5);
    EXPECT_TRUE(rig.gs.clearFrame(1, 0xFF00FF00));
    ASSERT_EQ(rig.backend->clears.size(), 1u);
    // The backend receives the whole register set of the chosen context, so comparing with context
    // 1 covers both its frame and its scissor.
    EXPECT_EQ(rig.backend->clears[0], rig.gs.registers().context[1]);
    EXPECT_TRUE(rig.gs.clearFrame(0, 0));
    EXPECT_EQ(rig.backend->clears[1], rig.gs.registers().context[0]);

    rig.backend->download = {1, 2, 3, 4, 5};
    uint8_t dst[4] = {};
    EXPECT_EQ(rig.gs.readDownload(dst, 4), 4u);
    EXPECT_EQ(dst[3], 4);
    // Five bytes were waiting and the first read took four, so the second returns the one left.
    // The result is the count delivered, not the count asked for.
    EXPECT_EQ(rig.gs.readDownload(dst, 4), 1u);
    EXPECT_EQ(accessHookCalls, 2 + 2 + 2);
    GsAccessHook = nullptr;

    // With no backend set, both calls report failure through their return values.
    GSState bare;
    EXPECT_FALSE(bare.clearFrame(0, 0));
    EXPECT_EQ(bare.readDownload(dst, 4), 0u);
}

} // namespace
} // namespace nxr::test
