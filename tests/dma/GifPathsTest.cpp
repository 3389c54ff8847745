// GIF packets on the three paths: IMAGE transfers continued across DMA packets, path 3 held while
// masked, the resets of path state, and the order in which the packet queue hands a burst on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/dma/DmaFixture.h"

namespace nxr::test {
namespace {

// The statistics switch is read once per process, on the first packet.
const bool kPathLogOn = setenv("NXR_GIF_PATH_LOG", "1", 1) == 0;

// GIF tags and packets.
constexpr uint32_t kPacked = 0, kReglist = 1, kImage = 2;

// Builds the 16 bytes of one GIF tag: NLOOP in bits 0-14, EOP in bit 15, FLG in bits 58-59 and
// NREG in bits 60-63, with the register list in the upper half. NLOOP goes in unmasked, so it must
// stay below 0x8000 or it runs into EOP. NREG is four bits wide, and 0 stands for 16 registers.
std::vector<uint8_t> gifTag(uint32_t nloop, uint32_t flg, uint32_t nreg, bool eop = false,
                            uint64_t regs = 0) {
    const uint64_t low = nloop | (uint64_t{eop} << 15) | (uint64_t{flg} << 58) | (uint64_t{nreg & 15} << 60);
    std::vector<uint8_t> bytes(16);
    std::memcpy(bytes.data(), &low, 8);
    std::memcpy(bytes.data() + 8, &regs, 8);
    return bytes;
}
// Makes payload bytes that count up from the seed and wrap at 256. Neighbouring quadwords differ
// by 16 in each byte, so a quadword that was lost, repeated or moved shows up in a comparison.
std::vector<uint8_t> qwords(uint32_t count, uint8_t seed) {
    std::vector<uint8_t> bytes(size_t{count} * 16);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(seed + i);
    }
    return bytes;
}
std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& p : parts) {
        appendBytes(bytes, p);
    }
    return bytes;
}

class GifPathsTest : public DmaTest {
protected:
    // Hands a packet straight to the GIF side, without a DMA channel or chain. The flush argument
    // matters once a queue is attached: it decides whether the packet goes on to the sink at once
    // or waits there.
    void submit(uint8_t path, const std::vector<uint8_t>& packet, bool flush = false, bool hl = false) {
        dma.gif().submitGifPacket(path, packet.data(), static_cast<uint32_t>(packet.size()), flush, hl);
    }
};

TEST_F(GifPathsTest, AnImageCutShortOnPathThreeContinuesInTheNextPacket) {
    const std::vector<uint8_t> image = qwords(8, 0x10);
    // The tag announces 8 quadwords but only 48 bytes, 3 quadwords, follow it, so 8 - 3 = 5 stay
    // open. EOP is kept with the count because the rest needs it again.
    const std::vector<uint8_t> first =
        join({gifTag(8, kImage, 0, true), {image.begin(), image.begin() + 48}});
    submit(3, first);
    EXPECT_EQ(memory.path3Image.remainingQwords, 5u);
    EXPECT_TRUE(memory.path3Image.eop);

    const std::vector<uint8_t> packed = join({gifTag(1, kPacked, 1, true), qwords(1, 0x80)});
    // This packet begins with raw image data, not with a tag. Without the remembered count, its
    // first quadword would be read as a GIF tag.
    submit(3, join({{image.begin() + 48, image.end()}, packed}));
    ASSERT_EQ(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[0], first);
    // The sink needs a tag in front of every packet, so the continued data arrives under a new
    // IMAGE tag with NLOOP 5 and the EOP of the original. What follows the image data is a packet
    // of its own.
    EXPECT_EQ(sink.packets[1], join({gifTag(5, kImage, 0, true), {image.begin() + 48, image.end()}}));
    EXPECT_EQ(sink.packets[2], packed);
    EXPECT_EQ(memory.path3Image.remainingQwords, 0u);
}

