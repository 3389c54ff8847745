// A fuzz target for the ELF loader with the libFuzzer entry's shape, and a small deterministic driver
// that feeds it mutations of good images (GCC has no libFuzzer). Every input must end in a load or
// in one of the loader's own failure messages: no crash, no sanitizer report, no exception.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/runtime/ElfLoader.h"
#include "nxrRuntime/runtime/PS2MemoryElfTarget.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/FuzzDriver.h"

namespace nxr {
namespace {

using test::ElfBuilder;
using test::patternBytes;
using test::segmentAt;

constexpr std::array<std::string_view, 12> kFailurePrefixes = {
    "ELF file is too small: ",
    "Failed to read ELF header from: ",
    "Invalid ELF magic number",
    "Unsupported ELF format (expected 32-bit little-endian).",
    "Not a MIPS executable ELF file",
    "Unsupported ELF program-header entry size: ",
    "ELF program-header table is out of range.",
    "ELF program header ",
    "Failed to read ELF program header ",
    "ELF segment ",
    "Failed to translate ELF segment ",
    "ELF contains no loadable PT_LOAD segments.",
};

bool isDocumentedFailure(const std::string& message) {
    for (std::string_view prefix : kFailurePrefixes) {
        if (message.compare(0, prefix.size(), prefix) == 0) {
            return true;
        }
    }
    return false;
}

struct FuzzMemory {
    FuzzMemory() {
        memory.initialize(kRdramSize);
        memory.writeTlbEntry(0, 0xC0000000u, 0x1000, 0, true); // one mapped page for the TLB path
    }
    PS2Memory memory;
    PS2MemoryElfTarget target{memory};
    int loadedCount = 0; // inputs that loaded
};

FuzzMemory& fuzzMemory() {
    static FuzzMemory instance;
    return instance;
}

// The fuzz target, in the shape of libFuzzer's entry: loads one input and checks what the loader
// promises. A broken promise fails the running test.
int fuzzElfLoaderOneInput(const uint8_t* data, size_t size) {
    FuzzMemory& fuzz = fuzzMemory();
    fuzz.memory.codeRegions.clear();
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    const ElfLoadResult r = loadElfImage(file, "fuzz.elf", fuzz.target);
    if (!r.ok) {
        EXPECT_FALSE(r.messages.empty());
        if (!r.messages.empty()) {
            EXPECT_TRUE(isDocumentedFailure(r.error())) << r.error();
        }
        return 0;
    }
    ++fuzz.loadedCount;
    EXPECT_LE(r.highestRdramEnd, kRdramSize);
    EXPECT_LE(r.suggestedHeapStart, kRdramSize);
    for (const ElfCodeRange& range : r.codeRegions) {
        EXPECT_LT(range.start, range.end);
    }
    return 0;
}

std::vector<std::string> goodImages() {
    ElfBuilder several;
    several.add(segmentAt(0x100000, patternBytes(0x200, 1)))
        .add(segmentAt(0x80200000, patternBytes(0x40, 2)).withMemsz(0x1000).withFlags(6))
        .add(segmentAt(0x70000000, patternBytes(0x100, 3)).withFlags(6))
        .add(segmentAt(0xC0000000u, patternBytes(0x20, 4)))
        .add(segmentAt(0x300000).withMemsz(0x80));
    ElfBuilder wide; // entries larger than 32 bytes
    wide.entrySize = 40;
    wide.add(segmentAt(0x100000, patternBytes(0x30, 5))).add(segmentAt(0xF0000000u, patternBytes(0x30, 6)));
    return {several.build(), wide.build(), ElfBuilder().add(segmentAt(0x100000, "code")).build()};
}

// Values that sit on the edges of the loader's checks.
constexpr uint32_t kEdgeValues[] = {
    0,          1,          0x10,       0x20,       0x34,       0x3FFF,     0x4000,
    0x4001,     0xFFFF,     0x80000,    0x100000,   0x1FFF000,  0x1FFFFF0,  0x2000000,
    0x10000000, 0x70000000, 0x70003FF0, 0x7FFFFFFF, 0x80000000, 0x80100000, 0xC0000000,
    0xF0000000, 0xFFFFFF00, 0xFFFFFFF0, 0xFFFFFFFF,
};

void mutate(std::string& image, test::FuzzRandom& random) {
    const uint32_t kind = random.below(5);
    if (image.empty()) {
        image.push_back(static_cast<char>(random.next()));
        return;
    }
    switch (kind) {
        case 0: // flip a byte
            image[random.below(image.size())] ^= static_cast<char>(1 + random.below(255));
            break;
        case 1: // an edge value into an aligned word of the headers (or anywhere, now and then)
        case 2: {
            const size_t limit =
                random.below(4) == 0 ? image.size() : std::min<size_t>(image.size(), 52 + 5 * 40);
            if (limit < 4) {
                break;
            }
            const size_t at = random.below(limit - 3) & ~size_t{3};
            uint32_t value = kEdgeValues[random.below(std::size(kEdgeValues))];
            if (random.below(4) == 0) {
                value = static_cast<uint32_t>(image.size()) - random.below(3);
            }
            ElfBuilder::put32(image, at, value);
            break;
        }
        case 3: // cut the file short
            image.resize(random.below(image.size() + 1));
            break;
        default: // grow it
            image.append(random.below(64), static_cast<char>(random.next()));
            break;
    }
}

TEST(ElfLoaderFuzz, MutatedImagesLoadOrFailCleanly) {
    const std::vector<std::string> corpus = goodImages();
    for (const std::string& image : corpus) {
        std::istringstream file(image);
        ASSERT_TRUE(loadElfImage(file, "good.elf", fuzzMemory().target).ok);
    }
    constexpr int kIterations = 10000;
    fuzzMemory().loadedCount = 0;
    test::driveFuzzTarget(corpus, kIterations, 4, mutate, fuzzElfLoaderOneInput);
    // The mutations must leave a fair share loadable, or they test only the header checks.
    EXPECT_GT(fuzzMemory().loadedCount, kIterations / 10);
    EXPECT_LT(fuzzMemory().loadedCount, kIterations);
}

} // namespace
} // namespace nxr
