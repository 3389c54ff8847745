/*
 * Builds DMA chains with GIF tags, VIF codes and register data inside guest memory, one append at
 * a time. The state of a packet lives in a guest record: the current write address, the buffer's
 * start and the addresses of the DMA tag, DIRECT code and GIF tag still open, with 0 for none.
 * Moving the current address updates the open DMA tag's count at once, while GIF tags and DIRECT
 * codes get theirs when closed. A GIF tag has to be closed before the DIRECT code around it, and
 * both before the next DMA tag begins.
 */
#include "nxrRuntime/stubs/GsPacketStubs.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubLog.h"

namespace ps2_stubs {

using namespace nxr;

namespace {

// Record fields.
constexpr uint32_t kCurrent = 0, kBase = 4, kOpenDmaTag = 8, kOpenDirectCode = 12;

// Source chain tag IDs in word 0, with the address bits a tag may carry (bit 31: scratchpad).
constexpr uint32_t kTagCnt = 0x10000000, kTagRef = 0x30000000, kTagCall = 0x50000000, kTagEnd = 0x70000000;
// Clears bits 29 and 30, which select uncached views of the same memory: 0x20100000 becomes
// 0x00100000.
constexpr uint32_t kTagAddressMask = 0x9FFFFFFF;
constexpr uint32_t kVifDirect = 0x50000000, kVifInterrupt = 0x80000000;

constexpr uint64_t kNloopMask = 0x7FFF, kEop = 0x8000;
constexpr uint64_t kImageTag = 0x0800000000000000ull;    // FLG IMAGE
constexpr uint64_t kAdPackedTag = 0x1000000000000000ull; // PACKED, NREG 1
constexpr uint64_t kAdDescriptor = 0xE;
constexpr uint32_t kRegBitbltbuf = 0x50, kRegTrxpos = 0x51, kRegTrxreg = 0x52, kRegTrxdir = 0x53;
// The largest value that NLOOP's 15 bits can hold.
constexpr uint32_t kMaxImageChunk = 0x7FFF;

LogRateLimiter gifTagLog{kStubLogEvery};

// One packet record and the guest memory it builds in.
class Packet {
public:
    Packet(uint8_t* rdram, PS2Runtime* runtime, uint32_t record) : mem_(rdram, runtime), record_(record) {}