// A GIF chain's bytes, however its DMA tags cut them, leave path 3 inside the IMAGE transfer they
// cut short, as one packet of the same bytes would.
TEST_F(GifPathsTest, AChainLeavesOpenTheImageItCutsShort) {
    constexpr uint32_t kChain = 0x10000;
    const std::vector<uint8_t> image = join({gifTag(8, kImage, 0, true), qwords(3, 0x10)});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> split; // quadwords per DMA tag: cnt tags, then an end tag
        GifImageContinuation open;
    };
    // The open count is NLOOP less the quadwords present, for IMAGE data only. The fifth row has a
    // whole IMAGE of 2 and then one of 4 with 1 present, which leaves 3 and no EOP. The row with
    // NREG 0 asks for 100 * 16 quadwords, far more than the chain holds, and still leaves nothing
    // open. In the last row the tag with NLOOP 50 is the first of two image quadwords, so it must
    // not be parsed.
    const Case cases[] = {
        {"an IMAGE cut short in one tag", image, {4}, {5, true}},
        {"the same IMAGE over three tags", image, {1, 2, 1}, {5, true}},
        {"a PACKED packet that ends with the chain", join({gifTag(2, kPacked, 1), qwords(2, 1)}), {1, 2}, {}},
        {"a REGLIST cut short", join({gifTag(3, kReglist, 3), qwords(2, 2)}), {3}, {}},
        {"a whole IMAGE, then one cut short",
         join({gifTag(2, kImage, 0, true), qwords(2, 3), gifTag(4, kImage, 0), qwords(1, 4)}),
         {2, 3},
         {3, false}},
        {"a PACKED tag whose data runs far beyond", join({gifTag(100, kPacked, 0), qwords(2, 5)}), {3}, {}},
        {"data that looks like tags is data",
         join({gifTag(2, kImage, 0), gifTag(50, kImage, 0), qwords(1, 6), gifTag(1, kPacked, 1),
               qwords(1, 7)}),
         {1, 1, 1, 2},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.packets.clear();
        // An IMAGE left open by the row before would otherwise take the first quadwords of this
        // row as its continuation.
        memory.writeIORegister(0x10003000, 1); // GIF_CTRL.RST: no IMAGE open
        DmaChainBuilder chain(rdram, kChain);
        uint32_t at = 0;
        for (size_t i = 0; i < c.split.size(); ++i) {
            chain.tag(i + 1 == c.split.size() ? kTagEnd : kTagCnt, c.split[i], 0, 0);
            // The builder has already moved past the data of the tag just added, so the data
            // starts that many bytes before its current position. This puts the row's own bytes
            // there.
            std::memcpy(rdram + chain.here() - c.split[i] * 16, c.bytes.data() + at * 16, c.split[i] * 16);
            at += c.split[i];
        }
        // Guards the table itself: the split must cover the row's bytes exactly, or the comparison
        // below would test something else.
        ASSERT_EQ(at * 16, c.bytes.size());
        startChain(kDmaGif, kChain);
        // However many DMA tags there were, the sink sees a single packet with the bytes joined in
        // order.
        ASSERT_EQ(sink.packets.size(), 1u);
        EXPECT_EQ(sink.packets[0], c.bytes);
        EXPECT_EQ(memory.path3Image.remainingQwords, c.open.remainingQwords);
        EXPECT_EQ(memory.path3Image.eop, c.open.eop);
    }

    {
        SCOPED_TRACE("a GIF tag split by the end of RDRAM");
        memory.writeIORegister(0x10003000, 1);
        // The 64 bytes start 8 bytes before the end of RDRAM, so the lower half of the GIF tag is
        // at the end and the upper half, with the 48 data bytes, continues at address 0. Finding 5
        // open quadwords requires the tag to be read across that seam.
        std::memcpy(rdram + kRdramSize - 8, image.data(), 8);
        std::memcpy(rdram, image.data() + 8, image.size() - 8);
        DmaChainBuilder chain(rdram, kChain);
        chain.tag(kTagRefe, 4, kRdramSize - 8, 0);
        startChain(kDmaGif, kChain);
        EXPECT_EQ(memory.path3Image.remainingQwords, 5u);
        EXPECT_TRUE(memory.path3Image.eop);
    }
    {
        SCOPED_TRACE("a chain that first continues an open IMAGE");
        memory.writeIORegister(0x10003000, 1);
        sink.packets.clear();
        const std::vector<uint8_t> rest =
            join({gifTag(1, kPacked, 1), qwords(1, 8), gifTag(6, kImage, 0), qwords(2, 9)});
        // The first 5 quadwords finish the open IMAGE. Only behind them does tag parsing start
        // again: a PACKED packet, then an IMAGE of 6 with 2 present, which leaves 4 open. Counting
        // from the start of the chain would take image data for a tag.
        const std::vector<uint8_t> bytes = join({qwords(5, 0x20), rest});
        DmaChainBuilder chain(rdram, kChain);
        chain.tag(kTagEnd, static_cast<uint32_t>(bytes.size() / 16), 0, 0);
        // The data follows the chain's one tag, which takes 16 bytes.
        std::memcpy(rdram + kChain + 16, bytes.data(), bytes.size());
        submit(3, image); // leaves 5 IMAGE quadwords open
        startChain(kDmaGif, kChain);
        ASSERT_EQ(sink.packets.size(), 3u);
        EXPECT_EQ(sink.packets[1], join({gifTag(5, kImage, 0, true), qwords(5, 0x20)}));
        EXPECT_EQ(sink.packets[2], rest);
        EXPECT_EQ(memory.path3Image.remainingQwords, 4u);
        EXPECT_FALSE(memory.path3Image.eop);
    }
}

