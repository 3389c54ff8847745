// Which values computed from a range-tested sum alone are ordinary for every sum in range.

#include "tools/generator/FloatChainProof.h"

#include <gtest/gtest.h>

#include <vector>

namespace nxr::gen {
namespace {

using Kind = FloatChainNode::Kind;
constexpr uint32_t kHalf = 0x3F000000, kThreeHalves = 0x3FC00000, kGuessWord = 0x5F3759DF;

// An inverse square root's first guess and Newton steps, as normalise computes them from the sum
// s: nodes 0..5 are s, h = s * 0.5, the guess g and the constants; the steps follow.
std::vector<FloatChainNode> newtonSteps(uint32_t guessWord, uint32_t half, int steps) {
    std::vector<FloatChainNode> n = {
        {Kind::Sum},
        {Kind::Constant, -1, -1, half},
        {Kind::Mul, 0, 1},                      // 2: h
        {Kind::Bits, 0},                        // 3
        {Kind::ShiftRight, 3, -1, 1},           // 4
        {Kind::SubtractFrom, 4, -1, guessWord}, // 5
        {Kind::Word, 5},                        // 6: g
        {Kind::Constant, -1, -1, kThreeHalves}, // 7
    };
    int y = 6;
    for (int i = 0; i < steps; ++i) {
        const int base = static_cast<int>(n.size());
        n.push_back({Kind::Mul, y, 2});        // y * h
        n.push_back({Kind::Mul, base, y});     // y * h * y
        n.push_back({Kind::Sub, 7, base + 1}); // 1.5 - ...
        n.push_back({Kind::Mul, y, base + 2}); // the next y
        y = base + 3;
    }
    return n;
}

TEST(FloatChainProof, ProvesTheNewtonStepsOfAnInverseSquareRootAndRefusesWhatCanLeaveTheRange) {
    // Every value of normalise's two steps: the guess's word, the products and the differences.
    const std::vector<bool> proven = proveFloatChain(newtonSteps(kGuessWord, kHalf, 2));
    for (size_t i = 0; i < proven.size(); ++i) {
        if (i != 3 && i != 4 && i != 5) { // the words are no floats of their own
            EXPECT_TRUE(proven[i]) << i;
        }
    }

    struct Refused {
        const char* what;
        std::vector<FloatChainNode> nodes;
        std::vector<size_t> notProven;
    };
    auto steps = [](uint32_t guessWord, uint32_t half, std::vector<FloatChainNode> more = {}) {
        std::vector<FloatChainNode> n = newtonSteps(guessWord, half, 1);
        n.insert(n.end(), more.begin(), more.end());
        return n;
    };
    const Refused refused[] = {
        // 0x0C000000 - bits / 2 crosses zero inside the range: the guess and every step.
        {"a guess word that crosses zero", steps(0x0C000000, kHalf), {6, 8, 9, 10, 11}},
        // s * 2^100 reaches 2^196 at the largest sums.
        {"a scale out of range", steps(kGuessWord, 0x71800000), {2, 8, 9, 10, 11}},
        {"a sum of values that scale apart", steps(kGuessWord, kHalf, {{Kind::Add, 2, 6}}), {12}},
        {"a difference that is zero", steps(kGuessWord, kHalf, {{Kind::Sub, 7, 7}}), {12}},
        {"a shift by two is no guess",
         steps(kGuessWord, kHalf,
               {{Kind::ShiftRight, 3, -1, 2},
                {Kind::SubtractFrom, 12, -1, kGuessWord},
                {Kind::Word, 13},
                {Kind::Mul, 14, 7}}),
         {14, 15}},
        {"an overflow and what it feeds",
         steps(kGuessWord, kHalf, {{Kind::Mul, 2, 2}, {Kind::Mul, 12, 7}}),
         {12, 13}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        const std::vector<bool> p = proveFloatChain(r.nodes);
        for (const size_t i : r.notProven)
            EXPECT_FALSE(p[i]) << i;
    }
    // Each refusal leaves the rest proven: the steps of the first rows' chains are those above.
    EXPECT_TRUE(proveFloatChain(steps(kGuessWord, kHalf, {{Kind::Sub, 7, 7}}))[11]);
}

} // namespace
} // namespace nxr::gen
