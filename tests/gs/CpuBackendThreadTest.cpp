// The CPU backend between the thread that feeds it transfers and the thread that captures the
// display: each operation holds the backend's lock for its whole length, so a copy of the memory
// never sees half an upload. Runs under ThreadSanitizer too (label "threads").

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "nxrRuntime/gs/GSCpuBackend.h"

namespace nxr::test {
namespace {

TEST(CpuBackendThreads, ACopyTakenDuringUploadsSeesWholeUploads) {
    std::vector<uint8_t> vram(kGsMemoryBytes);
    // Two backends made at once share the swizzle tables built once.
    std::unique_ptr<GSCpuBackend> backend, other;
    std::thread makeOther([&] { other = std::make_unique<GSCpuBackend>(); });
    backend = std::make_unique<GSCpuBackend>();
    makeOther.join();
    backend->attachVram(vram.data(), kGsMemoryBytes);

    GSTransferRegs page; // one whole PSMCT32 page at block 0
    page.dbw = page.sbw = 1;
    page.rrw = 64;
    page.rrh = 32;
    std::atomic<bool> feeding{true};
    uint32_t torn = 0, copies = 0;
    std::thread capture([&] {
        std::vector<uint8_t> copy;
        while (feeding.load()) {
            backend->copyVram(copy);
            backend->transferStatus();
            const uint32_t* words = reinterpret_cast<const uint32_t*>(copy.data());
            torn += !std::all_of(words, words + 2048, [&](uint32_t w) { return w == words[0]; });
            ++copies;
        }
    });
    std::vector<uint32_t> pixels(64 * 32);
    for (uint32_t n = 1; n <= 300; ++n) {
        std::fill(pixels.begin(), pixels.end(), n);
        page.xdir = 0;
        backend->beginTransfer(page);
        backend->writeTransferData(reinterpret_cast<const uint8_t*>(pixels.data()), 64 * 32 * 4);
        page.xdir = 1;
        backend->beginTransfer(page);
        std::vector<uint32_t> back(64 * 32);
        ASSERT_EQ(backend->readDownload(reinterpret_cast<uint8_t*>(back.data()), 64 * 32 * 4), 64u * 32 * 4);
        ASSERT_EQ(back, pixels);
    }
    feeding = false;
    capture.join();
    EXPECT_EQ(torn, 0u) << "of " << copies << " copies";
    EXPECT_EQ(other->readPixel(kPsmCT32, 0, 1, 0, 0), 0u); // never attached
}

} // namespace
} // namespace nxr::test
