/*
 * Reports VIF1 UNPACKs on stderr under three environment switches, each read on the first call to
 * logVif1Unpack. That function hands the shape worked out for the UNPACK to a tally of kinds and
 * to a traffic log, then may compare two quadwords of VU1 data memory. The comparison looks at
 * memory as the UNPACK left it, so the call has to follow the write. Counters and print limits are
 * function statics that last for the whole process and have no lock.
 */
#include "nxrRuntime/vu/VifUnpackLog.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VifUnpack.h"

namespace nxr {

namespace {

// A quadword index, so byte 0x3F40. The messages spell 0x3f4 out as text and the matrix test below
// assumes a packet at 0x3F0, so a change here must be carried there too.
constexpr uint32_t kWatchedQword = 0x3F4;

// Copies 16 bytes rather than casting, since stream data need not be aligned for floats.
void loadFloats(const uint8_t* p, float out[4]) {
    std::memcpy(out, p, 16);
}

void countKind(const PS2Memory& memory, const VifUnpackShape& s) {
    using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool, uint32_t, bool>;
    static std::map<Key, unsigned long long> kinds;
    static unsigned long long total = 0;
    const uint32_t mode = memory.vif1Registers.mode & 3;
    ++kinds[Key{s.cl, s.wl, s.vn, s.vl, s.masked, mode, s.unsignedValues}];
    // Counts are cumulative and never reset: the table is printed at 500,000, again at 1,000,000,
    // and so on.
    if (++total % 500000 != 0) {
        return;
    }
    std::fprintf(stderr, "[unpack stats] %llu unpacks:", total);
    for (const auto& [key, count] : kinds) {
        const auto [cl, wl, vn, vl, m, md, usn] = key;
        std::fprintf(stderr, " cl%u wl%u V%u-%u mask%u mode%u usn%u=%llu", cl, wl, vn + 1, 32u >> vl,
                     m ? 1u : 0u, md, usn ? 1u : 0u, count);
    }
    std::fprintf(stderr, "\n");
}

// NXR_VIF_LOG: the split UNPACKs and the ones that land on the watched quadword.
void logTraffic(const VifUnpackShape& s, const uint8_t* source, bool whole, uint32_t dataPos,
                uint32_t bytes) {
    static unsigned long long unpacks = 0, splits = 0;
    ++unpacks;
    if (!whole) {
        ++splits;
        // Only the first 50 are printed, but splits keeps counting for the totals in the later
        // message.
        if (splits <= 50) {
            std::fprintf(
                stderr,
                "[vif1] UNPACK split over the transfer: vu=0x%x num=%u vn=%u vl=%u bytes=%u at %u of %u "
                "(cycle cl=%u wl=%u)\n",
                s.address, s.num, s.vn, s.vl, s.dataBytes, dataPos, bytes, s.cl, s.wl);
        }
    }
    if (!(s.address <= kWatchedQword && kWatchedQword < s.address + s.num)) {
        return;
    }
    // Five elements are required because the code below reads bytes 64 to 79 of the source, and a
    // filling write cycle can read fewer elements than it writes.
    if (whole && s.vn == 3 && s.vl == 0 && s.num == 16 && s.address == 0x3F0 && s.elements >= 5) {
        static unsigned matrixCount = 0, printed = 0;
        static uint8_t previousFifth[16] = {};
        ++matrixCount;
        const uint8_t* fifth = source + 4 * 16;
        const bool differs = std::memcmp(fifth, previousFifth, 16) != 0;
        // Updated for unprinted packets too, so the comparison is with the packet just before this
        // one.
        std::memcpy(previousFifth, fifth, 16);
        if (differs && matrixCount > 9000 && printed < 60) {
            ++printed;
            float row1[4], row0[4];
            loadFloats(source + 16, row1);
            loadFloats(fifth, row0);
            std::fprintf(
                stderr,
                "[vif1] matrix packet #%u from EE: clip row1 %g %g %g %g | screen row0 %g %g %g %g%s\n",
                matrixCount, row1[0], row1[1], row1[2], row1[3], row0[0], row0[1], row0[2], row0[3],
                std::memcmp(source + 16, fifth, 16) == 0 ? "  SAME" : "");
        }
    }
    static std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, unsigned> perKind;
    static unsigned lines = 0;
    unsigned& seen = perKind[{s.vn, s.vl, s.num, s.address}];
    // Three lines for each combination of format, size and address, 200 in all, so a frequent
    // upload cannot crowd out rare ones.
    if (seen++ < 3 && lines < 200) {
        ++lines;
        uint8_t element[16] = {};
        // The difference is the element's index: from address 0x3F0 it is 4, which for 16-byte
        // elements is byte 64. If the data is split or that element was not read, zeros are
        // printed.
        if (whole && kWatchedQword - s.address < s.elements) {
            std::memcpy(element, source + size_t{s.elementBytes} * (kWatchedQword - s.address),
                        s.elementBytes < 16 ? s.elementBytes : 16);
        }
        float v[4];
        loadFloats(element, v);
        std::fprintf(stderr,
                     "[vif1] UNPACK over 0x3f4: vu=0x%x num=%u vn=%u vl=%u cl=%u wl=%u mask=%d split=%d "
                     "src[0x3f4]=%g %g %g %g (unpacks %llu, split %llu)\n",
                     s.address, s.num, s.vn, s.vl, s.cl, s.wl, s.masked ? 1 : 0, whole ? 0 : 1, v[0], v[1],
                     v[2], v[3], unpacks, splits);
    }
}

} // namespace

void logVif1Unpack(const PS2Memory& memory, const VifUnpackShape& shape, const uint8_t* source, bool whole,
                   uint32_t dataPos, uint32_t bytes) {
    static const bool stats = envFlag("NXR_VIF_UNPACK_STATS");
    static const bool traffic = envFlag("NXR_VIF_LOG");
    static const bool check34 = envFlag("NXR_VU1_CHECK34");
    if (stats) {
        countKind(memory, shape);
    }
    if (traffic) {
        logTraffic(shape, source, whole, dataPos, bytes);
    }
    if (check34 && memory.vu1DataMemory) {
        static unsigned printed = 0;
        const uint8_t* data = memory.vu1DataMemory;
        static constexpr uint8_t zero[16] = {};
        // The limit is tested first, so the comparisons stop after 30 reports. A zero quadword is
        // excluded because cleared memory would match trivially.
        if (printed < 30 && std::memcmp(data + kWatchedQword * 16, data + 0x3F1 * 16, 16) == 0 &&
            std::memcmp(data + 0x3F1 * 16, zero, 16) != 0) {
            ++printed;
            std::fprintf(
                stderr,
                "[vu1check] after UNPACK vu=0x%x num=%u vn=%u vl=%u cl=%u wl=%u mask=%d mode=%u: qw 0x3f4 "
                "equals 0x3f1\n",
                shape.address, shape.num, shape.vn, shape.vl, shape.cl, shape.wl, shape.masked ? 1 : 0,
                memory.vif1Registers.mode & 3);
        }
    }
}

} // namespace nxr
