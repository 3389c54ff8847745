// Sequential sector reads of a 64 MiB disc file through the virtual ISO 9660 volume, and through
// the IOP disc library into IOP RAM, against plain positioned reads of the same file in the same
// pieces. The three run alternately, best of several rounds, so that the ratios come from one run
// on the same page cache.

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/iop/IopCdvdman.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/storage/CdDiscMap.h"
#include "nxrRuntime/storage/CdVirtualVolume.h"
#include "tests/storage/VolumeIopHost.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 64ull << 20;
constexpr uint32_t kSector = 2048;
// The largest request, 512 sectors, fills 0x40000 to 0x13FFFF, which fits in the IOP's 2 MiB of
// RAM.
constexpr uint32_t kIopBuffer = 0x40000;
constexpr int kRounds = 7;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Times one sequential walk over the file. The callback gets a sector offset from the start of the
// file and a count, and returns false to stop the walk. Being a template parameter, it is called
// directly, without the indirection of a std::function, which would weigh most on the one-sector
// reads.
template <typename Read>
double pass(uint32_t sectorsPerCall, Read&& read) {
    const uint32_t total = uint32_t(kFileBytes / kSector);
    const Clock::time_point start = Clock::now();
    for (uint32_t done = 0; done < total; done += sectorsPerCall) {
        if (!read(done, sectorsPerCall)) {
            std::fprintf(stderr, "read failed at sector %u\n", done);
            return -1;
        }
    }
    return secondsSince(start);
}

} // namespace

int main() {
    // The process id gives each run a folder of its own, so that the clean-up at the end removes
    // only this run's files.
    const fs::path folder =
        fs::temp_directory_path() / ("nxr-disc-volume-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder / "DATA");
    const fs::path file = folder / "DATA" / "BIG.BIN";
    {
        // The stream closes with this block, so the file has its full size before the volume looks
        // it up.
        std::vector<char> chunk(1 << 20);
        std::ofstream out(file, std::ios::binary);
        for (uint64_t i = 0; i < kFileBytes / chunk.size(); ++i) {
            std::fill(chunk.begin(), chunk.end(), static_cast<char>(i));
            out.write(chunk.data(), std::streamsize(chunk.size()));
        }
    }
    // The root must be in place before the volume is asked for the file, since DATA/BIG.BIN is
    // looked up beneath it.
    nxr::HostPathSet paths;
    paths.cdrom0Root = folder;
    nxr::setHostPathSet(paths);

    ps2_storage::CdVirtualVolume& volume = ps2_storage::cdVirtualVolume();
    const ps2_storage::VirtualDiscEntry* entry = volume.findPath("DATA/BIG.BIN");
    if (entry == nullptr) {
        std::fprintf(stderr, "cannot build the volume\n");
        return 1;
    }
    // Volume and device count sectors from the start of the disc, so both add this to the pass's
    // offset. pread counts from the start of the file and does not.
    const uint32_t firstLbn = entry->lbn;

    ps2_storage::test::VolumeIopHost host;
    nxr::iop::detail::IopEmulator iop(host);
    iop.memory().zeroBlock(kIopBuffer, 512 * kSector); // the module's own buffer
    nxr::iop::detail::IopCdvdman& device = iop.cdvdman();

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Holds the largest request, 512 sectors or 1 MiB; the volume and pread both write into it.
    std::vector<uint8_t> buffer(512 * kSector);
    std::printf("Sequential reads of a 64 MiB disc file, best of %d alternating rounds: the virtual volume\n"
                "and the IOP disc library (into IOP RAM) against pread of the same file\n",
                kRounds);
    // The 32768 sectors of the file take 32768, 2048 and 64 calls. Small pieces show the cost per
    // call, large ones the cost of the copying.
    for (uint32_t sectorsPerCall : {1u, 16u, 512u}) {
        double bestVolume = 1e9, bestDevice = 1e9, bestHost = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            bestVolume = std::min(bestVolume, pass(sectorsPerCall, [&](uint32_t done, uint32_t n) {
                                      return volume.readSectors(firstLbn + done, n, buffer.data());
                                  }));
            bestDevice = std::min(bestDevice, pass(sectorsPerCall, [&](uint32_t done, uint32_t n) {
                                      return device.readSectors(firstLbn + done, n, kIopBuffer);
                                  }));
            // pread takes its position as an argument and leaves the descriptor's own offset
            // alone, so each round starts at the beginning without a seek. The cast to off_t comes
            // before the multiplication, and an error or a short read fails the comparison.
            bestHost = std::min(bestHost, pass(sectorsPerCall, [&](uint32_t done, uint32_t n) {
                                    const size_t bytes = size_t(n) * kSector;
                                    return ::pread(fd, buffer.data(), bytes, off_t(done) * kSector) ==
                                           ssize_t(bytes);
                                }));
        }
        const double mib = double(kFileBytes) / (1 << 20);
        // The factors in brackets are times over pread's time, so 1.50x means half as long again
        // as the plain read.
        std::printf("%7u-byte reads: volume %8.1f MiB/s (%.2fx), IOP library %8.1f MiB/s (%.2fx), pread "
                    "%8.1f MiB/s\n",
                    sectorsPerCall * kSector, mib / bestVolume, bestVolume / bestHost, mib / bestDevice,
                    bestDevice / bestHost, mib / bestHost);
    }
    ::close(fd);
    std::error_code error;
    fs::remove_all(folder, error);
    return 0;
}
