#pragma once
// Float values a loop pass computes from one range-tested sum alone (the first guess of an inverse
// square root from the sum's bits, its Newton steps): which of their host results are ordinary for
// every positive sum the range test lets through, so that they need no test of their own.

#include <cstdint>
#include <map>
#include <vector>

namespace nxr::gen {

struct FloatChainNode {
    enum class Kind : uint8_t {
        Sum,          // the range-tested sum (a positive float with exponent 32..223)
        Bits,         // its pattern as a word
        ShiftRight,   // a word shifted right by `value` (a logical shift)
        SubtractFrom, // the word `value` minus another word
        Word,         // a word as a float pattern (MTC1)
        Constant,     // the float pattern `value`
        Mul,
        Add,
        Sub,
    };
    Kind kind;
    int a = -1, b = -1; // operands, earlier nodes
    uint32_t value = 0;
};

// For each node, whether its host value is an ordinary float (exponent 1..254) for every sum in
// range: the float operations' results are then the fast forms' results. A node whose operand is
// not proven, or a sum of values that scale apart, is not proven.
std::vector<bool> proveFloatChain(const std::vector<FloatChainNode>& nodes);

// The answers for the chains of one translation: a function is emitted several times, and a program
// repeats its chains.
class FloatChainProofs {
public:
    const std::vector<bool>& prove(const std::vector<FloatChainNode>& nodes);

private:
    std::map<std::vector<uint64_t>, std::vector<bool>> proven_;
};

} // namespace nxr::gen