    std::optional<uint32_t> field(uint32_t offset) const { return word(record_ + offset); }
    void setField(uint32_t offset, uint32_t value) const { put(record_ + offset, {value}); }
    std::optional<uint32_t> word(uint32_t address) const {
        uint32_t w = 0;
        return mem_.readWord(address, w) ? std::optional<uint32_t>(w) : std::nullopt;
    }
    // Stores the words one after another without moving current; callers move it afterwards, so
    // that the open tag's count is brought up to date.
    void put(uint32_t address, std::initializer_list<uint32_t> words) const {
        for (uint32_t w : words) {
            mem_.writeBytes(address, &w, 4);
            address += 4;
        }
    }
    void put64(uint32_t address, uint64_t value) const {
        put(address, {static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
    }

    // Moves current and keeps the open DMA tag's QWC at the whole quadwords after the tag's own.
    void setCurrent(uint32_t current) const {
        put(record_ + kCurrent, {current});
        // An unreadable field counts as no open tag. A tag at or past the new position is left
        // alone, since nothing can follow it there.
        const uint32_t tag = field(kOpenDmaTag).value_or(0);
        if (tag == 0 || tag >= current) {
            return;
        }
        const uint32_t distance = current - tag;
        // With a tag at 0x1000, current 0x1030 gives 3 - 1 = 2. At 0x1038 the count is still 2, as
        // a partial quadword counts only once it is padded. Below 16 bytes the count is 0, which
        // is the case just after a VIF1 tag's first 8 bytes.
        const uint32_t qwc = distance < 16 ? 0 : (distance >> 4) - 1;
        if (const auto word0 = word(tag)) {
            // Only the low 16 bits change; the tag's ID and flags in the upper half stay.
            put(tag, {(*word0 & 0xFFFF0000u) | (qwc & 0xFFFF)});
        }
    }

    // Zero words from `from` up to `to` (the last one cut at `to`).
    void pad(uint32_t from, uint32_t to) const {
        static constexpr uint32_t kZero = 0;
        // A 64-bit counter ends the loop even when `to` is close to 2^32, where a 32-bit one would
        // wrap. Nothing is written if `from` is not below `to`.
        for (uint64_t at = from; at < to; at += 4) {
            mem_.writeBytes(static_cast<uint32_t>(at), &kZero,
                            static_cast<uint32_t>(std::min<uint64_t>(4, to - at)));
        }
    }

    // Pads current to a quadword, closes the open DMA tag there and answers where a new tag goes.
    std::optional<uint32_t> beginDmaTag() const {
        const auto current = field(kCurrent);
        if (!current) {
            return std::nullopt;
        }
        const uint32_t aligned = static_cast<uint32_t>((uint64_t{*current} + 15) & ~uint64_t{15});
        pad(*current, aligned);
        // Current moves while the old tag is still open, so its count takes in the padded
        // quadword. Clearing the field first would leave that quadword out of the transfer.
        setCurrent(aligned);
        setField(kOpenDmaTag, 0);
        return aligned;
    }

    // A tag of `words` at the next quadword that the QWC bookkeeping follows (or not), current after
    // its `bytes`.
    std::optional<uint32_t> dmaTag(std::initializer_list<uint32_t> words, uint32_t bytes, bool open) const {
        const auto at = beginDmaTag();
        if (!at) {
            return std::nullopt;
        }
        // With `open` set, setCurrent below replaces the low 16 bits of the first word just
        // written, so a count passed in there is lost and starts at 0. Without it the field is
        // still 0 from beginDmaTag, and the tag keeps the count it was given.
        if (open) {
            setField(kOpenDmaTag, *at);
        }
        put(*at, words);
        setCurrent(*at + bytes);
        return at;
    }

    // Pads with zero words so that the next word sits k words after a 2^(n+2)-byte boundary.
    void align(int32_t n, uint32_t k) const {
        const auto current = field(kCurrent);
        if (!current) {
            return;
        }
        const int32_t bits = n + 2;
        // Shifts outside 1 to 31 get a mask of all ones, because shifting by a negative amount or
        // by 32 is undefined.
        const uint32_t mask = bits >= 1 && bits <= 31 ? (1u << bits) - 1 : 0xFFFFFFFFu;
        const uint32_t boundary = *current & ~mask;
        uint32_t target = boundary + 4 * k;
        // With n 2 and k 1, current 0x1008 is already past 0x1004, so the target becomes 0x1014 in
        // the next 16-byte block. A current that is exactly on the target needs no padding.
        if (*current > target) {
            target = boundary + mask + 1 + 4 * k;
        }
        pad(*current, target);
        setCurrent(target);
    }

    // Appends bytes at current.
    void append(std::initializer_list<uint32_t> words) const {
        // The record holds no end address, so nothing here checks for room; the guest has to
        // provide a large enough buffer.
        if (const auto current = field(kCurrent)) {
            put(*current, words);
            setCurrent(*current + 4 * static_cast<uint32_t>(words.size()));
        }
    }

    // The tag is stored as passed, including any NLOOP it has, and its address is kept in the
    // given field until closeOpenGifTag completes it. Opening a second tag overwrites that
    // address, and the first one then keeps its initial count.
    void openGifTag(uint32_t fieldOffset, uint64_t low, uint64_t high) const {
        if (const auto current = field(kCurrent)) {
            put64(*current, low);
            put64(*current + 8, high);
            setCurrent(*current + 16);
            setField(fieldOffset, *current);
        }
    }

    // Returns the start of the space, not its end. The contents are left as they are for the guest
    // to fill, but the open DMA tag already counts them.
    std::optional<uint32_t> reserve(uint32_t words) const {
        const auto current = field(kCurrent);
        if (current) {
            setCurrent(*current + 4 * words);
        }
        return current;
    }

    // Both open fields become 0. A VIF1 packet's GIF tag field lies outside these four words, so
    // the VIF1 functions clear it themselves.
    void init(uint32_t buffer) const { put(record_, {buffer, buffer, 0, 0}); }
    std::optional<uint32_t> reset() const {
        const auto base = field(kBase);
        if (base) {
            init(*base);
        }
        return base;
    }

private:
    GuestMemoryView mem_;
    uint32_t record_;
};

Packet packetOf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    return Packet(rdram, runtime, argU32(ctx, 0));
}

// One A+D quadword: the 64-bit value, low word first, then the register number and a zero word.
void appendAd(const Packet& p, uint32_t reg, uint64_t value) {
    p.append({static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32), reg, 0});
}

// A GIF tag is 128 bits and arrives whole in one EE register, so it is read as two halves.
uint64_t a1Low(const R5900Context* ctx) {
    return ctx->r[kRegA1].u64[0];
}
uint64_t a1High(const R5900Context* ctx) {
    return ctx->r[kRegA1].u64[1];
}

} // namespace

// Works out NLOOP from the distance between the tag and current, then pads to a quadword. It does
// nothing if no tag is open or a needed word cannot be read, so a second close has no effect.
void closeOpenGifTag(uint8_t* rdram, PS2Runtime* runtime, uint32_t packet, uint32_t fieldOffset) {
    const Packet p(rdram, runtime, packet);
    const auto tag = p.field(fieldOffset);
    const auto current = p.field(kCurrent);
    if (!tag || !current || *tag == 0) {
        return;
    }
    const auto lowWord = p.word(*tag), highWord = p.word(*tag + 4);
    if (!lowWord || !highWord) {
        return;
    }
    const uint64_t t = uint64_t{*lowWord} | uint64_t{*highWord} << 32;
    const std::string_view stub =
        fieldOffset == kVif1PacketOpenGifTag ? "sceVif1PkCloseGifTag" : "sceGifPkCloseGifTag";
    // 64-bit words written after the tag; a current before the tag's end has written none.
    uint32_t words = 0;
    if (*current >= *tag && *current - *tag >= 16) {
        // The tag itself is 2 of the 64-bit words. A tag at 0x1000 with current at 0x1040 gives 8
        // - 2 = 6 words, or 3 A+D quadwords and thus NLOOP 3 with one register.
        words = ((*current - *tag) >> 3) - 2;
    } else if (gifTagLog.shouldLog()) {
        writeStubLine(std::string(stub) + " error: packet position " + hex(*current) +
                      " lies before the end of its GIF tag at " + hex(*tag));
    }
    const uint32_t flg = (t >> 58) & 3;
    // REGLIST data is counted in 64-bit words, one for each register; PACKED and IMAGE data is
    // counted in quadwords.
    uint64_t count = flg == 1 ? words : words >> 1;
    if (flg <= 1) {
        // An NREG of 0 stands for 16 registers. The division rounds up, so 5 PACKED quadwords with
        // 3 registers give 2 loops.
        const uint32_t nreg = (t >> 60) ? static_cast<uint32_t>(t >> 60) : 16;
        count = (count + nreg - 1) / nreg;
    }
    // The count is added to the NLOOP the tag was opened with, which allows for data that is not
    // in the packet yet.
    uint64_t nloop = (t & kNloopMask) + count;
    if (nloop > kNloopMask) {
        if (gifTagLog.shouldLog()) {
            writeStubLine(std::string(stub) + " error: GIF tag at " + hex(*tag) + " would loop " +
                          hex(static_cast<uint32_t>(nloop)) + " times; NLOOP keeps its low 15 bits");
        }
        // Without the cut, the overflow would run into bit 15 and set EOP.
        nloop &= kNloopMask;
    }
    p.setField(fieldOffset, 0);
    p.put64(*tag, (t & ~kNloopMask) | nloop);
    const uint32_t aligned = static_cast<uint32_t>((uint64_t{*current} + 15) & ~uint64_t{15});
    p.pad(*current, aligned);
    // The padding comes after the count, so the GIF tag does not include it, but the open DMA tag
    // does, because the quadword has to be transferred whole.
    p.setCurrent(aligned);
}

void sceGifPkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    packetOf(rdram, ctx, runtime).init(argU32(ctx, 1));
}

void sceGifPkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The result is the buffer's start address, or 0 when the record cannot be read.
    setReturnU32(ctx, packetOf(rdram, ctx, runtime).reset().value_or(0));
}

void sceGifPkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The low 16 bits of a3 do not survive, since the count replaces them; only its flag bits take
    // effect. The tag's upper two words come from a1 and a2.
    packetOf(rdram, ctx, runtime)
        .dmaTag({argU32(ctx, 3) | kTagCnt, 0, argU32(ctx, 1), argU32(ctx, 2)}, 16, true);
}

void sceGifPkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    packetOf(rdram, ctx, runtime)
        .dmaTag({argU32(ctx, 3) | kTagEnd, argU32(ctx, 1), argU32(ctx, 2), 0}, 16, true);
}

// A REF tag keeps its own count; what follows belongs to no tag until the next CNT or END.
void sceGifPkRef(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // The count comes from a2 and further tag bits from t1. As the tag is not opened, later
    // appends leave that count unchanged.
    packetOf(rdram, ctx, runtime)
        .dmaTag({argU32(ctx, 5) | argU32(ctx, 2) | kTagRef, argU32(ctx, 1) & kTagAddressMask, argU32(ctx, 3),
                 argU32(ctx, 4)},
                16, false);
}

void sceGifPkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    packetOf(rdram, ctx, runtime).openGifTag(kGifPacketOpenGifTag, a1Low(ctx), a1High(ctx));
}

void sceGifPkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    closeOpenGifTag(rdram, runtime, argU32(ctx, 0), kGifPacketOpenGifTag);
}

void sceGifPkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    appendAd(packetOf(rdram, ctx, runtime), argU32(ctx, 1), argU64(ctx, 2));
}

void sceGifPkAddGsData(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint64_t value = a1Low(ctx);
    // This adds half a quadword, so current can be left 8 bytes off; closing the GIF tag or
    // starting a DMA tag pads the rest.
    packetOf(rdram, ctx, runtime).append({static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)});
}

void sceGifPkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnU32(ctx, packetOf(rdram, ctx, runtime).reserve(argU32(ctx, 1)).value_or(0));
}

void sceGifPkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // Closing the last DMA tag pads the packet, and the address returned is its end, from which
    // the guest can tell its length.
    setReturnU32(ctx, packetOf(rdram, ctx, runtime).beginDmaTag().value_or(0));
}

// The upload's registers in a CNT block, then the image in chunks of at most 0x7FFF quadwords, each
// an IMAGE tag in a CNT block of its own followed by a REF tag that fetches the chunk where it lies.
void sceGifPkRefLoadImage(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Packet p = packetOf(rdram, ctx, runtime);
    const uint32_t sp = ctx->gpr32(kRegSp);
    // Width and height are the ninth and tenth arguments and sit in 8-byte stack slots; an
    // unreadable one counts as 0.
    const uint32_t width = p.word(sp).value_or(0), height = p.word(sp + 8).value_or(0);
    const auto header = p.dmaTag({kTagCnt, 0, 0, 0}, 16, true);
    if (!header) {
        return;
    }
    // This tag has no EOP, so the registers and the image after them form one GIF packet.
    p.openGifTag(kGifPacketOpenGifTag, kAdPackedTag, kAdDescriptor);
    // Only the destination half is filled: base at bit 32, width at bit 48 and pixel mode at bit
    // 56. The source half has no use when the data comes from the host.
    const uint64_t bitbltbuf = uint64_t{argU32(ctx, 1) & 0xFFFF} << 32 |
                               uint64_t{argU32(ctx, 3) & 0xFF} << 48 | uint64_t{argU32(ctx, 2) & 0xFF} << 56;
    const uint64_t trxpos = (uint64_t{argU32(ctx, 6)} | uint64_t{argU32(ctx, 7)} << 16) << 32;
    appendAd(p, kRegBitbltbuf, bitbltbuf);
    appendAd(p, kRegTrxpos, trxpos);
    appendAd(p, kRegTrxreg, uint64_t{height} << 32 | width);
    // Direction 0 is host to local memory. This write starts the transfer, so it has to follow the
    // three that describe it.
    appendAd(p, kRegTrxdir, 0);
    closeOpenGifTag(rdram, runtime, argU32(ctx, 0), kGifPacketOpenGifTag);

    uint32_t remaining = argU32(ctx, 5), address = argU32(ctx, 4);
    // 0x9000 quadwords go out as 0x7FFF and then 0x1001, with the address moving on by 16 bytes a
    // quadword. A size of 0 leaves only the register block.
    while (remaining != 0) {
        const uint32_t n = std::min(remaining, kMaxImageChunk);
        if (!p.dmaTag({kTagCnt, 0, 0, 0}, 16, true)) {
            return;
        }
        // EOP is set on the last chunk alone, so the GIF packet stays open across the chunks
        // before it.
        const uint64_t image = kImageTag | n | (n == remaining ? kEop : 0);
        // The tag is complete when written, because its data lies behind the REF tag and
        // closeOpenGifTag could not measure it.
        p.append({static_cast<uint32_t>(image), static_cast<uint32_t>(image >> 32), 0, 0});
        p.dmaTag({n | kTagRef, address & kTagAddressMask, 0, 0}, 16, false);
        remaining -= n;
        address += 16 * n;
    }
}