TEST_F(GifPathsTest, PacketsOfEveryKindPassOnEveryPath) {
    const std::vector<uint8_t> packets[] = {
        join({gifTag(2, kPacked, 2), qwords(4, 1)}),
        join({gifTag(3, kReglist, 3), qwords(5, 2)}), // 9 registers: 4.5 quadwords, rounded up
        join({gifTag(3, kImage, 0, true), qwords(3, 3)}),
    };
    for (uint8_t path : {1, 2, 3}) {
        for (const auto& p : packets) {
            // Paths 1 and 2 are submitted with a flush and path 3 without one. The nine packets
            // must still arrive unchanged and in the order of submission.
            submit(path, p, path != 3);
        }
    }
    ASSERT_EQ(sink.packets.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        EXPECT_EQ(sink.packets[i], packets[i % 3]) << i;
    }
    EXPECT_EQ(memory.path3Image.remainingQwords, 0u);
    submit(1, std::vector<uint8_t>(15, 0)); // shorter than a tag: ignored
    submit(3, std::vector<uint8_t>(15, 0));
    EXPECT_EQ(sink.packets.size(), 9u);
}

// The function walks the tags of one buffer and reports what the last one still lacks, if that is
// IMAGE data. In the third case it must step over a whole PACKED packet first and then finds 4 - 1
// = 3. An empty buffer gives 0.
TEST_F(GifPathsTest, PendingImageQwordsCountsOnlyAnOpenImage) {
    const struct {
        std::vector<uint8_t> bytes;
        uint32_t pending;
    } cases[] = {
        {join({gifTag(3, kReglist, 3), qwords(2, 0)}), 0}, // 5 expected, but not IMAGE
        {join({gifTag(8, kImage, 0), qwords(3, 0)}), 5},
        {join({gifTag(1, kPacked, 1), qwords(1, 0), gifTag(4, kImage, 0), qwords(1, 0)}), 3},
        {join({gifTag(2, kPacked, 1), qwords(2, 0)}), 0}, // ends exactly at the packet's end
        {qwords(0, 0), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pendingGifImageQwords(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.pending);
    }
}

TEST_F(GifPathsTest, MaskedPathThreeHoldsPacketsUntilUnmasked) {
    GifPacketQueue queue;
    queue.bind(&sink);
    dma.gif().attachQueue(&queue);
    const std::vector<uint8_t> p[] = {
        join({gifTag(1, kPacked, 1), qwords(1, 1)}), join({gifTag(1, kPacked, 1), qwords(1, 2)}),
        join({gifTag(1, kPacked, 1), qwords(1, 3)}), join({gifTag(1, kPacked, 1), qwords(1, 4)})};
    dma.gif().setPath3Masked(true);
    EXPECT_EQ(memory.readIORegister(0x10003020) & 2u, 2u); // GIF_STAT M3P
    for (int i = 0; i < 3; ++i) {
        submit(3, p[i]);
    }
    // Masking stops path 3 alone. This flush delivers the path 2 packet ahead of the three that
    // were submitted earlier and are still held.
    submit(2, p[3], true); // path 2 passes
    ASSERT_EQ(sink.packets.size(), 1u);
    EXPECT_EQ(memory.path3Queue.size(), 3u);
    // The held packets were submitted without a flush, so releasing them into the queue would not
    // be enough: unmasking has to flush as well for them to reach the sink here.
    dma.gif().setPath3Masked(false); // releases and flushes
    ASSERT_EQ(sink.packets.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sink.packets[i + 1], p[i]);
    }

    // A VIF1 reset unmasks and releases as well; a GIF reset drops what is held and keeps the mask.
    dma.gif().setPath3Masked(true);
    submit(3, p[0]);
    memory.writeIORegister(0x10003C10, 1); // VIF1_FBRST.RST
    EXPECT_FALSE(memory.path3Masked);
    // The fifth packet is the one held just before the VIF1 reset, so that reset delivers held
    // data.
    ASSERT_EQ(sink.packets.size(), 5u);
    dma.gif().setPath3Masked(true);
    submit(3, p[1]);
    memory.writeIORegister(0x10003000, 1); // GIF_CTRL.RST
    EXPECT_TRUE(memory.path3Masked);
    EXPECT_TRUE(memory.path3Queue.empty());
    // Unmasking after the GIF reset delivers nothing, which shows that the held packet was dropped
    // and not merely delayed.
    dma.gif().setPath3Masked(false);
    EXPECT_EQ(sink.packets.size(), 5u);
}

