#include <algorithm>
#include <cstdio>
#include <cstring>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/dma/DmaBuffer.h"
#include "nxrRuntime/dma/DmaController.h"
#include "nxrRuntime/dma/DmaLog.h"
#include "nxrRuntime/dma/DmaMemoryPlace.h"
#include "nxrRuntime/dma/DmaTag.h"
#include "nxrRuntime/dma/GifPaths.h"
#include "nxrRuntime/memory/DmaRegisters.h"

namespace nxr {

namespace {

void logVif1Tadr(uint64_t vblank, uint32_t tadr, uint32_t chcr) {
    static const bool logOn = envFlag("NXR_VIF1_TADR_LOG");
    static LogLineBudget lines(20000);
    if (logOn && vblank >= 9000 && lines.take()) {
        std::fprintf(stderr, "[vif1 tadr] vb=%llu tadr=%08x chcr=%08x\n",
                     static_cast<unsigned long long>(vblank), tadr, chcr);
    }
}

void logSprTag(uint32_t tagAddress, DmaTag tag, uint32_t base) {
    static const bool logOn = envFlag("NXR_DMA_SPR_LOG");
    static LogLineBudget lines(50);
    if (logOn && lines.take()) {
        std::fprintf(stderr, "[dma] chain tag %08x id=%u qwc=%u addr=%08x has SPR set (channel %08x)\n",
                     tagAddress, tag.id(), tag.qwc(), tag.addr(), base);
    }
}

void logByteCap(uint32_t base, uint32_t tadr, uint64_t gathered) {
    static LogLineBudget lines(1);
    if (lines.take()) {
        std::fprintf(
            stderr,
            "[dma] chain of channel %08x stopped at tag %08x after %llu bytes: a walk gathers at most "
            "%llu MiB\n",
            base, tadr, static_cast<unsigned long long>(gathered),
            static_cast<unsigned long long>(DmaController::kMaxGatheredBytes >> 20));
    }
}

void logChain(uint64_t vblank, uint32_t base, uint32_t tags, size_t bytes, uint32_t tagBits, bool tie,
              uint32_t tadr, uint32_t asp) {
    static const bool logOn = envFlag("NXR_DMA_CHAIN_LOG");
    static LogLineBudget lines(3000);
    if (logOn && vblank >= 8100 && lines.take()) {
        std::fprintf(
            stderr,
            "[dma chain] vb=%llu ch=%08x tags=%d bytes=%zu last tag id=%u irq=%d tie=%d next tadr=%08x "
            "asp=%u\n",
            static_cast<unsigned long long>(vblank), base, static_cast<int>(tags), bytes, (tagBits >> 12) & 7,
            static_cast<int>(tagBits >> 15), static_cast<int>(tie), tadr, asp);
    }
}

// The gathered bytes never grow beyond the cap, so room for a tag's bytes means the cap allows them.
constexpr size_t kMaxBytes = DmaController::kMaxGatheredBytes;

// What a channel's walk keeps besides the data.
struct ChainKind {
    bool tagCodes; // VIF0 and VIF1 with TTE: each tag's VIF codes go ahead of its data
    bool patched;  // VIF1 and GIF: a patch for every piece of guest memory copied
    bool gifTags;  // GIF: the GIF tags are followed as the bytes come in, so that the drain knows
                   // whether the buffer ends inside an IMAGE transfer without a second pass over it
};
constexpr ChainKind kVif0Chain{false, false, false};
constexpr ChainKind kVif0TteChain{true, false, false};
constexpr ChainKind kVif1Chain{false, true, false};
constexpr ChainKind kVif1TteChain{true, true, false};
constexpr ChainKind kGifChain{false, true, true};

// Follows the GIF tags of a buffer being gathered: `at` is where the next tag starts, `last` the tag
// whose packet reaches there.
struct GifTagTrail {
    uint64_t at = 0; // past the first tag once one was read
    uint64_t last = 0;

