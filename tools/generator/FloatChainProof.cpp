// Every value of the chain is a function of the sum s. Where s is multiplied by 4 (its exponent up
// by 2) its bits rise by exactly 2^24, a right shift by one of them by 2^23, a constant minus that
// falls by 2^23: that float is halved exactly. So every value v is scaled exactly by 2^(d(v))
// for its degree d (s: 2, the guess: -1, constants: 0, products: the sum of the operands'), as long
// as each stays ordinary; sums and differences are taken only of values of one degree. The host
// results of two binades of s therefore decide every exponent the whole range gives.

#include "tools/generator/FloatChainProof.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>

namespace nxr::gen {

namespace {

constexpr uint32_t kLowExponent = 32, kHighExponent = 223; // what the sums' range test passes
constexpr uint32_t kMiddleExponent = 128;

using Kind = FloatChainNode::Kind;

// The nodes that are words, not floats: the guess's integer steps.
bool isWord(Kind k) {
    return k == Kind::Bits || k == Kind::ShiftRight || k == Kind::SubtractFrom;
}

// Whether every node reads only the earlier nodes its kind needs.
bool wellFormed(const std::vector<FloatChainNode>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const FloatChainNode& n = nodes[i];
        const bool none = n.kind == Kind::Sum || n.kind == Kind::Constant;
        const bool two = n.kind == Kind::Mul || n.kind == Kind::Add || n.kind == Kind::Sub;
        auto earlier = [&](int k) { return k >= 0 && static_cast<size_t>(k) < i; };
        if (!none && !earlier(n.a))
            return false;
        if (two && !earlier(n.b))
            return false;
    }
    return true;
}

// Each node's degree (the nodes are well formed), or nothing where it does not scale with the sum (an integer
// step other than the guess's, a sum of values apart).
std::vector<std::optional<int>> degrees(const std::vector<FloatChainNode>& nodes) {
    std::vector<std::optional<int>> d(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const FloatChainNode& n = nodes[i];
        auto of = [&](int k) { return k >= 0 ? d[static_cast<size_t>(k)] : std::nullopt; };
        switch (n.kind) {
            case Kind::Sum:
                d[i] = 2;
                break;
            case Kind::Constant:
                d[i] = 0;
                break;
            case Kind::Mul:
                if (of(n.a) && of(n.b))
                    d[i] = *of(n.a) + *of(n.b);
                break;
            case Kind::Add:
            case Kind::Sub:
                if (of(n.a) && of(n.b) && *of(n.a) == *of(n.b))
                    d[i] = of(n.a);
                break;
            case Kind::Word: {
                // Only the guess: a constant minus the sum's bits shifted right by one.
                const FloatChainNode& minus = nodes[static_cast<size_t>(n.a)];
                if (minus.kind != Kind::SubtractFrom)
                    break;
                const FloatChainNode& shift = nodes[static_cast<size_t>(minus.a)];
                if (shift.kind != Kind::ShiftRight || shift.value != 1)
                    break;
                const FloatChainNode& bits = nodes[static_cast<size_t>(shift.a)];
                if (bits.kind == Kind::Bits && nodes[static_cast<size_t>(bits.a)].kind == Kind::Sum)
                    d[i] = -1;
                break;
            }
            default: // the words themselves are not floats
                break;
        }
    }
    return d;
}

} // namespace

