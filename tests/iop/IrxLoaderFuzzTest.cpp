// A fuzz target over the IRX loader and the EE image reader: the test modules' files and small
// built images, mutated by a seeded generator (flipped bytes, words set to edge values, cut tails),
// must each load or be refused without touching memory outside IOP RAM and with the result's
// fields consistent. Runs briefly in every test run; NXR_IRX_FUZZ_ITERATIONS runs it longer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IrxLoader.h"
#include "tests/iop/ModuleTestHost.h"
#include "tests/iop/TestElfImage.h"

namespace nxr::test {
namespace {

std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"hello", "library", "rpc_server", "device"}) {
        std::ifstream in(std::string(IRX_MODULE_DIR) + "/irx_" + name + ".irx", std::ios::binary);
        images.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        EXPECT_GT(images.back().size(), 52u) << name;
    }
    TestElfImage sections; // section-based, with a relocation-with-addend section
    TestElfImage::Section text;
    text.flags = 6;
    text.data = words({0x3C040000, 0x24840010, 0x0C000004, 0x40});
    sections.sections.push_back(text);
    TestElfImage::Section rela;
    rela.type = 4;
    rela.info = 1;
    rela.data = words({0, 5, 0, 4, 6, 0, 8, 4, 0, 12, 2, 8});
    sections.sections.push_back(rela);
    images.push_back(sections.build());
    return images;
}

std::vector<uint8_t> mutate(std::vector<uint8_t> b, std::mt19937& random) {
    static constexpr uint32_t kEdges[] = {0,       1,        0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF,
                                          0x10000, 0x200000, 0x1FFFFC,   52,         40,         32};
    const int changes = 1 + int(random() % 8);
    for (int i = 0; i < changes && !b.empty(); ++i) {
        const size_t at = random() % b.size();
        switch (random() % 4) {
            case 0:
                b[at] ^= uint8_t(1u << (random() % 8));
                break;
            case 1:
                b[at] = uint8_t(random());
                break;
            case 2:
                if (at + 4 <= b.size()) {
                    put32(b, at & ~size_t(3), kEdges[random() % std::size(kEdges)]);
                }
                break;
            default:
                // The header and the tables are where the loader's checks are: aim there too.
                if (b.size() >= 52) {
                    put32(b, 24 + 4 * (random() % 7), kEdges[random() % std::size(kEdges)]);
                }
                break;
        }
    }
    if (random() % 16 == 0) {
        b.resize(random() % (b.size() + 1));
    }
    return b;
}

TEST(IrxLoaderFuzz, MutatedImagesLoadOrAreRefusedCleanly) {
    const char* env = std::getenv("NXR_IRX_FUZZ_ITERATIONS");
    const long iterations = env != nullptr ? std::atol(env) : 3000;
    const std::vector<std::vector<uint8_t>> images = seeds();
    std::mt19937 random(0x1A2B3C4D);
    iop::IopMemory memory;
    ModuleTestHost host;
    int loaded = 0;
    for (long i = 0; i < iterations; ++i) {
        const std::vector<uint8_t> image = mutate(images[size_t(i) % images.size()], random);
        const uint32_t arena = iop::kModuleArenaStart + uint32_t(random() % 0x20000);
        const iop::IrxLoadResult r = iop::loadIrxImage(image, memory, arena);
        if (r.status == iop::kIrxLoaded) {
            ++loaded;
            ASSERT_LE(uint64_t(r.loadBase) + r.imageSize, iop::kIopRamSize) << i;
            ASSERT_EQ(r.imageSize % 256, 0u) << i;
            ASSERT_GE(r.nextArena, arena) << i;
        } else {
            ASSERT_EQ(r.loadBase | r.imageSize | r.entry | r.gp, 0u) << i;
            ASSERT_TRUE(r.relocationsApplied) << i;
        }
        ASSERT_LE(r.nextArena, iop::kModuleArenaEnd) << i;

        if (image.size() <= 0x10000) {
            std::fill(host.ee.begin(), host.ee.begin() + 0x10000, 0);
            std::copy(image.begin(), image.end(), host.ee.begin());
            std::vector<uint8_t> read;
            if (iop::readEeElfImage(host, 0, read)) {
                ASSERT_LE(read.size(), size_t(iop::kMaxModuleImageBytes)) << i;
            }
        }
    }
    // The mutations keep enough images intact that the loading paths are exercised too.
    EXPECT_GT(loaded, int(iterations / 20));
}

} // namespace
} // namespace nxr::test
