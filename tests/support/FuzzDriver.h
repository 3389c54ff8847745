#pragma once

// The deterministic drivers of our fuzz targets (GCC has no libFuzzer): inputs are mutations of a
// corpus of good ones, drawn from xorshift64*, the same sequence on every run, so that a failing
// iteration can be replayed.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace nxr::test {

class FuzzRandom {
public:
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    uint32_t below(uint64_t bound) { return static_cast<uint32_t>(next() % bound); }

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Feeds `iterations` inputs to `target` (libFuzzer's entry shape: data, size), each a corpus entry
// with 1 to `maxMutations` calls of `mutate` (input, random). Stops at the first failure; an
// exception from the target fails the test.
template <typename Mutate, typename Target>
void driveFuzzTarget(const std::vector<std::string>& corpus, int iterations, uint32_t maxMutations,
                     Mutate mutate, Target target) {
    FuzzRandom random;
    for (int i = 0; i < iterations && !::testing::Test::HasFailure(); ++i) {
        std::string input = corpus[random.below(corpus.size())];
        const uint32_t mutations = 1 + random.below(maxMutations);
        for (uint32_t m = 0; m < mutations; ++m) {
            mutate(input, random);
        }
        try {
            target(reinterpret_cast<const uint8_t*>(input.data()), input.size());
        } catch (const std::exception& error) {
            FAIL() << "iteration " << i << " threw: " << error.what();
        }
    }
}

} // namespace nxr::test
