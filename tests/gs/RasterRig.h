/*
 * Small helpers pack field values into 64-bit GS register words, and a rig sends lists of such
 * words to its GSState as GIF packets. Results are read back straight from the rig's byte vector
 * rather than through the GSState, so a test sees what landed in local memory. The packers shift
 * and OR without masking, so an argument wider than its field spills into the next one. Register
 * state set by one write stays in force for later draws on the same rig.
 */
#pragma once

// A GSState on its own local memory with the software backend, fed with A+D packets, and the
// register values the drawing tests write.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/gs/GsLocalMemory.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/support/GifPacketBuilder.h"

namespace nxr::test {

using RegisterWrites = std::vector<std::pair<uint8_t, uint64_t>>;

inline uint64_t primReg(uint32_t type, bool iip = false, bool tme = false, bool fge = false, bool abe = false,
                        bool fst = false) {
    return type | uint64_t{iip} << 3 | uint64_t{tme} << 4 | uint64_t{fge} << 5 | uint64_t{abe} << 6 |
           uint64_t{fst} << 8;
}
inline uint64_t rgbaq(uint32_t r, uint32_t g, uint32_t b, uint32_t a, float q = 1.0f) {
    uint32_t qbits;
    std::memcpy(&qbits, &q, 4);
    return r | g << 8 | b << 16 | uint64_t{a} << 24 | uint64_t{qbits} << 32;
}
inline uint64_t stReg(float s, float t) {
    uint32_t sb, tb;
    std::memcpy(&sb, &s, 4);
    std::memcpy(&tb, &t, 4);
    return sb | uint64_t{tb} << 32;
}
inline uint64_t uvReg(uint32_t u16, uint32_t v16) {
    return u16 | uint64_t{v16} << 16;
}
inline uint64_t frameReg(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t fbmsk = 0) {
    return fbp | uint64_t{fbw} << 16 | uint64_t{psm} << 24 | uint64_t{fbmsk} << 32;
}
// Only the low bits of the depth format go in: the register decode puts 0x30 on top, so 0 selects
// PSMZ32 and 1 gives 0x31.
inline uint64_t zbufReg(uint32_t zbp, uint32_t psmLow, bool zmsk = false) {
    return zbp | uint64_t{psmLow} << 24 | uint64_t{zmsk} << 32;
}
inline uint64_t scissorReg(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
    return x0 | uint64_t{x1} << 16 | uint64_t{y0} << 32 | uint64_t{y1} << 48;
}
// With the defaults the depth test is on with a function that passes whatever is stored, and the
// alpha and destination alpha tests are off: value() gives 0x30002.
struct TestReg {
    uint32_t ate = 0, atst = 1, aref = 0, afail = 0, date = 0, datm = 0, zte = 1, ztst = 1;
    uint64_t value() const {
        return ate | atst << 1 | aref << 4 | afail << 12 | date << 14 | datm << 15 | zte << 16 |
               uint64_t{ztst} << 17;
    }
};
inline uint64_t alphaReg(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t fix = 0) {
    return a | b << 2 | c << 4 | d << 6 | uint64_t{fix} << 32;
}
struct Tex0Reg {
    uint32_t tbp = 0, tbw = 1, psm = kPsmCT32, tw = 4, th = 4, tcc = 1, tfx = 1, cbp = 0, cpsm = 0, csm = 0,
             csa = 0, cld = 0;
    uint64_t value() const {
        return tbp | uint64_t{tbw} << 14 | uint64_t{psm} << 20 | uint64_t{tw} << 26 | uint64_t{th} << 30 |
               uint64_t{tcc} << 34 | uint64_t{tfx} << 35 | uint64_t{cbp} << 37 | uint64_t{cpsm} << 51 |
               uint64_t{csm} << 55 | uint64_t{csa} << 56 | uint64_t{cld} << 61;
    }
};

// Frame at page 0, 640 wide (FBW 10), PSMCT32; depth at page 300 in PSMZ32.
inline constexpr uint32_t kTestZbp = 300;

struct RasterRig {
    // The GSState gets a pointer into this buffer, so the vector must not be resized. It is
    // declared before gs and therefore destroyed after it. Tests rely on the zero fill to
    // recognise undrawn pixels.
    std::vector<uint8_t> vram = std::vector<uint8_t>(kVramSize, 0);
    GsPrivilegedRegisters privileged;
    GSState gs;

