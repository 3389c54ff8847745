/*
 * Saves blocks of guest memory as numbered binary files and keeps dump trouble from flooding
 * stderr. The folder lookup and the file writer share one process-wide flag, so whichever fails
 * first prints its reason and later failures stay silent.
 */
#include "nxrRuntime/kernel/EeMemoryDump.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "nxrRuntime/common/EnvSwitch.h"
#include "nxrRuntime/common/PrivateDumpFolder.h"

namespace nxr {

namespace {

std::atomic<bool> dumpFailureReported{false};

void reportDumpFailure(const std::string& what) {
    if (!dumpFailureReported.exchange(true)) {
        std::fprintf(stderr, "[kernel] RAM dump disabled: %s\n", what.c_str());
    }
}

} // namespace

uint64_t ramDumpPeriod() {
    return envUnsigned("NXR_RAM_DUMP", 0);
}

std::optional<std::filesystem::path> memoryDumpFolder() {
    const PrivateDumpFolder& folder = privateDumpFolder();
    if (!folder.path) {
        reportDumpFailure(folder.problem);
    }
    return folder.path;
}

bool writeMemoryDump(const char* name, uint64_t n, const uint8_t* data, size_t size) {
    std::string problem;
    const std::string file =
        std::string(name) + "_" + std::to_string(static_cast<unsigned long long>(n)) + ".bin";
    const int fd = createDumpFile(file, problem);
    if (fd < 0) {
        reportDumpFailure(problem);
        return false;
    }
    size_t done = 0;
    while (done < size) {
        // write may accept only part of the range, so done moves by what it took. EINTR means
        // nothing was written and the same range is tried again; a result of 0 counts as failure,
        // which keeps the loop from spinning.
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            reportDumpFailure("write to " + file + " failed");
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(written);
    }
    ::close(fd);
    return true;
}

} // namespace nxr
