// Snapshots of VU1 data memory and registers for one chosen microprogram, taken at MSCNT
// continuations late in a session: NXR_VU1_DUMP_IMAGE names a file whose first bytes a program
// must begin with. The files go to the private dump folder.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/PrivateDumpFolder.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/vu/VuCore.h"

namespace nxr {

namespace {

// Writes raw binary snapshots once a run has passed a set number of vblanks and the loaded
// microprogram matches a reference image. captureVu1Dump fetches the image from loadVu1DumpImage,
// which reads it once and keeps it, then checks the conditions and sends the state through
// writeAll. Two atomics are shared by all cores: one numbers the files and caps them at 40, the
// other limits error output to a single message.
constexpr size_t kDumpImageBytes = 1056;
constexpr uint32_t kMaxDumps = 40;
constexpr uint64_t kFirstDumpVblank = 9001;

std::atomic<uint32_t> dumpCount{0};
std::atomic<bool> dumpFailureReported{false};

bool writeAll(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // write may accept fewer bytes than asked, so the loop goes on from where it stopped. An error
    // or a zero return ends it, with part of the data possibly already in the file.
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n <= 0) {
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

const std::vector<uint8_t>& loadVu1DumpImage() {
    // An unset variable or a file that cannot be opened gives an empty image, which turns dumping
    // off for the rest of the run.
    static const std::vector<uint8_t> image = [] {
        std::vector<uint8_t> bytes;
        const auto path = envString("NXR_VU1_DUMP_IMAGE");
        if (!path) {
            return bytes;
        }
        std::ifstream file(*path, std::ios::binary);
        if (!file) {
            return bytes;
        }
        bytes.resize(kDumpImageBytes);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A file shorter than 1056 bytes leaves a shorter image, and the comparison then covers
        // just those bytes.
        bytes.resize(static_cast<size_t>(file.gcount()));
        return bytes;
    }();
    return image;
}

void VuCore::captureVu1Dump(const uint8_t* micro, uint32_t microSize, const uint8_t* data, uint32_t size,
                            const PS2Memory* mem, uint32_t top, uint32_t itop) {
    const std::vector<uint8_t>& image = loadVu1DumpImage();
    // The size test must precede memcmp, which reads image.size() bytes from micro, and the null
    // test must precede the vblank read.
    if (image.empty() || dumpCount.load(std::memory_order_relaxed) >= kMaxDumps || microSize < image.size() ||
        mem == nullptr || mem->gsRegisters.vblankCount < kFirstDumpVblank ||
        std::memcmp(micro, image.data(), image.size()) != 0) {
        return;
    }
    // The number is used up even if the file cannot be created, so gaps in the numbering are
    // possible.
    const uint32_t number = dumpCount.fetch_add(1, std::memory_order_relaxed);
    std::string problem;
    const int fd = createDumpFile("vu1dump_" + std::to_string(number) + ".bin", problem);
    if (fd < 0) {
        if (!dumpFailureReported.exchange(true)) {
            std::fprintf(stderr, "[vu1] dump skipped: %s\n", problem.c_str());
        }
        return;
    }
    const uint32_t pc = regs.pc;
    // Fields follow one another without headers: data memory, VI registers, top, itop, pc, VF
    // registers. Null data is left out, which moves the rest to the front, and the first failed
    // write skips those after it.
    const bool written = (data == nullptr || writeAll(fd, data, size)) &&
                         writeAll(fd, regs.vi, sizeof regs.vi) && writeAll(fd, &top, 4) &&
                         writeAll(fd, &itop, 4) && writeAll(fd, &pc, 4) &&
                         writeAll(fd, regs.vf, sizeof regs.vf);
    ::close(fd);
    if (!written && !dumpFailureReported.exchange(true)) {
        std::fprintf(stderr, "[vu1] dump %u incomplete\n", number);
    }
}

} // namespace nxr