    RasterRig() {
        gs.attachMemory(vram.data(), kVramSize, &privileged);
        write({{kGsFrame1, frameReg(0, 10, kPsmCT32)},
               {kGsZbuf1, zbufReg(kTestZbp, 0)},
               {kGsTest1, TestReg{}.value()},
               {kGsScissor1, scissorReg(0, 639, 0, 447)},
               {kGsColClamp, 1}});
    }
    void write(const RegisterWrites& writes) {
        GifPacketBuilder packet;
        packet.packed(static_cast<uint32_t>(writes.size()), {kGifPackedAd}, {.eop = true});
        for (const auto& [reg, value] : writes) {
            packet.ad(reg, value);
        }
        gs.processGifPacket(packet.bytes().data(), static_cast<uint32_t>(packet.size()));
    }
    // Vertex kicks of one colour each, PRIM first.
    struct Vertex {
        uint32_t x, y, z;
        uint32_t rgba = 0x80FFFFFF;
    };
    void draw(uint64_t prim, const std::vector<Vertex>& vertices) {
        RegisterWrites writes{{kGsPrim, prim}};
        for (const Vertex& v : vertices) {
            // The colour goes ahead of its position because the XYZ2 write kicks the vertex with
            // the colour current at that moment.
            writes.push_back(
                {kGsRgbaq, rgbaq(v.rgba & 0xFF, (v.rgba >> 8) & 0xFF, (v.rgba >> 16) & 0xFF, v.rgba >> 24)});
            writes.push_back({kGsXyz2, xyz(v.x, v.y, v.z)});
        }
        write(writes);
    }
    // A host-to-local upload of packed pixels.
    void upload(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                std::vector<uint8_t> bytes) {
        // TRXDIR comes last because writing it starts the transfer with the buffer, position and
        // size set before it.
        write({{kGsBitBltBuf, uint64_t{bp} << 32 | uint64_t{bw} << 48 | uint64_t{psm} << 56},
               {kGsTrxPos, uint64_t{x} << 32 | uint64_t{y} << 48},
               {kGsTrxReg, w | uint64_t{h} << 32},
               {kGsTrxDir, 0}});
        // Image data is counted in 16-byte quadwords, so the tail is padded with zeros: 20 bytes
        // become 32. The vector is a copy, so the caller's data keeps its size.
        bytes.resize((bytes.size() + 15) / 16 * 16);
        GifPacketBuilder packet;
        packet.image(static_cast<uint32_t>(bytes.size() / 16), {.eop = true}).raw(bytes);
        gs.processGifPacket(packet.bytes().data(), static_cast<uint32_t>(packet.size()));
    }
    uint32_t frame(uint32_t x, uint32_t y, uint32_t psm = kPsmCT32) const {
        return readPixelPaged(nullptr, vram.data(), psm, 0, 10, x, y);
    }
    uint32_t depth(uint32_t x, uint32_t y, uint32_t psm = kPsmZ32) const {
        // The reader takes a block address while ZBUF holds a page, hence the multiplication: page
        // 300 starts at block 9600.
        return readPixelPaged(nullptr, vram.data(), psm, kTestZbp * kGsBlocksPerPage, 10, x, y);
    }
    void setFrame(uint32_t x, uint32_t y, uint32_t value, uint32_t psm = kPsmCT32) {
        // gsWritePixel needs the format as a template argument, so the run-time psm is first
        // turned into a type carrying it as a constant. The write goes round the GSState, so masks
        // and tests do not apply.
        gsWithFormat(
            psm, [&](auto f) { gsWritePixel<decltype(f)::value>(vram.data(), 0, 10, x, y, value); }, [] {});
    }
};

} // namespace nxr::test
