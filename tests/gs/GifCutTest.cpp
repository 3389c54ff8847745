// A packet reaches the GS the same way however it is cut into pieces on its way: on path 3 the
// GIF paths continue an IMAGE cut anywhere; on paths 1 and 2 a cut inside IMAGE data is two IMAGE
// tags, as VIF1 DIRECT and XGKICK deliver it. Either way the register state, the primitives and
// the transfer bytes equal those of the uncut packet.

#include <cstring>

#include "nxrRuntime/dma/DmaController.h"
#include "tests/gs/GsFixture.h"

namespace nxr::test {
namespace {

// A frame's worth of everything: A+D setup, PACKED strips with colour and UV, a REGLIST fan with
// an odd word count, an image upload, XYZF2 with ADC, SIGNAL/LABEL.
GifPacketBuilder framePacket() {
    GifPacketBuilder p;
    p.adTag({{kGsFrame1, uint64_t{10} << 16 | 0x40},
             {kGsScissor1, uint64_t{447} << 48 | uint64_t{639} << 16},
             {kGsTest1, 0x30000},
             {kGsPrim, 4 | 0x8}});
    p.packed(4, {0x1, 0x3, 0x5});
    for (uint32_t i = 0; i < 4; ++i) {
        p.item(uint64_t{i * 20} << 32 | (i * 30), uint64_t{0x80} << 32 | i);
        p.item(uint64_t{i * 3} << 32 | i * 5, 0);
        p.item(uint64_t{(i * 10 + 100) * 16} << 32 | (i * 16 + 200) * 16, 0x1000 + i);
    }
    p.reglist(5, {kGsRgbaq, kGsUv, kGsXyz2 & 0xF}, {.pre = true, .prim = 5});
    for (uint32_t i = 0; i < 5; ++i) {
        p.word(0x3F800000'00000000ull | (0x10203000u + i));
        p.word(uint64_t{i} << 16 | (i * 9));
        p.word(xyz(300 + i, 100 + 20 * i, 7));
    }
    p.word(~0ull);   // REGLIST padding after 15 words
    p.packed(0, {}); // an empty tag between
    p.adTag({{kGsBitBltBuf, uint64_t{0x0A0200} << 32},
             {kGsTrxPos, 0},
             {kGsTrxReg, uint64_t{6} << 32 | 8},
             {kGsTrxDir, 0}});
    p.image(12).imageData(12, 3);
    p.packed(3, {0x4}, {.eop = true, .pre = true, .prim = 3});
    p.item(0x100 * 16, uint64_t{1} << 47 | uint64_t{0x20} << 36 | 0x50); // ADC: no draw
    p.item(0x110 * 16, uint64_t{0x21} << 36 | 0x60);
    p.item(uint64_t{0x20 * 16} << 32, uint64_t{0x22} << 36 | 0x70);
    p.adTag({{kGsLabel, 0xFFFFFFFF'00000042ull}, {kGsXyOffset2, 0x1230}});
    return p;
}

// Tag offsets of the packet and, for IMAGE tags, the quadwords of their data.
struct TagLayout {
    std::vector<uint32_t> tagStarts;
    struct Image {
        uint32_t tag;
        uint32_t qwords;
    };
    std::vector<Image> images;
};

TagLayout layoutOf(const std::vector<uint8_t>& bytes) {
    TagLayout layout;
    uint32_t p = 0;
    while (p + 16 <= bytes.size()) {
        uint64_t low;
        std::memcpy(&low, bytes.data() + p, 8);
        const uint32_t nloop = low & 0x7FFF;
        const uint32_t flg = (low >> 58) & 3;
        const uint32_t nreg = (low >> 60) ? uint32_t(low >> 60) : 16;
        layout.tagStarts.push_back(p);
        const uint32_t data = flg == 0   ? nloop * nreg * 16
                              : flg == 1 ? (nloop * nreg + 1) / 2 * 16
                                         : nloop * 16;
        if (flg >= 2) {
            layout.images.push_back({p, nloop});
        }
        p += 16 + data;
    }
    return layout;
}

struct Outcome {
    GSRegisterFile registers;
    std::vector<GSPrimitive> primitives;
    std::vector<std::string> calls;
    std::vector<uint8_t> transferData;
    uint64_t siglblid;
};

// The GS behind the real GIF paths, on the memory's own VRAM and privileged registers.
struct PathRig {
    PS2Memory memory;
    std::unique_ptr<DmaController> dma;
    GSState gs;
    RecordingGsBackend* backend = nullptr;

    PathRig() {
        EXPECT_TRUE(memory.initialize(kRdramSize));
        dma = std::make_unique<DmaController>(memory, Vif1ThreadMode::Off);
        gs.attachMemory(memory.vram, kVramSize, &memory.gsRegisters);
        std::unique_ptr<GSRasterBackend> next = std::make_unique<RecordingGsBackend>();
        backend = static_cast<RecordingGsBackend*>(next.get());
        gs.setBackend(next);
        backend->calls.clear();
        dma->gif().setSink(&gs);
    }
    void submit(uint8_t path, const std::vector<uint8_t>& bytes) {
        dma->gif().submitGifPacket(path, bytes.data(), static_cast<uint32_t>(bytes.size()), false, false);
    }
    Outcome outcome() {
        return {gs.registers(), backend->primitives, backend->calls, backend->transferData,
                memory.gsRegisters.siglblid};
    }
};

void expectSame(const Outcome& got, const Outcome& want, const std::string& where) {
    EXPECT_EQ(got.registers, want.registers) << where;
    EXPECT_EQ(got.primitives, want.primitives) << where;
    EXPECT_EQ(got.calls, want.calls) << where;
    EXPECT_EQ(got.transferData, want.transferData) << where;
    EXPECT_EQ(got.siglblid, want.siglblid) << where;
}

// An IMAGE tag word with another NLOOP.
std::vector<uint8_t> imageTag(const std::vector<uint8_t>& bytes, uint32_t tag, uint32_t nloop) {
    std::vector<uint8_t> t(bytes.begin() + tag, bytes.begin() + tag + 16);
    uint64_t low;
    std::memcpy(&low, t.data(), 8);
    low = (low & ~uint64_t{0x7FFF}) | nloop;
    std::memcpy(t.data(), &low, 8);
    return t;
}

// The packet cut at `cuts` (ascending byte offsets). With `retagImages` a cut inside IMAGE data
// becomes two IMAGE tags: the first piece's tag covers what it holds, the second opens with a tag
// for the rest.
std::vector<std::vector<uint8_t>> cutPacket(const std::vector<uint8_t>& bytes,
                                            const std::vector<uint32_t>& cuts, bool retagImages) {
    const TagLayout layout = layoutOf(bytes);
    std::vector<std::vector<uint8_t>> pieces;
    std::vector<uint32_t> ends = cuts;
    ends.push_back(static_cast<uint32_t>(bytes.size()));
    uint32_t from = 0;
    for (uint32_t to : ends) {
        std::vector<uint8_t> piece;
        for (const TagLayout::Image& image : layout.images) {
            const uint32_t dataStart = image.tag + 16;
            const uint32_t dataEnd = dataStart + image.qwords * 16;
            if (retagImages && from > dataStart && from < dataEnd) {
                piece = imageTag(bytes, image.tag, (std::min(to, dataEnd) - from) / 16);
            }
        }
        const size_t prefix = piece.size();
        piece.insert(piece.end(), bytes.begin() + from, bytes.begin() + to);
        for (const TagLayout::Image& image : layout.images) {
            const uint32_t dataStart = image.tag + 16;
            const uint32_t dataEnd = dataStart + image.qwords * 16;
            if (retagImages && to > dataStart && to < dataEnd && image.tag >= from) {
                const std::vector<uint8_t> t = imageTag(bytes, image.tag, (to - dataStart) / 16);
                std::copy(t.begin(), t.end(),
                          piece.begin() + static_cast<std::ptrdiff_t>(prefix + image.tag - from));
            }
        }
        pieces.push_back(std::move(piece));
        from = to;
    }
    return pieces;
}

TEST(GifCuts, EveryPathGivesTheSameStateHoweverThePacketIsCut) {
    const std::vector<uint8_t> packet = framePacket().bytes();
    const TagLayout layout = layoutOf(packet);
    std::vector<uint32_t> cutPoints(layout.tagStarts.begin() + 1, layout.tagStarts.end());
    for (const TagLayout::Image& image : layout.images) {
        for (uint32_t q = 1; q < image.qwords; ++q) {
            cutPoints.push_back(image.tag + 16 + q * 16);
        }
    }
    std::sort(cutPoints.begin(), cutPoints.end());
    ASSERT_GT(cutPoints.size(), 15u);

    for (uint8_t path : {1, 2, 3}) {
        PathRig whole;
        whole.submit(path, packet);
        const Outcome want = whole.outcome();
        ASSERT_EQ(want.primitives.size(), 2u + 3u + 1u);
        ASSERT_EQ(want.transferData.size(), 12u * 16);

        std::vector<std::vector<uint32_t>> cutSets;
        for (uint32_t c : cutPoints) {
            cutSets.push_back({c});
        }
        cutSets.push_back(cutPoints); // at every point at once
        for (const std::vector<uint32_t>& cuts : cutSets) {
            PathRig rig;
            for (const std::vector<uint8_t>& piece : cutPacket(packet, cuts, path != 3)) {
                rig.submit(path, piece);
            }
            expectSame(rig.outcome(), want,
                       "path " + std::to_string(path) + " cuts " + std::to_string(cuts.size()) +
                           " first at " + std::to_string(cuts[0]));
        }
    }
}

} // namespace
} // namespace nxr::test