std::vector<bool> proveFloatChain(const std::vector<FloatChainNode>& nodes) {
    const size_t n = nodes.size();
    if (!wellFormed(nodes))
        return std::vector<bool>(n, false);
    const std::vector<std::optional<int>> degree = degrees(nodes);
    // Lowest and highest exponent field of each node over the two binades, by the sum's parity.
    std::vector<std::array<uint8_t, 2>> low(n, {255, 255}), high(n, {0, 0});
    std::vector<bool> bad(n, false);
    // A block of sums at a time, node by node, so that each node's loop is a plain array loop.
    constexpr uint32_t kBlock = 4096;
    std::vector<uint32_t> words(n * kBlock), patterns(kBlock);
    std::vector<float> values(n * kBlock);
    auto word = [&](size_t i) { return words.data() + i * kBlock; };
    auto value = [&](size_t i) { return values.data() + i * kBlock; };
    for (uint32_t parity = 0; parity < 2; ++parity) {
        for (uint32_t start = 0; start < (1u << 23); start += kBlock) {
            for (size_t i = 0; i < n; ++i) {
                const FloatChainNode& x = nodes[i];
                uint32_t* out = word(i);
                const uint32_t* wa = x.a >= 0 ? word(static_cast<size_t>(x.a)) : nullptr;
                const float* fa = x.a >= 0 ? value(static_cast<size_t>(x.a)) : nullptr;
                const float* fb = x.b >= 0 ? value(static_cast<size_t>(x.b)) : nullptr;
                float* fo = value(i);
                switch (x.kind) {
                    case Kind::Sum:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            out[k] = ((kMiddleExponent + parity) << 23) | (start + k);
                        std::memcpy(fo, out, kBlock * sizeof(float));
                        break;
                    case Kind::Bits:
                        std::memcpy(out, fa, kBlock * sizeof(float));
                        break;
                    case Kind::Word:
                        std::memcpy(fo, wa, kBlock * sizeof(float));
                        break;
                    case Kind::ShiftRight:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            out[k] = wa[k] >> (x.value & 31);
                        break;
                    case Kind::SubtractFrom:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            out[k] = x.value - wa[k];
                        break;
                    case Kind::Constant:
                        std::fill(fo, fo + kBlock, std::bit_cast<float>(x.value));
                        break;
                    case Kind::Mul:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            fo[k] = fa[k] * fb[k];
                        break;
                    case Kind::Add:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            fo[k] = fa[k] + fb[k];
                        break;
                    case Kind::Sub:
                        for (uint32_t k = 0; k < kBlock; ++k)
                            fo[k] = fa[k] - fb[k];
                        break;
                }
                if (!degree[i] || x.kind == Kind::Sum)
                    continue;
                std::memcpy(patterns.data(), fo, kBlock * sizeof(float));
                uint8_t lo = low[i][parity], hi = high[i][parity];
                uint32_t zero = 0;
                for (uint32_t k = 0; k < kBlock; ++k) {
                    const uint8_t e = static_cast<uint8_t>(patterns[k] >> 23);
                    lo = e < lo ? e : lo;
                    hi = e > hi ? e : hi;
                    zero |= (patterns[k] & 0x7FFFFFFFu) == 0 ? 1u : 0u; // a zero does not scale
                }
                low[i][parity] = lo;
                high[i][parity] = hi;
                if (zero != 0)
                    bad[i] = true;
            }
        }
    }
    std::vector<bool> proven(n, false);
    for (size_t i = 0; i < n; ++i) {
        const FloatChainNode& x = nodes[i];
        if (x.kind == Kind::Sum) {
            proven[i] = true;
            continue;
        }
        if (!degree[i] || bad[i])
            continue;
        bool ok = true;
        for (uint32_t parity = 0; parity < 2 && ok; ++parity) {
            // The sum's exponents of this parity: the middle one plus 2j.
            const int first = static_cast<int>(kMiddleExponent + parity);
            int jLow = 0, jHigh = 0;
            while (first + 2 * (jLow - 1) >= static_cast<int>(kLowExponent))
                --jLow;
            while (first + 2 * (jHigh + 1) <= static_cast<int>(kHighExponent))
                ++jHigh;
            const int d = *degree[i];
            const int lowest = low[i][parity] + std::min(d * jLow, d * jHigh);
            const int highest = high[i][parity] + std::max(d * jLow, d * jHigh);
            ok = lowest >= 1 && highest <= 254;
        }
        // Operands proven too, so that every value on the way scaled exactly.
        for (const int k : {x.a, x.b})
            if (k >= 0 && !isWord(nodes[static_cast<size_t>(k)].kind) && !proven[static_cast<size_t>(k)])
                ok = false;
        proven[i] = ok;
    }
    return proven;
}

const std::vector<bool>& FloatChainProofs::prove(const std::vector<FloatChainNode>& nodes) {
    std::vector<uint64_t> key;
    for (const FloatChainNode& n : nodes)
        key.push_back(uint64_t{static_cast<uint8_t>(n.kind)} << 56 |
                      uint64_t{static_cast<uint16_t>(n.a)} << 40 |
                      uint64_t{static_cast<uint16_t>(n.b)} << 32 | n.value);
    auto [at, added] = proven_.try_emplace(std::move(key));
    if (added)
        at->second = proveFloatChain(nodes);
    return at->second;
}

} // namespace nxr::gen
