// Which loop nests have their float results proven in range at the guard: the shapes whose every
// host product and sum is an ordinary value or an exact zero once the inputs are (Ps2Float.h).

#include "tools/generator/LoopGuard.h"

#include "nxrRuntime/ee/Ps2Float.h"

#include <array>
#include <map>

namespace nxr::gen {

namespace {

// What an FPU register may hold at a point of the nest: its value from before the nest, an input
// (a scanned load or zero), a product of two inputs, a sum.
enum : uint8_t { kFromEntry = 1, kInput = 2, kProduct = 4, kSum = 8 };
using Classes = std::array<uint8_t, 32>;

} // namespace

std::optional<LoopFloatProof> planFloatProof(const DiscoveredProgram& program, const LoopGuardPlan& plan) {
    LoopFloatProof proof;
    // Windows of float loads only are scanned, windows of stores only kept apart from them; an
    // access of any other kind in a float load's window (or one left uncovered) leaves no proof.
    std::map<size_t, bool> floatLoads, stores, otherLoads;
    for (uint32_t a = plan.head; a < plan.end; a += 4) {
        const Instruction& in = *program.instructionAt(a);
        if (!in.has(kLoad) && !in.has(kStore))
            continue;
        const auto window = plan.windowOf.find(a);
        if (window == plan.windowOf.end())
            return std::nullopt;
        (in.op == Op::Lwc1 ? floatLoads : in.has(kStore) ? stores : otherLoads)[window->second] = true;
    }
    for (const auto& [w, yes] : floatLoads) {
        const LoopWindow& window = plan.windows[w];
        // Word-aligned loads read the scanned words: the guard tests the window's start. A window
        // larger than the scan takes is never proven.
        if (stores.contains(w) || otherLoads.contains(w) || window.accessLow % 4 != 0 ||
            window.stride % 4 != 0 || window.innerStride % 4 != 0 || window.deepestStride % 4 != 0 ||
            window.accessHigh - window.accessLow > kPs2ProvenScanBytes)
            return std::nullopt;
        proof.scanned.push_back(w);
    }
    for (const auto& [w, yes] : stores)
        proof.stored.push_back(w);
    if (proof.scanned.empty())
        return std::nullopt;

    // The classes each register may hold before each instruction, over every way through the body.
    std::map<uint32_t, Classes> before;
    Classes entry;
    entry.fill(kFromEntry);
    std::vector<uint32_t> work{plan.head};
    before[plan.head] = entry;
    std::array<bool, 32> liveIn{};
    auto reach = [&](uint32_t at, const Classes& c) {
        if (!plan.inBody(at))
            return;
        auto [it, fresh] = before.try_emplace(at, c);
        bool grew = fresh;
        for (size_t n = 0; n < c.size() && !fresh; ++n) {
            grew = grew || (it->second[n] | c[n]) != it->second[n];
            it->second[n] |= c[n];
        }
        if (grew)
            work.push_back(at);
    };
    // An operand of a product: an input. Of a sum: anything, but not two sums.
    auto operand = [&](const Classes& c, int n) {
        if (c[n] & kFromEntry)
            liveIn[n] = true;
        return c[n];
    };
    while (!work.empty()) {
        const uint32_t a = work.back();
        work.pop_back();
        const Instruction& in = *program.instructionAt(a);
        Classes c = before.at(a);
        switch (in.op) {
            case Op::Lwc1:
                c[in.ft()] = kInput;
                break;
            case Op::Swc1:
                break;
            case Op::Mtc1:
                if (in.rt() != 0)
                    return std::nullopt;
                c[in.fs()] = kInput;
                break;
            case Op::MulS:
                if (((operand(c, in.fs()) | operand(c, in.ft())) & (kProduct | kSum)) != 0)
                    return std::nullopt;
                c[in.fd()] = kProduct;
                break;
            case Op::AddS:
            case Op::SubS:
                if ((operand(c, in.fs()) & operand(c, in.ft()) & kSum) != 0)
                    return std::nullopt;
                c[in.fd()] = kSum;
                break;
            default:
                if (in.has(kFpu) || writtenFpr(in) >= 0)
                    return std::nullopt;
                for (int n = 0; n < 32; ++n)
                    if (readsFpr(in, n))
                        return std::nullopt;
                break;
        }
        const Instruction* owner = plan.inBody(a - 4) ? program.instructionAt(a - 4) : nullptr;
        if (owner && owner->has(kBranch)) {
            // A delay slot: on to the branch's target, and past the slot unless the branch always goes
            // (a likely branch skips its slot when it does not).
            const bool always = (owner->op == Op::Beq || owner->op == Op::Beql) && owner->rs() == owner->rt();
            reach(owner->branchTarget(), c);
            if (!always && !owner->has(kLikely))
                reach(a + 4, c);
        } else if (in.has(kBranch)) {
            reach(a + 4, c);
            if (in.has(kLikely))
                reach(a + 8, c);
        } else {
            reach(a + 4, c);
        }
    }
    for (int n = 0; n < 32; ++n)
        if (liveIn[n])
            proof.liveIn.push_back(n);
    return proof;
}

} // namespace nxr::gen
