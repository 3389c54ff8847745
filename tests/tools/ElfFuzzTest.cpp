// A fuzz target for the generator's ELF reader and function discovery with the libFuzzer entry's
// shape, and a small deterministic driver that feeds it mutations of real guest programs (GCC has
// no libFuzzer). Every input must end in a discovered program or in an error that names the file:
// no crash, no sanitizer report, no other exception.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/TinyElf.h"
#include "tools/generator/ElfImage.h"
#include "tools/generator/FunctionDiscovery.h"

namespace nxr::gen {
namespace {

int fuzzElfDiscoveryOneInput(const uint8_t* data, size_t size) {
    try {
        const ElfImage image = ElfImage::fromBytes(std::vector<uint8_t>(data, data + size), "fuzz.elf");
        const DiscoveredProgram program = discoverFunctions(image);
        for (const GuestFunctionInfo& f : program.functions) {
            EXPECT_LT(f.start, f.end);
            EXPECT_TRUE(f.resumeAddresses.contains(f.start));
        }
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("fuzz.elf: ", 0), 0u) << e.what();
    }
    return 0;
}

// Mutations aimed where a reader goes wrong: header and table fields set to edge values, bytes
// flipped anywhere, the file cut short.
std::vector<uint8_t> mutate(std::vector<uint8_t> bytes, std::mt19937& rng) {
    static const uint32_t kEdges[] = {0,           1,           4,           0x7F,
                                      0xFF,        0xFFFF,      0x100000,    0x7FFFFFFF,
                                      0x80000000u, 0xFFFFFF00u, 0xFFFFFFFCu, 0xFFFFFFFFu};
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < edits && !bytes.empty(); ++i) {
        switch (rng() % 4) {
            case 0: { // a 32-bit field of the headers or tables near the start
                const size_t at = (rng() % std::min<size_t>(bytes.size(), 512)) & ~size_t{3};
                const uint32_t v = kEdges[rng() % std::size(kEdges)];
                for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k)
                    bytes[at + k] = static_cast<uint8_t>(v >> (8 * k));
                break;
            }
            case 1: // a 16-bit header field (counts, entry sizes, shstrndx)
                bytes[40 + (rng() % 6) * 2 % std::max<size_t>(bytes.size() - 40, 1)] =
                    static_cast<uint8_t>(rng());
                break;
            case 2:
                bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            default:
                bytes.resize(rng() % bytes.size());
                break;
        }
    }
    return bytes;
}

std::vector<uint8_t> fileBytes(const char* path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path, "rb")) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

TEST(ElfDiscoveryFuzz, MutatedProgramsAreReadOrRefusedWithTheirName) {
    const std::vector<std::vector<uint8_t>> seeds = {TinyElf().b, TinyElf({0x03E00008u, 0}, false).b,
                                                     fileBytes(TOOLS_C_SAMPLE_ELF),
                                                     fileBytes(TOOLS_FLOW_ELF)};
    std::mt19937 rng(20261219);
    for (const auto& seed : seeds) {
        ASSERT_FALSE(seed.empty());
        fuzzElfDiscoveryOneInput(seed.data(), seed.size());
        for (int i = 0; i < 1000; ++i) {
            const std::vector<uint8_t> input = mutate(seed, rng);
            fuzzElfDiscoveryOneInput(input.data(), input.size());
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

} // namespace
} // namespace nxr::gen