TEST_F(GifPathsTest, HeldPathThreeBytesAreCapped) {
    dma.gif().setPath3Masked(true);
    std::vector<uint8_t> big(0x100000, 0); // 1 MiB of empty PACKED tags
    testing::internal::CaptureStderr();
    for (int i = 0; i < 65; ++i) {
        // Byte 8 belongs to the register list of the first tag. With NLOOP 0 that tag has no data,
        // so the number does not change how the packet is parsed.
        big[8] = static_cast<uint8_t>(i); // tells the packets apart
        submit(3, big);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // 65 packets of 1 MiB exceed the 64 MiB limit by one. The packet numbered 0 makes room, so the
    // front is number 1 and the newest is kept.
    EXPECT_EQ(memory.path3Queue.size(), 64u);
    EXPECT_EQ(memory.path3Queue.front()[8], 1); // the oldest went
    EXPECT_NE(log.find("[gifpath] path 3 has held more than 64 MiB while masked"), std::string::npos);
    dma.gif().setPath3Masked(false);
    EXPECT_EQ(sink.packets.size(), 64u);
}

TEST_F(GifPathsTest, PathStatisticsPrintOneLinePerTwentyThousandPackets) {
    ASSERT_TRUE(kPathLogOn);
    // Counting does not depend on a sink, and the recording one would keep all 40001 packets.
    dma.gif().setSink(nullptr);
    const std::vector<uint8_t> packet = join({gifTag(1, kPacked, 1), qwords(1, 1)});
    testing::internal::CaptureStderr();
    // Lines are due after packets 20000 and 40000, and the one packet more must not print a third.
    for (int i = 0; i < 40001; ++i) {
        submit(1 + i % 3, packet);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = log.find("[gifpath] path1 "); at != std::string::npos;
         at = log.find("[gifpath] path1 ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << log;
    // This is the second line, and its counts run from the start. Of 40000 packets in rotation,
    // path 1 gets 13334 and the others 13333 each. At 32 bytes a packet, 13334 * 32 / 1024 is
    // 416.7, printed as 416.
    EXPECT_NE(
        log.find(
            "[gifpath] path1 13334 (416 KB) path2 13333 (416 KB) path3 13333 (416 KB), path3 while masked 0, "
            "masked fifo 0\n"),
        std::string::npos)
        << log;
}

// Tests the packet queue alone, without a DMA controller: packets are pushed with small numbers,
// and the order in which the numbers come out of a flush is compared.
class GifQueueOrder : public ::testing::Test {
protected:
    GifQueueOrder() { queue.bind(&sink); }
    // A packet whose first tag has FLG `flg`, told apart by `id`.
    void push(uint8_t path, uint32_t flg, uint8_t id, bool hl = false) {
        std::vector<uint8_t> p = join({gifTag(1, flg, 1), qwords(1, 0)});
        p[16] = id;
        queue.push(path, p.data(), static_cast<uint32_t>(p.size()), hl);
    }
    std::vector<int> flushed() {
        // Clears what earlier flushes recorded, so the result holds this burst alone.
        sink.packets.clear();
        queue.flush();
        std::vector<int> ids;
        for (const auto& p : sink.packets) {
            ids.push_back(p[16]);
        }
        return ids;
    }
    GifPacketQueue queue;
    RecordingGifSink sink;
};

TEST_F(GifQueueOrder, PathsGoInOrderAndDirectHlWaitsForTheLastImage) {
    push(3, kPacked, 1);
    push(1, kPacked, 2);
    push(2, kPacked, 3);
    push(1, kPacked, 4);
    // Path 1 goes before path 2 and path 2 before path 3, while packets of one path keep the order
    // in which they were pushed: 2 stays ahead of 4.
    EXPECT_EQ(flushed(), (std::vector<int>{2, 4, 3, 1}));

    // A DIRECTHL packet gives up its place ahead of path 3 when the burst holds a path 3 IMAGE,
    // whether that IMAGE was pushed after it, as here, or before it, as in the next burst.
    push(2, kPacked, 1, true);
    push(3, kImage, 2);
    EXPECT_EQ(flushed(), (std::vector<int>{2, 1}));
    push(3, kImage, 1);
    push(2, kPacked, 2, true);
    EXPECT_EQ(flushed(), (std::vector<int>{1, 2}));
    push(3, kImage, 1);
    push(2, kPacked, 2); // not DIRECTHL: path order
    EXPECT_EQ(flushed(), (std::vector<int>{2, 1}));

    // Three packets that no rule for pairs orders consistently.
    push(3, kPacked, 1);
    push(3, kImage, 2);
    push(2, kPacked, 3, true);
    // Taken in pairs, 1 precedes 2 by push order, 2 precedes 3 as an IMAGE before DIRECTHL, and 3
    // precedes 1 by path, which is a circle. A sort with such a comparison has no valid result, so
    // the DIRECTHL packet is placed behind the last IMAGE instead.
    EXPECT_EQ(flushed(), (std::vector<int>{1, 2, 3}));
    push(2, kPacked, 1, true);
    push(3, kImage, 2);
    push(3, kPacked, 3);
    // The DIRECTHL packet waits for the IMAGE but not for all of path 3: the PACKED packet behind
    // the IMAGE still comes after it.
    EXPECT_EQ(flushed(), (std::vector<int>{2, 1, 3}));
    push(2, kPacked, 1, true); // no IMAGE in the burst: with path 2
    push(3, kPacked, 2);
    push(2, kPacked, 3);
    EXPECT_EQ(flushed(), (std::vector<int>{1, 3, 2}));
}

TEST_F(GifQueueOrder, ShortPacketsAndAnUnboundQueueKeepNothing) {
    std::vector<uint8_t> shortPacket(15, 0);
    queue.push(1, shortPacket.data(), 15, false);
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(flushed().empty());
    queue.bind(nullptr);
    // Without a sink a push is refused, so packets do not pile up while nothing can take them.
    push(1, kPacked, 1);
    EXPECT_EQ(queue.size(), 0u);
    queue.bind(&sink);
    push(1, kPacked, 1);
    queue.bind(nullptr);
    queue.flush(); // off: keeps what it holds
    EXPECT_EQ(queue.size(), 1u);
    queue.bind(&sink);
    EXPECT_EQ(flushed(), std::vector<int>{1});
}

TEST_F(GifQueueOrder, PacketsPushedWhileFlushingFollowTheBurst) {
    push(3, kPacked, 1);
    push(3, kPacked, 2);
    // The handler runs in the middle of a delivery, so the queue changes while it is being
    // flushed. The nested flush must not start a delivery of its own: packet 9 is on path 1, yet
    // it comes after 2, because the order of the running burst is already settled.
    sink.onPacket = [&](const uint8_t* data, uint32_t) {
        if (data[16] == 1) {
            push(1, kPacked, 9); // a handler the GS ran made a packet
            queue.flush();       // and flushed: the running flush delivers it
        }
    };
    EXPECT_EQ(flushed(), (std::vector<int>{1, 2, 9}));
}

} // namespace
} // namespace nxr::test
