// DIRECT and DIRECTHL: GIF data on path 2, carried across runs, with an open IMAGE continued by the
// next DIRECT, and dropped by a VIF1 reset.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/GifPacketBuilder.h"
#include "tests/vu/VifTestRig.h"

namespace nxr::test {
namespace {

// The GIF content of delivered packets with the tags that only continue an open IMAGE taken out,
// so that one packet and the same data in pieces read alike.
std::vector<uint8_t> mergedGifStream(const std::vector<std::vector<uint8_t>>& packets) {
    std::vector<uint8_t> out;
    // These two outlive the packet loop, because a tag opened in one packet may get its data from
    // later ones.
    uint64_t open = 0; // data quadwords of the current tag still to come
    bool openImage = false;
    for (const auto& packet : packets) {
        size_t at = 0;
        // Only an IMAGE is resumed with a tag of its own. Other data cut by a packet end goes on
        // without one and is copied as it comes.
        if (open > 0 && openImage) {
            uint64_t low;
            std::memcpy(&low, packet.data(), 8);
            const GifTagView tag{low};
            EXPECT_TRUE(tag.image());
            // A continuation may not announce more than the original tag still lacks. Its count is
            // only checked: open keeps counting down from the original tag.
            EXPECT_LE(tag.nloop(), open);
            at = 16; // the continuation's own tag
        }
        while (at + 16 <= packet.size()) {
            // With nothing outstanding the next quadword is a tag. It is kept in the output and
            // sets how many data quadwords follow; a tag without data leaves open at 0, so another
            // tag is read next.
            if (open == 0) {
                uint64_t low;
                std::memcpy(&low, packet.data() + at, 8);
                const GifTagView tag{low};
                open = tag.dataQwords();
                openImage = tag.image();
                out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                           packet.begin() + static_cast<std::ptrdiff_t>(at + 16));
                at += 16;
                continue;
            }
            out.insert(out.end(), packet.begin() + static_cast<std::ptrdiff_t>(at),
                       packet.begin() + static_cast<std::ptrdiff_t>(at + 16));
            at += 16;
            --open;
        }
    }
    return out;
}

// Eleven quadwords: a tag with three A+D entries, then an IMAGE tag with six of data. Cuts can
// thus fall in both kinds of data and on the tags.
std::vector<uint8_t> gifContent() {
    return GifPacketBuilder()
        .adTag({{0x00, 1}, {0x01, 2}, {0x02, 3}})
        .image(6, {.eop = true})
        .imageData(6, 0x30)
        .bytes();
}

// Alignment makes DIRECT the last word of the first quadword, so the content starts at byte 16.
// The MARK behind it shows that decoding resumed at the right word.
std::vector<uint8_t> directStream(const std::vector<uint8_t>& content) {
    const uint32_t qwords = static_cast<uint32_t>(content.size() / 16);
    return VifStreamBuilder().alignForData().code(0x50, 0, qwords).data(content).code(0x07, 0, 0x99).bytes();
}

// Transfers end at quadword boundaries (DMA and the FIFO move whole quadwords): every pair of them.
TEST(Vif1Direct, SplitAnywhereGivesTheSameGifStream) {
    const std::vector<uint8_t> content = gifContent();
    const std::vector<uint8_t> stream = directStream(content);
    const auto at = [&](size_t offset) { return stream.begin() + static_cast<std::ptrdiff_t>(offset); };
    VifTestRig rig; // each pass leaves nothing open, as the checks below confirm
    for (size_t cut = 0; cut < stream.size(); cut += 16) {
        // Starting at cut allows an empty middle run, and cut 0 an empty first one, so uncut and
        // once-cut streams are covered too.
        for (size_t second = cut; second < stream.size(); second += 16) {
            SCOPED_TRACE(testing::Message() << "cuts at " << cut << " and " << second);
            rig.sink.packets.clear();
            // The rig is reused, so MARK is cleared; otherwise the 0x99 of the previous pass would
            // satisfy the check.
            rig.memory.vif1Registers.mark = 0;
            rig.run1({stream.begin(), at(cut)});
            rig.run1({at(cut), at(second)});
            rig.run1({at(second), stream.end()});
            // The checks are ASSERTs because anything left open here would spill into the next
            // pass and blur which cut failed.
            ASSERT_EQ(mergedGifStream(rig.sink.packets), content);
            ASSERT_EQ(rig.memory.vif1Registers.mark, 0x99u);
            ASSERT_EQ(rig.memory.vif1PendingDirectQwords, 0u);
            ASSERT_EQ(rig.memory.path2Image.remainingQwords, 0u);
        }
    }
}

TEST(Vif1Direct, ACutDirectCountsDownOverTheNextRuns) {
    VifTestRig rig;
    // The IMAGE tag counts as well: one tag and nine data quadwords make the ten that DIRECT
    // announces.
    const std::vector<uint8_t> content = GifPacketBuilder().image(9).imageData(9).bytes();
    const std::vector<uint8_t> stream = directStream(content);
    const auto piece = [&](size_t from, size_t to) {
        rig.run1({stream.begin() + static_cast<std::ptrdiff_t>(from),
                  stream.begin() + static_cast<std::ptrdiff_t>(to)});
    };
    // Byte 80 is the DIRECT quadword plus four of content, which leaves 10 - 4 = 6. The next piece
    // takes three more, and the last brings the remaining three and the MARK.
    piece(0, 16 + 4 * 16); // 4 of 10 quadwords
    EXPECT_EQ(rig.memory.vif1PendingDirectQwords, 6u);
    piece(80, 80 + 3 * 16);
    EXPECT_EQ(rig.memory.vif1PendingDirectQwords, 3u);
    piece(128, stream.size());
    EXPECT_EQ(rig.memory.vif1PendingDirectQwords, 0u);
    EXPECT_EQ(rig.memory.vif1Registers.mark, 0x99u);
    // Pieces that resume the IMAGE carry an extra tag, so packets are merged before they are
    // compared.
    EXPECT_EQ(mergedGifStream(rig.sink.packets), content);
}

TEST(Vif1Direct, AVif1ResetDropsTheContinuation) {
    VifTestRig rig;
    const std::vector<uint8_t> content = GifPacketBuilder().image(3).imageData(3).bytes();
    const std::vector<uint8_t> stream = directStream(content);
    // 32 bytes hold the DIRECT quadword and the IMAGE tag, one of four content quadwords, so three
    // stay pending.
    rig.run1({stream.begin(), stream.begin() + 32});
    ASSERT_EQ(rig.memory.vif1PendingDirectQwords, 3u);
    const size_t delivered = rig.sink.packets.size();

    rig.memory.writeIORegister(0x10003C10, 1); // FBRST reset
    // Padded to a full quadword, this MARK would pass for pixel data if the pending count had
    // survived the reset.
    rig.run1(VifStreamBuilder().code(0x07, 0, 0x42).padToQuadword());
    EXPECT_EQ(rig.memory.vif1PendingDirectQwords, 0u);
    EXPECT_EQ(rig.memory.vif1Registers.mark, 0x42u);
    EXPECT_EQ(rig.sink.packets.size(), delivered);
}

TEST(Vif1Direct, CodesAfterAShortImageAreDecodedAndTheNextDirectContinuesIt) {
    VifTestRig rig;
    // The tag promises four quadwords but one comes with it, so the IMAGE stays open by three
    // after DIRECT has taken its two quadwords.
    const std::vector<uint8_t> opening = GifPacketBuilder().image(4, {.eop = true}).imageData(1).bytes();
    const std::vector<uint8_t> rest = GifPacketBuilder().imageData(3, 0x80).bytes();
    VifStreamBuilder s;
    s.alignForData().code(0x50, 0, 2).data(opening);
    s.code(0x30).raw({1, 2, 3, 4}); // STROW, not pixels
    // DIRECTHL brings bare pixels with no tag in front, and still has to continue the IMAGE opened
    // by DIRECT.
    s.alignForData().code(0x51, 0, 3).data(rest);
    rig.run1(s);

    const VifRegisters& r = rig.memory.vif1Registers;
    EXPECT_EQ((Quad{r.r[0], r.r[1], r.r[2], r.r[3]}), (Quad{1, 2, 3, 4}));
    ASSERT_EQ(rig.sink.packets.size(), 2u);
    EXPECT_EQ(rig.sink.packets[0], opening);
    // The second packet gets a made-up IMAGE tag for the three missing quadwords, with EOP as in
    // the opening tag, so it can be read on its own.
    const std::vector<uint8_t> continuation = GifPacketBuilder().image(3, {.eop = true}).raw(rest).bytes();
    EXPECT_EQ(rig.sink.packets[1], continuation);
    EXPECT_EQ(rig.memory.path2Image.remainingQwords, 0u);
    // Once the IMAGE is complete, the note that DIRECTHL was feeding it must be gone too.
    EXPECT_FALSE(rig.memory.path2ImageHighLow);
}

} // namespace
} // namespace nxr::test
