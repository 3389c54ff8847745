// The font library's set-up: state words, the CLUT upload, resident fonts with their texture
// upload, closing a font slot, and the setters.

#include "nxrRuntime/stubs/FontLibraryStubs.h"

#include "nxrRuntime/memory/GuestHeap.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/FontGuestLayout.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace ps2_stubs {
namespace font {

bool readMappedWord(uint8_t* rdram, uint32_t address, uint32_t& out) {
    const uint8_t* p = GuestMemoryView(rdram, nullptr).span(address, 4);
    if (p == nullptr) {
        return false;
    }
    std::memcpy(&out, p, 4);
    return true;
}

void writeMappedWord(uint8_t* rdram, uint32_t address, uint32_t value) {
    if (uint8_t* p = GuestMemoryView(rdram, nullptr).span(address, 4)) {
        std::memcpy(p, &value, 4);
    }
}

uint32_t readWrapped32(uint8_t* rdram, uint32_t address) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<uint32_t>(wrappedByte(rdram, address + i)) << (8 * i);
    }
    return value;
}

uint16_t readWrapped16(uint8_t* rdram, uint32_t address) {
    return static_cast<uint16_t>(wrappedByte(rdram, address) | wrappedByte(rdram, address + 1) << 8);
}

void writeWrapped(uint8_t* rdram, uint32_t address, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        wrappedByte(rdram, address + i) = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace font

namespace {

using namespace font;

constexpr uint32_t kD2Chcr = 0x1000A000;
constexpr uint32_t kD2Madr = 0x1000A010;
constexpr uint32_t kD2Qwc = 0x1000A020;
constexpr uint32_t kChcrStartFromMemory = 0x101;
constexpr uint32_t kChcrStart = 0x100;
constexpr uint32_t kMaxImageTagQuadwords = 0x7FFF; // NLOOP is 15 bits

// The kerning tables this library allocated, by slot address: with kerning off, the glyph block's
// kerning word holds whatever the font file had there, which is no block of ours to free.
struct KerningBlocks {
    std::mutex mutex;
    std::unordered_map<uint32_t, uint32_t> bySlot;
};
KerningBlocks& kerningBlocks() {
    static KerningBlocks blocks;
    return blocks;
}

// A packet under construction in host memory, copied into its guest block whole.
class Packet {
public:
    void tag(uint64_t low, uint64_t high) { quad(low, high); }
    void addressData(uint8_t reg, uint64_t value) { quad(value, reg); }
    void bytes(const uint8_t* data, size_t size) { bytes_.insert(bytes_.end(), data, data + size); }
    size_t size() const { return bytes_.size(); }
    const uint8_t* data() const { return bytes_.data(); }

private:
    void quad(uint64_t low, uint64_t high) {
        uint8_t q[16];
        std::memcpy(q, &low, 8);
        std::memcpy(q + 8, &high, 8);
        bytes(q, 16);
    }
    std::vector<uint8_t> bytes_;
};

constexpr uint64_t kPackedAdTagLow = 0x1000000000008004; // NLOOP 4, EOP, PACKED, NREG 1
constexpr uint64_t kAdRegisterDescriptor = 0xE;

// BITBLTBUF, TRXPOS, TRXREG and TRXDIR of a host-to-local transfer.
void transferSetup(Packet& p, uint64_t bitbltbuf, uint64_t trxreg) {
    p.tag(kPackedAdTagLow, kAdRegisterDescriptor);
    p.addressData(0x50, bitbltbuf);
    p.addressData(0x51, 0);
    p.addressData(0x52, trxreg);
    p.addressData(0x53, 0);
}

// Copies as much of [source, source + size) as lies in one directly mapped memory; the rest zero.
void copyGuestBounded(uint8_t* rdram, uint32_t source, uint8_t* dest, size_t size) {
    const GuestSpan span = GuestMemoryView(rdram, nullptr).regionAt(source);
    const size_t available = span ? std::min<size_t>(span.size, size) : 0;
    if (available > 0) {
        std::memcpy(dest, span.data, available);
    }
    std::memset(dest + available, 0, size - available);
}

// A new guest heap block holding `packet`, or 0.
uint32_t storePacket(uint8_t* rdram, PS2Runtime& runtime, const Packet& packet) {
    const uint32_t block = stubHostOf(&runtime)->heap().allocate(static_cast<uint32_t>(packet.size()), 16);
    uint8_t* host = block != 0
                        ? GuestMemoryView(rdram, &runtime).span(block, static_cast<uint32_t>(packet.size()))
                        : nullptr;
    if (host == nullptr) {
        return 0;
    }
    std::memcpy(host, packet.data(), packet.size());
    return block;
}

// The GIF channel takes the packet from guest memory. A transfer has no timing: once the channel
// reads as finished the packet has been taken and its block goes back to the heap. One still queued
// (no GS to take it yet) keeps its block, since the channel reads it when it runs.
void sendPacket(uint8_t* rdram, PS2Runtime& runtime, const Packet& packet) {
    const uint32_t block = storePacket(rdram, runtime, packet);
    if (block == 0) {
        return;
    }
    nxr::PS2Memory& memory = stubHostOf(&runtime)->memory();
    memory.writeIORegister(kD2Madr, block);
    memory.writeIORegister(kD2Qwc, static_cast<uint32_t>(packet.size() / 16));
    memory.writeIORegister(kD2Chcr, kChcrStartFromMemory);
    if ((memory.readIORegister(kD2Chcr) & kChcrStart) == 0) {
        stubHostOf(&runtime)->heap().release(block);
    }
}

uint32_t log2Floor(uint32_t value) {
    uint32_t shifts = 0;
    while (value > 1) {
        value >>= 1;
        ++shifts;
    }
    return shifts;
}

// Copies `size` bytes of the font file into a new 64-aligned heap block; 0 when none was had.
uint32_t residentCopy(uint8_t* rdram, PS2Runtime& runtime, uint32_t source, uint32_t size) {
    const uint32_t block = stubHostOf(&runtime)->heap().allocate(size, 64);
    if (uint8_t* host = block != 0 ? GuestMemoryView(rdram, &runtime).span(block, size) : nullptr) {
        copyGuestBounded(rdram, source, host, size);
    }
    return block;
}

void uploadTexture(uint8_t* rdram, PS2Runtime& runtime, uint32_t file, int32_t width, int32_t height,
                   uint32_t tbp, uint32_t tbw, uint32_t imageQuadwords) {
    // The header's size word may claim up to 4 GiB: only the image bytes that are there, up to the
    // end of the memory holding the file, are sent.
    const GuestSpan image = GuestMemoryView(rdram, nullptr).regionAt(file + 16);
    const uint32_t present = image ? std::min(imageQuadwords, image.size / 16) : 0;
    if (present == 0) {
        return;
    }
    Packet p;
    const uint64_t bitbltbuf = uint64_t{1} << 16 | uint64_t{0x14} << 24 | uint64_t{tbp & 0x3FFF} << 32 |
                               uint64_t{std::max<uint32_t>(1, tbw) & 0x3F} << 48 | uint64_t{0x14} << 56;
    const uint64_t trxreg =
        static_cast<uint64_t>(width > 0 ? width : 64) | static_cast<uint64_t>(height > 0 ? height : 1) << 32;
    transferSetup(p, bitbltbuf, trxreg);
    // One IMAGE tag carries at most 0x7FFF quadwords; a larger image takes several.
    for (uint32_t done = 0; done < present;) {
        const uint32_t count = std::min(present - done, kMaxImageTagQuadwords);
        const bool last = done + count == present;
        p.tag(0x0800000000000000 | (last ? 0x8000u : 0u) | count, 0);
        p.bytes(image.data + size_t{done} * 16, size_t{count} * 16);
        done += count;
    }
    sendPacket(rdram, runtime, p);
}

} // namespace

void sceeFontInit(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t clut = argU32(ctx, 0);
    writeMappedWord(rdram, stateAddress(ctx, kWidthBelowGp), argU32(ctx, 1));
    writeMappedWord(rdram, stateAddress(ctx, kHeightBelowGp), argU32(ctx, 2));
    writeMappedWord(rdram, stateAddress(ctx, kClutBelowGp), clut);
    writeMappedWord(rdram, stateAddress(ctx, kModeBelowGp), argU32(ctx, 3));
    writeMappedWord(rdram, stateAddress(ctx, kColourBelowGp), 0x7F7F7F7F);
    writeMappedWord(rdram, stateAddress(ctx, kYScaleBelowGp), std::bit_cast<uint32_t>(1.0f));
    writeMappedWord(rdram, stateAddress(ctx, kXScaleBelowGp), std::bit_cast<uint32_t>(1.0f));
    writeMappedWord(rdram, stateAddress(ctx, kFontIndexBelowGp), 0);

    // The CLUT: 16 entries, a grey whose alpha ramps with the texel value.
    if (stubHostOf(runtime) != nullptr && clut != 0 && clut * 256u + 64u <= 0x400000u) {
        Packet p;
        transferSetup(p, uint64_t{clut & 0x3FFF} << 32 | uint64_t{1} << 48, 0x100000010);
        p.tag(0x0800000000008004, 0);
        uint32_t entries[16] = {};
        for (uint32_t k = 1; k < 16; ++k) {
            entries[k] = 0x808080u | (128 * k / 15) << 24;
        }
        p.bytes(reinterpret_cast<const uint8_t*>(entries), sizeof entries);
        sendPacket(rdram, *runtime, p);
    }
    setReturnU32(ctx, clut + 4);
}

void sceeFontLoadFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t file = argU32(ctx, 0);
    const uint32_t tbp = argU32(ctx, 3);
    uint32_t header[4];
    const uint8_t* headerBytes = GuestMemoryView(rdram, runtime).span(file, sizeof header);
    if (file == 0 || stubHostOf(runtime) == nullptr || headerBytes == nullptr) {
        setReturnU32(ctx, tbp);
        return;
    }
    std::memcpy(header, headerBytes, sizeof header);
    const int32_t width = static_cast<int32_t>(header[0]);
    const int32_t height = static_cast<int32_t>(header[1]);
    const uint32_t flags = header[2] & ~(1u << 30);
    const uint32_t imageBytes = header[3];
    const uint32_t glyphSource = file + 16 + imageBytes;

    const uint32_t slot = slotAddress(argU32(ctx, 1));
    writeMappedWord(rdram, slot + kSlotKerningOff, (header[2] >> 30) & 1);
    const uint32_t glyphs = residentCopy(rdram, *runtime, glyphSource, kGlyphBlockBytes);
    writeMappedWord(rdram, slot + kSlotGlyphs, glyphs);

    uint32_t kerningOff = 0;
    if (!readMappedWord(rdram, slot + kSlotKerningOff, kerningOff) || kerningOff == 0) {
        const uint32_t kerning = residentCopy(rdram, *runtime, glyphSource + 0x2010, kKerningBytes);
        if (glyphs != 0) {
            writeMappedWord(rdram, glyphs + kKerningWordInGlyphs, kerning);
        }
        if (kerning != 0) {
            KerningBlocks& blocks = kerningBlocks();
            std::lock_guard<std::mutex> lock(blocks.mutex);
            blocks.bySlot[slot] = kerning;
        }
    }

    const uint32_t tbw = static_cast<uint32_t>(width / 64);
    writeMappedWord(rdram, slot + kSlotBaseline, flags);
    writeMappedWord(rdram, slot + kSlotTbp, tbp);
    writeMappedWord(rdram, slot + kSlotTbw, tbw);
    writeMappedWord(rdram, slot + kSlotTw, log2Floor(header[0]));
    writeMappedWord(rdram, slot + kSlotTh, log2Floor(header[1]));
    writeMappedWord(rdram, slot + 4, 0);
    writeMappedWord(rdram, slot + kSlotSpace, argU32(ctx, 2));

    if (const uint32_t quadwords = imageBytes / 16) {
        uploadTexture(rdram, *runtime, file, width, height, tbp, tbw, quadwords);
    }
    setReturnU32(ctx, tbp + imageBytes / 128);
}

