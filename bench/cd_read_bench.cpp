// sceCdRead throughput on a 64 MiB disc file, in 2 KiB sectors and in 1 MiB reads, against plain
// stdio reads of the same file in the same pieces. The two run alternately, best of several rounds,
// so that the ratios come from one run on the same page cache.

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/StorageStubs.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 64ull << 20;
// Every read lands at this same guest address, so the largest request overwrites the 1 MiB from
// 0x400000 up to 0x4FFFFF.
constexpr uint32_t kBuffer = 0x00400000;
constexpr int kRounds = 7;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Walks the whole file once from firstLbn. sectorsPerCall has to divide the file's sector count,
// or the last call would ask for sectors past its end.
double cdReadPass(nxr::PS2Runtime& rt, uint32_t firstLbn, uint32_t sectorsPerCall) {
    nxr::R5900Context ctx;
    const uint32_t totalSectors = static_cast<uint32_t>(kFileBytes / ps2_storage::kCdSectorBytes);
    const Clock::time_point start = Clock::now();
    for (uint32_t done = 0; done < totalSectors; done += sectorsPerCall) {
        // The arguments go in as guest code passes them: sector, count and destination in a0 to
        // a2. They are set again before each call, and the result is read back from v0, where 1
        // counts as success.
        ctx.setGpr32(nxr::kRegA0, firstLbn + done);
        ctx.setGpr32(nxr::kRegA1, sectorsPerCall);
        ctx.setGpr32(nxr::kRegA2, kBuffer);
        ps2_stubs::sceCdRead(rt.memory.rdram, &ctx, &rt);
        if (ctx.r[nxr::kRegV0].u32[0] != 1) {
            std::fprintf(stderr, "sceCdRead failed at sector %u\n", done);
            return -1;
        }
    }
    return secondsSince(start);
}

double hostReadPass(const fs::path& file, uint32_t bytesPerCall, std::vector<uint8_t>& buffer) {
    // The clock starts before the open and stops after the close, so both are part of the host's
    // time.
    const Clock::time_point start = Clock::now();
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (f == nullptr) {
        return -1;
    }
    // A short read ends the loop. The file is a whole number of pieces long, so the last fread
    // returns 0 and no data goes uncounted. The buffer must hold at least bytesPerCall bytes.
    while (std::fread(buffer.data(), 1, bytesPerCall, f) == bytesPerCall) {
    }
    std::fclose(f);
    return secondsSince(start);
}

} // namespace

int main() {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() / ("nxr-cd-read-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "DATA");
    const fs::path file = folder / "DATA" / "BIG.BIN";
    {
        // The inner block closes the stream, which flushes the file before anything maps or reads
        // it. Each MiB is filled with its own index, 0 to 63.
        std::vector<char> chunk(1 << 20);
        std::ofstream out(file, std::ios::binary);
        for (uint64_t i = 0; i < kFileBytes / chunk.size(); ++i) {
            std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    // The search below looks under cdrom0:, so the root has to point at the folder first.
    nxr::HostPathSet paths;
    paths.elfDirectory = folder;
    paths.host0Root = folder;
    paths.cdrom0Root = folder;
    nxr::setHostPathSet(paths);

    nxr::PS2Runtime rt;
    rt.memory.initialize(nxr::kRdramSize);
    ps2_storage::CdMappedFile mapped;
    if (!ps2_storage::cdSearchMappedFile("cdrom0:\\DATA\\BIG.BIN;1", mapped)) {
        std::fprintf(stderr, "cannot map the benchmark file\n");
        return 1;
    }
    // The first reads print their log lines; the rounds below measure the quiet path.
    cdReadPass(rt, mapped.firstLbn, 512);

    std::vector<uint8_t> buffer(1 << 20);
    std::printf("sceCdRead of a 64 MiB file against plain fread of it, best of %d alternating rounds\n",
                kRounds);
    for (uint32_t sectorsPerCall : {1u, 512u}) {
        const uint32_t bytesPerCall = sectorsPerCall * ps2_storage::kCdSectorBytes;
        // Start values in seconds, far above a real pass, so the first round replaces them.
        double bestCd = 1e9, bestHost = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            bestCd = std::min(bestCd, cdReadPass(rt, mapped.firstLbn, sectorsPerCall));
            bestHost = std::min(bestHost, hostReadPass(file, bytesPerCall, buffer));
        }
        const double mib = static_cast<double>(kFileBytes) / (1 << 20);
        // The ratio divides times, not rates: 0.04 s against 0.02 s prints 1600 and 3200 MiB/s and
        // 2.00x, so above 1 means sceCdRead is slower.
        std::printf("%7u-byte reads: sceCdRead %8.1f MiB/s, fread %8.1f MiB/s, ratio %.2fx\n", bytesPerCall,
                    mib / bestCd, mib / bestHost, bestCd / bestHost);
    }
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