void sceVif1PkInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Packet p = packetOf(rdram, ctx, runtime);
    p.init(argU32(ctx, 1));
    p.setField(kVif1PacketOpenGifTag, 0);
}

void sceVif1PkReset(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Packet p = packetOf(rdram, ctx, runtime);
    setReturnU32(ctx, p.reset().value_or(0));
    p.setField(kVif1PacketOpenGifTag, 0);
}

namespace {

// A VIF1 chain tag takes the first half of its quadword; VIF codes fill the rest.
void vif1Tag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t word0, uint32_t word1) {
    const Packet p = packetOf(rdram, ctx, runtime);
    const auto at = p.beginDmaTag();
    if (!at) {
        return;
    }
    p.setField(kOpenDmaTag, *at);
    p.put(*at, {word0, word1});
    // A DIRECT code still open is forgotten without getting its count, so it has to be closed
    // before this call.
    p.setField(kOpenDirectCode, 0);
    p.setCurrent(*at + 8);
}

} // namespace

void sceVif1PkCnt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    vif1Tag(rdram, ctx, runtime, argU32(ctx, 1) | kTagCnt, 0);
}

void sceVif1PkEnd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    vif1Tag(rdram, ctx, runtime, argU32(ctx, 1) | kTagEnd, 0);
}

void sceVif1PkCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    vif1Tag(rdram, ctx, runtime, argU32(ctx, 2) | kTagCall, argU32(ctx, 1) & kTagAddressMask);
}

void sceVif1PkAlign(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    packetOf(rdram, ctx, runtime).align(argS32(ctx, 1), argU32(ctx, 2));
}

// The DIRECT code takes the last word of a quadword, so that its GIF data starts on the next one.
void sceVif1PkOpenDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Packet p = packetOf(rdram, ctx, runtime);
    // From 0x1000 this pads to 0x100C, which puts the code there and its data at 0x1010.
    p.align(2, 3);
    const auto current = p.field(kCurrent);
    if (!current) {
        return;
    }
    // A nonzero a1 asks for an interrupt through the code's top bit.
    p.put(*current, {argU32(ctx, 1) != 0 ? kVifDirect | kVifInterrupt : kVifDirect});
    p.setCurrent(*current + 4);
    p.setField(kOpenDirectCode, *current);
}

void sceVif1PkCloseDirectCode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const Packet p = packetOf(rdram, ctx, runtime);
    const auto current = p.field(kCurrent), code = p.field(kOpenDirectCode);
    if (!current || !code || *code == 0) {
        return;
    }
    const auto word = p.word(*code);
    if (!word) {
        return;
    }
    p.setField(kOpenDirectCode, 0);
    // The count is in quadwords after the code: with the code at 0x100C and current at 0x1050 it
    // is 0x40 >> 4 = 4. A partial quadword is dropped, so an open GIF tag is closed first, which
    // pads the data.
    p.put(*code, {*word + ((*current - *code - 4) >> 4)});
}

void sceVif1PkOpenGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    packetOf(rdram, ctx, runtime).openGifTag(kVif1PacketOpenGifTag, a1Low(ctx), a1High(ctx));
}

void sceVif1PkCloseGifTag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    closeOpenGifTag(rdram, runtime, argU32(ctx, 0), kVif1PacketOpenGifTag);
}

// The VIF1 packet's A+D data, reservations and end are the GIF packet's.
void sceVif1PkAddGsAD(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceGifPkAddGsAD(rdram, ctx, runtime);
}

void sceVif1PkReserve(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceGifPkReserve(rdram, ctx, runtime);
}

// Ends the DMA chain only. An open DIRECT code or GIF tag is not touched, so both have to be
// closed beforehand.
void sceVif1PkTerminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    sceGifPkTerminate(rdram, ctx, runtime);
}

} // namespace ps2_stubs