    // Takes every tag that starts in the first `written` bytes.
    void follow(const uint8_t* bytes, uint64_t written) {
        while (at + 16 <= written) {
            GifTagView tag;
            std::memcpy(&tag.low, bytes + at, 8);
            last = tag.low;
            at += (tag.dataQwords() + 1) * 16;
        }
    }
    // The IMAGE transfer left open at the end of a buffer of `length` bytes, all followed.
    GifImageContinuation openAtEnd(uint64_t length) const {
        const GifTagView tag{last};
        if (at <= length || !tag.image()) {
            return {};
        }
        return {static_cast<uint32_t>((at - length) / 16), tag.eop()};
    }
};

// Copies whole quadwords. Up to 256 bytes, which chains of small tags are made of, inline by two
// overlapping moves: a call would clobber the registers that the walk keeps its state in.
inline void copyQuadwords(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (length <= 32) {
        std::memcpy(to, from, 16);
        std::memcpy(to + length - 16, from + length - 16, 16);
    } else if (length <= 64) {
        std::memcpy(to, from, 32);
        std::memcpy(to + length - 32, from + length - 32, 32);
    } else if (length <= 128) {
        std::memcpy(to, from, 64);
        std::memcpy(to + length - 64, from + length - 64, 64);
    } else if (length <= 256) {
        std::memcpy(to, from, 128);
        std::memcpy(to + length - 128, from + length - 128, 128);
    } else {
        std::memcpy(to, from, length);
    }
}

// Walks a chain from TADR, gathering the tags' data as the channel's kind asks.
//
// The bytes and patches are written through pointers held here, up to their buffers' capacity, and
// the buffers told their sizes when the gatherer goes (also on an exception): the copies into the
// buffer may alias any memory, and appending through the buffers would reload them after each.
//
// Most tags of real chains lie in RDRAM and need neither translation, the call stack, nor a wrap
// at the end of memory: `runPlainTags` takes those in a loop that keeps its state in registers and
// calls nothing for short data; every other tag goes through `step`, which handles them all.
template <ChainKind kKind>
class ChainGatherer {
public:
    ChainGatherer(PS2Memory& memory, uint32_t base, bool tie, uint32_t tadr, const uint32_t (&asr)[2],
                  uint32_t asp, uint32_t tagBits, DmaBytes& bytes, GifPacketPatches& patches)
        : memory_(memory), bytes_(bytes), patches_(patches), base_(base), irqEnds_(tie ? 1ull << 31 : 0),
          tadr_(tadr), stack_{asr[0], asr[1]}, depth_(asp), lastTag_(uint64_t{tagBits} << 16) {
        first_ = out_ = bytes.data();
        end_ = first_ + std::min(bytes.capacity(), kMaxBytes);
        patch_ = patches.data();
        patchEnd_ = patch_ + patches.capacity();
    }
    ChainGatherer(const ChainGatherer&) = delete;
    ChainGatherer& operator=(const ChainGatherer&) = delete;
    ~ChainGatherer() {
        bytes_.setSize(static_cast<size_t>(out_ - first_));
        patches_.setSize(static_cast<size_t>(patch_ - patches_.data()));
    }

    void run() {
        while (tagsLeft_ != 0 && runPlainTags() && tagsLeft_ != 0 && step()) {
        }
    }

    uint32_t tadr() const { return tadr_; }
    uint32_t asr(int i) const { return stack_[i]; }
    uint32_t asp() const { return depth_; }
    uint32_t tags() const { return DmaController::kMaxChainTags - tagsLeft_; }
    uint32_t tagBits() const { return static_cast<uint32_t>(lastTag_ >> 16) & 0xFFFF; }
    GifImageContinuation openImageAtEnd() const {
        return gifTags_.openAtEnd(static_cast<uint64_t>(out_ - first_));
    }

private:
    // Tags in RDRAM whose data lies in RDRAM in one piece and fits the room left, until one does not
    // (true: `step` takes it) or the chain ends (false). Apart, so that its registers are its own.
    [[gnu::noinline]] bool runPlainTags();
    // Any one tag; false when the walk ends.
    [[gnu::noinline]] bool step();

    void makeRoom(size_t count);
    void makePatchRoom();
    void copyPiece(const uint8_t* piece, uint32_t length);

    PS2Memory& memory_;
    DmaBytes& bytes_;
    GifPacketPatches& patches_;
    const uint32_t base_;
    const uint64_t irqEnds_; // with TIE, the IRQ bit ends the walk

    uint32_t tadr_;
    uint32_t stack_[2];
    uint32_t depth_;
    uint32_t tagsLeft_ = DmaController::kMaxChainTags;
    uint64_t lastTag_; // the low word of the last tag read (CHCR.TAG in bits 16-31)

