// Speed of the GS front end on GIF packets: a triangle strip as PACKED RGBAQ/ST/XYZ2 items and as
// REGLIST words, and a run of A+D state writes, each of about 48 KiB, into a backend that only
// looks at what it is given, against memcpy of the same bytes. The bodies of one line take turns,
// best of 51 rounds each.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/gs/GSState.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace {

using namespace nxr;

// Takes each primitive's first vertex into a sum, so that nothing is optimised away.
class SummingBackend final : public GSRasterBackend {
public:
    double sum = 0;
    uint64_t primitives = 0;
    void attachVram(uint8_t*, uint32_t) override {}
    void reset() override {}
    void drawPrimitive(const GSPrimitive& prim) override {
        // Reads the first and third vertices, so it relies on getting triangles, which is what
        // both strips ask for.
        sum += prim.vertices[0].x + prim.vertices[2].z;
        ++primitives;
    }
    void loadClut(const GSTex0&, const GSTexClut&) override {}
    void beginTransfer(const GSTransferRegs&) override {}
    void writeTransferData(const uint8_t*, uint32_t) override {}
    void flush() override {}
    void invalidateCaches() override {}
    void sync(uint8_t) override {}
    GSFrame present(const GSDisplaySnapshot&) override { return {}; }
    bool clearRect(const GSContextRegs&, uint32_t) override { return false; }
    uint32_t readDownload(uint8_t*, uint32_t) override { return 0; }
    uint32_t readPixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
    void writePixel(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void copyVram(std::vector<uint8_t>& out) override { out.clear(); }
    GSTransferStatus transferStatus() override { return {}; }
};

// Grows the vector first and writes at an offset, since resize may move the storage. The bytes go
// out in host order, which matches the GS layout on a little-endian host.
void put64(std::vector<uint8_t>& bytes, uint64_t value) {
    const size_t at = bytes.size();
    bytes.resize(at + 8);
    std::memcpy(bytes.data() + at, &value, 8);
}

// Packs the low word of a GIF tag: NLOOP from bit 0, PRE at 46, PRIM from 47, FLG from 58 (0
// PACKED, 1 REGLIST) and NREG from 60. Fields are widened before shifting but not masked, so an
// oversized value would spill into its neighbour.
uint64_t tag(uint32_t nloop, uint32_t flg, uint32_t nreg, bool pre, uint32_t prim) {
    return nloop | (pre ? uint64_t{1} << 46 : 0) | uint64_t{prim} << 47 | uint64_t{flg} << 58 |
           uint64_t{nreg} << 60;
}

// X and Y are 12.4 fixed point, hence the factor 16, and Z is the index. For i = 601, x is 1 * 16
// = 16, y is 4207 % 440 = 247, stored as 3952, and z is 601.
uint64_t xyz(uint32_t i) {
    return uint64_t{((i % 600) * 16) & 0xFFFF} | uint64_t{((i * 7 % 440) * 16) & 0xFFFF} << 16 |
           uint64_t{i} << 32;
}

constexpr uint32_t kVertices = 1024;

std::vector<uint8_t> packedStrip() {
    std::vector<uint8_t> p;
    put64(p, tag(kVertices, 0, 3, true, 4 | 0x8 | 0x10));
    put64(p, 0x1 | 0x2 << 4 | 0x5 << 8); // RGBAQ, ST, XYZ2
    for (uint32_t i = 0; i < kVertices; ++i) {
        // PACKED spreads each register over 16 bytes, with R, G, B and A each at the bottom of its
        // own 32-bit lane.
        put64(p, uint64_t{i & 0xFF} | uint64_t{(i * 3) & 0xFF} << 32);
        put64(p, uint64_t{(i * 5) & 0xFF} | uint64_t{0x80} << 32);
        // S = 0.25 in the low half and T = 0.5 in the high half; the next word carries Q = 1.0.
        put64(p, 0x3F000000'3E800000ull);
        put64(p, 0x3F800000);
        // Moves Y from bit 16 up to bit 32, where PACKED XYZ2 expects it.
        put64(p, (xyz(i) & 0xFFFF) | (xyz(i) >> 16 & 0xFFFF) << 32);
        put64(p, xyz(i) >> 32);
    }
    return p;
}

std::vector<uint8_t> reglistStrip() {
    std::vector<uint8_t> p;
    put64(p, tag(kVertices, 1, 3, true, 4 | 0x8 | 0x10));
    put64(p, 0x1 | 0x2 << 4 | 0x5 << 8);
    for (uint32_t i = 0; i < kVertices; ++i) {
        // Q = 1.0 sits above the colour. For i = 5 the low bits are 0x050A0F, so R = 15, G = 10, B
        // = 5. A vertex takes 24 bytes here against 48 in PACKED.
        put64(p, 0x3F800000'00000000ull | (i * 0x010203u & 0xFFFFFF));
        put64(p, 0x3F000000'3E800000ull);
        put64(p, xyz(i));
    }
    put64(p, 0); // padding of the odd word count
    return p;
}

std::vector<uint8_t> stateWrites() {
    const uint8_t regs[] = {kGsFrame1, kGsZbuf1,  kGsTest1,    kGsAlpha1,
                            kGsTex1_1, kGsClamp1, kGsScissor1, kGsXyOffset1};
    std::vector<uint8_t> p;
    put64(p, tag(3 * kVertices, 0, 1, false, 0));
    put64(p, 0xE);
    for (uint32_t i = 0; i < 3 * kVertices; ++i) {
        // The product is taken before the shift, so successive writes to one register carry
        // different values.
        put64(p, uint64_t{i} * 0x9E3779B97F4A7C15ull >> 8);
        put64(p, regs[i % 8]);
    }
    return p;
}

} // namespace

int main() {
    std::vector<uint8_t> vram(kVramSize);
    GsPrivilegedRegisters privileged;
    GSState gs;
    gs.attachMemory(vram.data(), kVramSize, &privileged);
    std::unique_ptr<GSRasterBackend> next = std::make_unique<SummingBackend>();
    // Taken before setBackend, which gets next by reference and may empty it; the totals are read
    // through this pointer at the end.
    SummingBackend* backend = static_cast<SummingBackend*>(next.get());
    gs.setBackend(next);

    struct Workload {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t items;
    };
    // All three share one GSState. The state writes run last, so the scrambled registers they
    // leave behind do not affect the strips.
    const Workload workloads[] = {
        {"PACKED strip", packedStrip(), kVertices},
        {"REGLIST strip", reglistStrip(), kVertices},
        {"A+D writes", stateWrites(), 3 * kVertices},
    };
    std::printf("%-14s %7s %7s %12s %12s %10s\n", "packet", "bytes", "items", "ns/item", "memcpy ns",
                "ratio");
    for (const Workload& w : workloads) {
        std::vector<uint8_t> copy(w.bytes.size());
        const auto size = static_cast<uint32_t>(w.bytes.size());
        const std::vector<double> best = bench::bestNanoseconds({
            [&] { gs.processGifPacket(w.bytes.data(), size); },
            [&] {
                std::memcpy(copy.data(), w.bytes.data(), size);
                // Makes the compiler assume the copied bytes are read, so the memcpy cannot be
                // dropped.
                asm volatile("" : : "r"(copy.data()) : "memory");
            },
        });
        std::printf("%-14s %7u %7u %12.2f %12.0f %9.1fx\n", w.name, size, w.items, best[0] / w.items, best[1],
                    best[0] / best[1]);
    }
    // Totals cover every round of both strips, not a single pass.
    std::printf("(%llu primitives, sum %.0f)\n", static_cast<unsigned long long>(backend->primitives),
                backend->sum);
    return 0;
}