void sceeFontClose(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t slot = slotAddress(argU32(ctx, 0));
    uint32_t glyphs = 0;
    if (!readMappedWord(rdram, slot + kSlotGlyphs, glyphs) || glyphs == 0) {
        setReturnS32(ctx, -1);
        return;
    }
    if (stubHostOf(runtime) != nullptr) {
        KerningBlocks& blocks = kerningBlocks();
        std::unique_lock<std::mutex> lock(blocks.mutex);
        const auto kerning = blocks.bySlot.find(slot);
        if (kerning != blocks.bySlot.end()) {
            stubHostOf(runtime)->heap().release(kerning->second);
            blocks.bySlot.erase(kerning);
        }
        lock.unlock();
        stubHostOf(runtime)->heap().release(glyphs);
    }
    writeMappedWord(rdram, slot + kSlotGlyphs, 0);
    setReturnS32(ctx, 0);
}

void sceeFontSetColour(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeMappedWord(rdram, stateAddress(ctx, kColourBelowGp), argU32(ctx, 0));
}

void sceeFontSetFont(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeMappedWord(rdram, stateAddress(ctx, kFontIndexBelowGp), argU32(ctx, 0));
}

void sceeFontSetMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeMappedWord(rdram, stateAddress(ctx, kModeBelowGp), argU32(ctx, 0));
    setReturnS32(ctx, 0);
}

void sceeFontSetScale(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    writeMappedWord(rdram, stateAddress(ctx, kXScaleBelowGp), ctx->f[12]);
    writeMappedWord(rdram, stateAddress(ctx, kYScaleBelowGp), ctx->f[13]);
}

} // namespace ps2_stubs
