// Speed of the CPU backend's image transfers: for each storage format, an upload (host to local
// memory, the packed bytes handed over in one piece as the GS front end passes an IMAGE block) and
// a download (local memory to host, built and read out) of about 1 MiB of packed pixels, 512 pixels
// a row, against memcpy of the same bytes; a frame clear against memset, and a frame copied to
// another buffer against memcpy. The bodies of one line
// take turns, best of 51 rounds each.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/gs/GSCpuBackend.h"

namespace {

using namespace nxr;

GSTransferRegs transfer(uint32_t xdir, uint32_t psm, uint32_t width, uint32_t height) {
    GSTransferRegs t;
    t.sbp = t.dbp = 0;
    t.sbw = t.dbw = static_cast<uint8_t>(width / 64);
    t.spsm = t.dpsm = static_cast<uint8_t>(psm);
    t.rrw = static_cast<uint16_t>(width);
    t.rrh = static_cast<uint16_t>(height);
    t.xdir = xdir;
    return t;
}

} // namespace

int main() {
    struct Format {
        const char* name;
        uint32_t psm;
    };
    const Format formats[] = {
        {"PSMCT32", kPsmCT32}, {"PSMCT24", kPsmCT24}, {"PSMCT16", kPsmCT16}, {"PSMCT16S", kPsmCT16S},
        {"PSMT8", kPsmT8},     {"PSMT4", kPsmT4},     {"PSMT8H", kPsmT8H},   {"PSMT4HL", kPsmT4HL},
        {"PSMT4HH", kPsmT4HH}, {"PSMZ32", kPsmZ32},   {"PSMZ24", kPsmZ24},   {"PSMZ16", kPsmZ16},
        {"PSMZ16S", kPsmZ16S},
    };
    std::vector<uint8_t> vram(kGsMemoryBytes);
    GSCpuBackend backend;
    backend.attachVram(vram.data(), kGsMemoryBytes);
    uint64_t checksum = 0;
    std::printf("%-9s %9s %12s %12s %12s %14s %14s\n", "format", "bytes", "upload MB/s", "download MB/s",
                "memcpy MB/s", "upload/memcpy", "download/memcpy");
    for (const Format& f : formats) {
        const uint32_t bits = trxBitsPerPixel(f.psm), width = 512;
        const uint32_t height = (8u << 20) / (bits * width);
        const uint32_t bytes = width * height * bits / 8;
        std::vector<uint8_t> source(bytes), out(bytes), copy(bytes);
        for (uint32_t i = 0; i < bytes; ++i) {
            source[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        }
        const std::vector<double> best = bench::bestNanoseconds({
            [&] {
                backend.beginTransfer(transfer(0, f.psm, width, height));
                backend.writeTransferData(source.data(), bytes);
            },
            [&] {
                backend.beginTransfer(transfer(1, f.psm, width, height));
                checksum += backend.readDownload(out.data(), bytes);
            },
            [&] { std::memcpy(copy.data(), source.data(), bytes); },
        });
        checksum += out == source;
        const double mb = bytes / 1e6;
        std::printf("%-9s %9u %12.0f %12.0f %12.0f %14.2f %14.2f\n", f.name, bytes, mb / (best[0] * 1e-9),
                    mb / (best[1] * 1e-9), mb / (best[2] * 1e-9), best[0] / best[2], best[1] / best[2]);
    }
    // A frame clear of 640 x 448 pixels against memset of the same bytes.
    std::printf("\n%-9s %9s %12s %12s %14s\n", "clear", "bytes", "clear MB/s", "memset MB/s", "clear/memset");
    for (const Format& f :
         {Format{"PSMCT32", kPsmCT32}, Format{"PSMCT24", kPsmCT24}, Format{"PSMCT16", kPsmCT16}}) {
        GSContextRegs frame;
        frame.psm = static_cast<uint8_t>(f.psm);
        const uint32_t bytes = 640 * 448 * trxBitsPerPixel(f.psm) / 8;
        std::vector<uint8_t> copy(bytes);
        const std::vector<double> best = bench::bestNanoseconds({
            [&] { checksum += backend.clearRect(frame, 0x80402010); },
            [&] { std::memset(copy.data(), static_cast<int>(checksum), bytes); },
        });
        const double mb = bytes / 1e6;
        std::printf("%-9s %9u %12.0f %12.0f %14.2f\n", f.name, bytes, mb / (best[0] * 1e-9),
                    mb / (best[1] * 1e-9), best[0] / best[1]);
    }
    // A frame copied to another buffer (local to local) against memcpy of the same bytes.
    std::printf("\n%-9s %9s %12s %12s %14s\n", "copy", "bytes", "copy MB/s", "memcpy MB/s", "copy/memcpy");
    for (const Format& f :
         {Format{"PSMCT32", kPsmCT32}, Format{"PSMCT16", kPsmCT16}, Format{"PSMT8", kPsmT8}}) {
        GSTransferRegs copyFrame = transfer(2, f.psm, 640, 448);
        copyFrame.sbw = copyFrame.dbw = 10;
        copyFrame.dbp = 0x2000;
        const uint32_t bytes = 640 * 448 * trxBitsPerPixel(f.psm) / 8;
        std::vector<uint8_t> copy(bytes);
        const std::vector<double> best = bench::bestNanoseconds({
            [&] { backend.beginTransfer(copyFrame); },
            [&] { std::memcpy(copy.data(), vram.data(), bytes); },
        });
        const double mb = bytes / 1e6;
        std::printf("%-9s %9u %12.0f %12.0f %14.2f\n", f.name, bytes, mb / (best[0] * 1e-9),
                    mb / (best[1] * 1e-9), best[0] / best[1]);
    }
    return checksum == 0 ? 1 : 0;
}