    uint8_t* first_;
    uint8_t* out_;
    uint8_t* end_;
    GifPacketPatch* patch_;
    GifPacketPatch* patchEnd_;
    GifTagTrail gifTags_;
};

template <ChainKind kKind>
bool ChainGatherer<kKind>::runPlainTags() {
    constexpr uint32_t kTagCodeBytes = kKind.tagCodes ? 8 : 0;
    const uint8_t* const rdram = memory_.rdram;
    if (!rdram) {
        return true;
    }
    const uint64_t irqEnds = irqEnds_;
    uint32_t tadr = tadr_;
    uint32_t tagsLeft = tagsLeft_;
    uint64_t lastTag = lastTag_;
    uint8_t* const first = first_;
    uint8_t* out = out_;
    GifPacketPatch* patch = patch_;
    // Every piece taken here holds at least a quadword and needs one patch: room for the bytes is
    // room for their patches too.
    uint8_t* const end =
        kKind.patched ? out_ + std::min<size_t>(end_ - out_, 16 * static_cast<size_t>(patchEnd_ - patch_))
                      : end_;
    GifTagTrail gifTags = gifTags_;
    bool goesOn = true;

    while (tagsLeft != 0 && tadr <= kRdramSize - 16) {
        const uint8_t* tagBytes = rdram + tadr;
        uint64_t low;
        std::memcpy(&low, tagBytes, 8);
        const uint32_t length = static_cast<uint32_t>(low & 0xFFFF) * 16;
        const uint32_t addr = static_cast<uint32_t>(low >> 32) & 0x7FFFFFFF;
        const uint32_t following = tadr + 16;
        // Branches on the id rather than selects: predicted, they keep the chain from one tag to the
        // next short.
        uint32_t source, next;
        bool ends = false;
        const uint32_t id = static_cast<uint32_t>(low >> 28) & 7;
        if (id == kTagCnt) [[likely]] { // what display lists are made of
            source = following;
            next = following + length;
        } else {
            switch (id) {
                case kTagNext:
                    source = following;
                    next = addr;
                    break;
                case kTagRef:
                case kTagRefs:
                    source = addr;
                    next = following;
                    break;
                case kTagRefe:
                    source = addr;
                    next = following;
                    ends = true;
                    break;
                case kTagEnd:
                    source = following;
                    next = tadr;
                    ends = true;
                    break;
                default: // call and ret use the stack: never taken here
                    source = UINT32_MAX;
                    next = tadr;
                    break;
            }
        }
        if ((low >> 63) != 0 || uint64_t{source} + length > kRdramSize ||
            static_cast<size_t>(end - out) < kTagCodeBytes + length) {
            break; // call or ret, the SPR bit, data beyond RDRAM, or no room left
        }
        --tagsLeft;
        lastTag = low;
        if (kKind.tagCodes) {
            std::memcpy(out, tagBytes + 8, 8);
            out += 8;
        }
        if (length != 0) {
            const uint8_t* data = rdram + source;
            if (kKind.patched) {
                *patch++ = {static_cast<uint32_t>(out - first), data, length};
            }
            copyQuadwords(out, data, length);
            out += length;
            if (kKind.gifTags) {
                gifTags.follow(first, static_cast<uint64_t>(out - first));
            }
        }
        tadr = next;
        if (ends || (low & irqEnds)) {
            goesOn = false;
            break;
        }
    }

    tadr_ = tadr;
    tagsLeft_ = tagsLeft;
    lastTag_ = lastTag;
    out_ = out;
    patch_ = patch;
    gifTags_ = gifTags;
    return goesOn;
}

template <ChainKind kKind>
bool ChainGatherer<kKind>::step() {
    constexpr uint32_t kTagCodeBytes = kKind.tagCodes ? 8 : 0;
    const std::optional<DmaMemoryPlace> tagPlace = dmaPlaceOf(memory_, tadr_);
    if (!tagPlace || !tagPlace->holds(16)) {
        return false;
    }
    const uint8_t* tagBytes = tagPlace->base + tagPlace->offset;
    const DmaTag tag = DmaTag::read(tagBytes);
    const uint32_t qwc = tag.qwc();
    const uint32_t length = qwc * 16;
    if (static_cast<size_t>(end_ - out_) < kTagCodeBytes + length) {
        const size_t used = static_cast<size_t>(out_ - first_);
        if (used + kTagCodeBytes + length > kMaxBytes) {
            logByteCap(base_, tadr_, used);
            return false; // TADR stays on the tag that did not fit
        }
        makeRoom(kTagCodeBytes + length);
    }
    uint32_t addr = tag.addr();
    if (tag.spr()) {
        logSprTag(tadr_, tag, base_);
        addr = (addr & 0x3FFF) | kScratchpadBase;
    }
    --tagsLeft_;
    lastTag_ = tag.low;

    const DmaTagStep next = stepDmaTag(tag.id(), tadr_, qwc, addr, stack_, depth_);

    if (kKind.tagCodes) {
        std::memcpy(out_, tagBytes + 8, 8);
        out_ += 8;
    }
    if (qwc != 0) {
        // Data that follows its tag lies in the tag's memory, right after it.
        const std::optional<DmaMemoryPlace> place =
            next.data == tadr_ + 16 ? DmaMemoryPlace{tagPlace->base, tagPlace->size, tagPlace->offset + 16}
                                    : dmaPlaceOf(memory_, next.data);
        if (!place) {
            tadr_ = next.next;
            return false;
        }
        forEachDmaPiece(place->dataStart(), length,
                        [&](const uint8_t* piece, uint32_t pieceLength) { copyPiece(piece, pieceLength); });
        if (kKind.gifTags) {
            gifTags_.follow(first_, static_cast<uint64_t>(out_ - first_));
        }
    }
    tadr_ = next.next;
    return !next.ends && !(tag.low & irqEnds_);
}

template <ChainKind kKind>
void ChainGatherer<kKind>::makeRoom(size_t count) {
    const size_t used = static_cast<size_t>(out_ - first_);
    bytes_.setSize(used);
    bytes_.reserve(used + count);
    first_ = bytes_.data();
    out_ = first_ + used;
    end_ = first_ + std::min(bytes_.capacity(), kMaxBytes);
}

template <ChainKind kKind>
void ChainGatherer<kKind>::makePatchRoom() {
    const size_t used = static_cast<size_t>(patch_ - patches_.data());
    patches_.setSize(used);
    patches_.reserve(used + 1);
    patch_ = patches_.data() + used;
    patchEnd_ = patches_.data() + patches_.capacity();
}

template <ChainKind kKind>
void ChainGatherer<kKind>::copyPiece(const uint8_t* piece, uint32_t length) {
    if (kKind.patched) {
        if (patch_ == patchEnd_) {
            makePatchRoom();
        }
        *patch_++ = {static_cast<uint32_t>(out_ - first_), piece, length};
    }
    std::memcpy(out_, piece, length);
    out_ += length;
}

// Where a walk ended: what goes back into the channel's registers.
struct ChainEnd {
    uint32_t tadr;
    uint32_t asr[2];
    uint32_t asp;
    uint32_t tags;
    uint32_t tagBits;
    GifImageContinuation openImage;
};

template <ChainKind kKind>
ChainEnd gatherChain(PS2Memory& memory, uint32_t base, uint32_t chcr, const uint32_t (&asr)[2], uint32_t asp,
                     QueuedDmaPacket& entry) {
    ChainGatherer<kKind> gatherer(memory, base, (chcr & kChcrTie) != 0,
                                  memory.ioRegisters.stored(base + kDmaTadr), asr, asp, chcr >> kChcrTagShift,
                                  entry.data, entry.patches);
    gatherer.run();
    return {gatherer.tadr(),    {gatherer.asr(0), gatherer.asr(1)}, gatherer.asp(), gatherer.tags(),
            gatherer.tagBits(), gatherer.openImageAtEnd()};
}

} // namespace

void DmaController::walkChain(uint32_t channel, uint32_t base, uint32_t chcr) {
    const uint64_t vblank = memory.gsRegisters.vblankCount;
    if (channel == kDmaVif1) {
        logVif1Tadr(vblank, stored(base + kDmaTadr), chcr);
    }
    const uint32_t asr[2] = {stored(base + kDmaAsr0), stored(base + kDmaAsr1)};
    const uint32_t asp = std::min((chcr & kChcrAspMask) >> kChcrAspShift, 2u); // the stack holds two
    const bool tte = (chcr & kChcrTte) != 0;                                   // VIF0 and VIF1 only

    QueuedDmaPacket entry = takeSpareEntry();
    entry.gathered = true;
    ChainEnd end;
    switch (channel) {
        case kDmaVif0:
            end = tte ? gatherChain<kVif0TteChain>(memory, base, chcr, asr, asp, entry)
                      : gatherChain<kVif0Chain>(memory, base, chcr, asr, asp, entry);
            break;
        case kDmaVif1:
            end = tte ? gatherChain<kVif1TteChain>(memory, base, chcr, asr, asp, entry)
                      : gatherChain<kVif1Chain>(memory, base, chcr, asr, asp, entry);
            break;
        default:
            end = gatherChain<kGifChain>(memory, base, chcr, asr, asp, entry);
            entry.openImage = end.openImage;
            entry.openImageKnown = true;
            break;
    }

    logChain(vblank, base, end.tags, entry.data.size(), end.tagBits, (chcr & kChcrTie) != 0, end.tadr,
             end.asp);
    reg(base + kDmaTadr) = end.tadr;
    reg(base + kDmaAsr0) = end.asr[0];
    reg(base + kDmaAsr1) = end.asr[1];
    reg(base + kDmaChcr) = (chcr & 0xFFCFu) | (end.asp << kChcrAspShift) | (end.tagBits << kChcrTagShift);
    // A walk that gathered nothing is queued all the same, so that it completes in its turn.
    queueOf(channel).push_back(std::move(entry));
}

} // namespace nxr
