#pragma once

// Loops whose loads and stores can go without their own address tests. Where every access of a loop
// is a base register plus a constant, each base moves by a fixed stride per pass and the loop's own
// compare bounds the number of passes, one test at the loop's entry shows whether all the bytes the
// loop can touch lie in plain RDRAM. The emitter then runs a copy of the loop whose accesses it
// covers go straight to RDRAM; when the test fails the loop runs as it always does.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tools/generator/FunctionDiscovery.h"

namespace nxr::gen {

// The bytes the covered accesses on one base touch in the first pass: [base + low, base + high),
// moving by `stride` per pass. `base` is the register's value at the loop's entry (0: none, the
// window is absolute), plus register `scaled` shifted left by `shift` where `scaled` is not 0.
// Accesses of an inner loop (`inner`) also move by `innerStride` in each of its passes.
struct LoopWindow {
    int base = 0;
    int64_t low = 0;
    int64_t high = 0;
    int64_t stride = 0;
    int scaled = 0;
    int shift = 0;
    bool inner = false;
    int64_t innerStride = 0;
    // The bytes the accesses themselves touch in the first pass (the window also holds the base).
    int64_t accessLow = 0;
    int64_t accessHigh = 0;
    // Accesses of an inner loop's own inner loop (`deepest`) also move by `deepestStride` in each of
    // its passes, `innerStride` being then the middle loop's.
    bool deepest = false;
    int64_t deepestStride = 0;
};

// A word worked out from the registers at a loop's entry: reg + (scaled << shift) + add, in word
// arithmetic (reg or scaled 0: no such term).
struct LoopExpression {
    int reg = 0;
    int scaled = 0;
    int shift = 0;
    int64_t add = 0;
};

// A loop in a guarded loop's body, entered at its head only by the code before it and left only at
// its end, whose pass count is the same at every entry: the guard covers its accesses over every
// pass of both loops, and the outer loop's copy runs it with no guard of its own. At each entry its
// counter, plus the offset at its compare, is `counter` and its limit `limit`; `words` are the
// registers the guard tests to hold words (the compare is a 64-bit one).
struct InnerLoop {
    uint32_t head = 0;
    uint32_t end = 0;
    LoopExpression counter;
    LoopExpression limit;
    int32_t step = 0;
    std::vector<int> words;
};

// The compare that ends the loop once `counter` meets `limit`, a register the loop never writes
// (0: zero). At the compare in the first pass the counter holds its entry value plus `offset`; it
// moves by `step` (plus or minus a power of two) per pass, in word arithmetic.
// A register that moves by `step` per pass in lockstep with a loop's counter, where the counter does
// nothing but count: the counted copy tests the loop's end on it and works the counter out at its
// exits, so that the host loop keeps one induction variable. At each branch of the body it holds
// its entry value plus `atBranch` (before the branch's slot runs).
struct LoopPointer {
    int reg = 0; // 0: none
    int32_t step = 0;
    std::map<uint32_t, int64_t> atBranch = {};
};

struct LoopBound {
    int counter = 0;
    int64_t offset = 0;
    int32_t step = 0;
    int limit = 0;
    uint32_t compare = 0; // the branch that makes the compare (a BEQ out of the loop, or the BNE back edge)
    int compared = 0;     // the register it compares with the limit (the counter or a value moved with it)
    // The counter's value at each branch of the body, as its value at the entry plus this; empty when
    // some branch is not reached in every pass or its slot writes the counter. From it a copy of the
    // loop that leaves its yield checks out tells at each exit how many back edges it took.
    std::map<uint32_t, int64_t> counterAtBranch;
    LoopPointer pointer = {}; // only where counterAtBranch is known
};

// A nest whose float values the guard proves in range (Ps2Float.h): every float input is a word
// of a `scanned` window, a register of `liveIn` or zero, each product multiplies two inputs and each
// sum adds an input or a product to at most one earlier sum. The guard scans those windows, tests
// those registers and shows the `stored` windows apart from the scanned ones; its counted copy then
// runs the host operations with no result tests.
struct LoopFloatProof {
    std::vector<size_t> scanned; // indices into the plan's windows
    std::vector<size_t> stored;
    std::vector<int> liveIn;
};

// A register that each pass sets to another's value at the pass's start plus `add`, where that other
// register moves by a fixed stride: once the guard has seen it hold the other's value plus `add` less
// the stride, it too moves by the stride in every pass.
struct LaggedRegister {
    int reg = 0;
    int from = 0;
    int64_t add = 0;
    int64_t stride = 0;
};

struct LoopGuardPlan {
    uint32_t head = 0; // the loop's body is [head, end), its back edge the branch at end - 8
    uint32_t end = 0;
    uint32_t entry = 0;             // where code outside the body enters it: the head, or a rotated entry
    bool entryFallsThrough = false; // the instruction before the head runs into it
    std::optional<LoopBound> bound;
    std::vector<LoopWindow> windows;
    std::set<uint32_t> covered;          // addresses of the accesses the windows cover
    std::map<uint32_t, size_t> windowOf; // each covered access's window
    std::optional<InnerLoop> inner;
    // The inner loop's own inner loop, whose pass count is the same at each of its entries in every
    // pass of both loops around it (its counter and limit as they stand at this loop's entry).
    std::optional<InnerLoop> deepest;
    std::vector<LaggedRegister> lagged; // tested at the entry
    // The loop leaves only at its bound's compare, the back edge: it makes exactly passes 0..passes
    // (and an inner loop its passes at each entry), so the ticks of all its back edges are known at
    // its entry.
    bool leavesAtBoundOnly = false;
    std::optional<LoopFloatProof> floatProof;

    bool inBody(uint32_t a) const { return a >= head && a < end; }
};

// The plan of the loop [head, backEdge + 8) of `f`, or nothing when the loop is not of that shape
// (calls, system instructions, more than one entry, loops nested deeper than three levels, inner
// loops not entered at their heads) or no access can be covered.
std::optional<LoopGuardPlan> planLoopGuard(const DiscoveredProgram& program, const GuestFunctionInfo& f,
                                           uint32_t head, uint32_t backEdge);

// The float proof of a nest's plan, or nothing where its float code is of another shape.
std::optional<LoopFloatProof> planFloatProof(const DiscoveredProgram& program, const LoopGuardPlan& plan);

} // namespace nxr::gen
