#include "tools/generator/FunctionDiscovery.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "tools/generator/InputFile.h"

namespace nxr::gen {

namespace {

constexpr uint32_t kShtProgbits = 1;
constexpr uint32_t kShfAlloc = 2;
constexpr uint32_t kShfExec = 4;
constexpr int kRa = 31;
// Words read at most from one jump table, and instructions searched back from its JR.
constexpr uint32_t kMaxTableEntries = 4096;
constexpr int kTableSearchWindow = 16;

std::vector<CodeRange> findCodeRanges(const ElfImage& image) {
    std::vector<CodeRange> ranges;
    for (const ElfSection& sec : image.sections()) {
        if (sec.type == kShtProgbits && (sec.flags & kShfAlloc) && (sec.flags & kShfExec) && sec.size >= 4) {
            const uint64_t top = std::min<uint64_t>(uint64_t{sec.addr} + sec.size, 0xFFFFFFFCull);
            uint32_t begin = (sec.addr + 3) & ~3u;
            uint32_t end = static_cast<uint32_t>(top) & ~3u;
            // Only words the file really holds.
            while (end > begin && !image.isCode(end - 4))
                end -= 4;
            while (begin < end && !image.isCode(begin))
                begin += 4;
            if (begin < end)
                ranges.push_back({begin, end});
        }
    }
    if (ranges.empty()) {
        for (const ElfSegment& seg : image.segments()) {
            if (seg.type == 1 && seg.executable() && seg.fileSize >= 4) {
                uint32_t begin = (seg.vaddr + 3) & ~3u;
                uint32_t end = static_cast<uint32_t>(
                                   std::min<uint64_t>(uint64_t{seg.vaddr} + seg.fileSize, 0xFFFFFFFCull)) &
                               ~3u;
                if (begin < end)
                    ranges.push_back({begin, end});
            }
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
    // Merge overlaps so every code word is decoded once.
    std::vector<CodeRange> merged;
    for (const CodeRange& r : ranges) {
        if (!merged.empty() && r.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

bool endsStraightLine(const Instruction& in) {
    return in.op == Op::J || in.op == Op::Jr || in.op == Op::Eret;
}

class Discoverer {
public:
    Discoverer(const ElfImage& image, const DiscoveryOptions& options) : image_(image), options_(options) {}

    DiscoveredProgram run();

private:
    bool isCode(uint32_t a) const {
        if (a & 3)
            return false;
        for (const CodeRange& r : program_.codeRanges)
            if (r.contains(a))
                return true;
        return false;
    }
    const CodeRange* rangeOf(uint32_t a) const {
        for (const CodeRange& r : program_.codeRanges)
            if (r.contains(a))
                return &r;
        return nullptr;
    }
    void addEntry(uint32_t a, const std::string& name = {}) {
        if (!isCode(a))
            return;
        auto [it, inserted] = entries_.emplace(a, name);
        if (!inserted && it->second.empty())
            it->second = name;
    }
    // Index of the definition of `reg` searched backwards from index `from` (exclusive).
    std::optional<size_t> findDefinition(size_t from, int reg, size_t limit) const;
    std::optional<uint32_t> constantIn(size_t at, int reg, size_t limit) const;
    // `baseIn` gives the value of a register at an instruction index, when it is known.
    std::optional<JumpTable>
    recognizeJumpTable(size_t jrIndex,
                       const std::function<std::optional<uint32_t>(size_t, int, size_t)>& baseIn) const;
    std::optional<JumpTable> recognizeJumpTable(size_t jrIndex) const {
        return recognizeJumpTable(
            jrIndex, [this](size_t at, int reg, size_t limit) { return constantIn(at, reg, limit); });
    }
    bool followsEveryEdge(const GuestFunctionInfo& f, uint32_t jump) const;
    // The addresses past a function's start that code outside it may enter (a transfer or table of
    // another function, a code address the program builds in a register), by function start.
    std::map<uint32_t, std::set<uint32_t>> midwayEntries() const;
    std::optional<uint32_t> constantOnEveryPath(const GuestFunctionInfo& f, int reg, uint32_t use,
                                                uint32_t jump, const std::vector<uint32_t>& targets) const;
    void settleJumpTables();
    bool atFunctionBoundary(uint32_t a) const;
    void addPointerEntries(const std::set<uint32_t>& tableWords);
    void buildFunctions();
    void buildResumeSets();

    const ElfImage& image_;
    const DiscoveryOptions& options_;
    DiscoveredProgram program_;
    std::map<uint32_t, std::string> entries_;
    std::map<uint32_t, JumpTable> tables_;
    std::map<uint32_t, std::set<uint32_t>> midwayEntries_;
};

std::optional<size_t> Discoverer::findDefinition(size_t from, int reg, size_t limit) const {
    const auto& code = program_.instructions;
    for (size_t i = from; i-- > limit;) {
        // Straight-line code only: stop at a gap or at an earlier unconditional jump.
        if (code[i].address + 4 != code[i + 1].address || endsStraightLine(code[i]))
            return std::nullopt;
        if (writtenGpr(code[i]) == reg)
            return i;
    }
    return std::nullopt;
}

// The value of `reg` at instruction index `at` when it comes from LUI, optionally followed by
// ADDIU or ORI of itself.
std::optional<uint32_t> Discoverer::constantIn(size_t at, int reg, size_t limit) const {
    const auto& code = program_.instructions;
    auto def = findDefinition(at, reg, limit);
    if (!def)
        return std::nullopt;
    const Instruction& in = code[*def];
    if (in.op == Op::Lui)
        return in.uimm() << 16;
    if ((in.op == Op::Addiu || in.op == Op::Ori) && in.rs() == reg) {
        auto base = constantIn(*def, reg, limit);
        if (!base)
            return std::nullopt;
        return in.op == Op::Addiu ? *base + static_cast<uint32_t>(in.simm()) : (*base | in.uimm());
    }
    return std::nullopt;
}

// The compiler's table dispatch: sltiu c, i, N; ... sll x, i, 2; lui b, hi; [addiu b, b, lo];
// addu y, x, b; lw t, off(y); jr t.
std::optional<JumpTable> Discoverer::recognizeJumpTable(
    size_t jrIndex, const std::function<std::optional<uint32_t>(size_t, int, size_t)>& baseIn) const {
    const auto& code = program_.instructions;
    const Instruction& jr = code[jrIndex];
    size_t limit = jrIndex > kTableSearchWindow ? jrIndex - kTableSearchWindow : 0;
    auto load = findDefinition(jrIndex, jr.rs(), limit);
    if (!load || code[*load].op != Op::Lw)
        return std::nullopt;
    const Instruction& lw = code[*load];
    auto sum = findDefinition(*load, lw.rs(), limit);
    if (!sum || (code[*sum].op != Op::Addu && code[*sum].op != Op::Daddu))
        return std::nullopt;
    const Instruction& add = code[*sum];
    std::optional<uint32_t> base;
    int indexReg = -1;
    if ((base = baseIn(*sum, add.rt(), limit))) {
        indexReg = add.rs();
    } else if ((base = baseIn(*sum, add.rs(), limit))) {
        indexReg = add.rt();
    } else {
        return std::nullopt;
    }
    // Bound: the SLTIU on the unscaled index before the scaling SLL.
    std::optional<uint32_t> bound;
    if (auto scale = findDefinition(*sum, indexReg, limit);
        scale && code[*scale].op == Op::Sll && code[*scale].sa() == 2) {
        int raw = code[*scale].rt();
        for (size_t i = *scale; i-- > limit;) {
            if (code[i].op == Op::Sltiu && code[i].rs() == raw && code[i].simm() > 0) {
                bound = static_cast<uint32_t>(code[i].simm());
                break;
            }
            if (writtenGpr(code[i]) == raw)
                break;
        }
    }
    JumpTable table;
    table.jumpAddress = jr.address;
    table.tableAddress = *base + static_cast<uint32_t>(lw.simm());
    uint32_t count = bound ? std::min(*bound, kMaxTableEntries) : kMaxTableEntries;
    for (uint32_t k = 0; k < count; ++k) {
        auto word = image_.readWord(table.tableAddress + 4 * k);
        if (!word || !isCode(*word)) {
            if (bound)
                return std::nullopt; // a bounded table must be all code addresses
            break;
        }
        table.targets.push_back(*word);
    }
    if (table.targets.empty())
        return std::nullopt;
    return table;
}

// Whether a search along f's control flow sees every edge: no JALR, and a table for every register
// jump other than `jump` (whose targets the caller gives), no transfer in a delay slot, no
// instruction that is not translated.
bool Discoverer::followsEveryEdge(const GuestFunctionInfo& f, uint32_t jump) const {
    for (uint32_t a = f.start; a < f.end; a += 4) {
        const Instruction* in = program_.instructionAt(a);
        if (!in || !in->valid() || in->has(kDebugReg))
            return false;
        const Instruction* slot = in->has(kDelaySlot) ? program_.instructionAt(a + 4) : nullptr;
        if (in->op == Op::Jalr ||
            (in->op == Op::Jr && in->rs() != kRa && a != jump && !tables_.contains(a)) ||
            (slot && slot->has(kDelaySlot)))
            return false;
    }
    return true;
}

// The value register `reg` holds before the instruction at `use` on every path through f from its
// entry, when that is one constant the code computes with LUI and ADDIU or ORI (a table base the
// compiler may have set up before a loop). The register jump at `jump` goes to `targets`. A call
// makes the register unknown (the callee may change it), and so does an entry from outside f.
// Resume points are no paths of their own: the thread comes back to them with the registers it
// left with. Needs followsEveryEdge(f, jump).
std::optional<uint32_t> Discoverer::constantOnEveryPath(const GuestFunctionInfo& f, int reg, uint32_t use,
                                                        uint32_t jump,
                                                        const std::vector<uint32_t>& targets) const {
    // The register's value before each instruction: a constant, or unknown (nullopt).
    std::map<uint32_t, std::optional<uint32_t>> before;
    std::vector<uint32_t> pending;
    auto flow = [&](uint32_t a, std::optional<uint32_t> value) {
        if (!f.contains(a))
            return;
        auto [it, inserted] = before.emplace(a, value);
        if (!inserted) {
            if (!it->second || it->second == value)
                return;
            it->second.reset();
        }
        pending.push_back(a);
    };
    auto after = [&](const Instruction& in, std::optional<uint32_t> value) -> std::optional<uint32_t> {
        const bool call = in.op == Op::Jal || in.op == Op::Syscall || (in.has(kBranch) && in.has(kLink));
        if (call)
            return std::nullopt;
        if (writtenGpr(in) != reg)
            return value;
        if (in.op == Op::Lui)
            return in.uimm() << 16;
        if (value && in.rs() == reg && in.op == Op::Addiu)
            return *value + static_cast<uint32_t>(in.simm());
        if (value && in.rs() == reg && in.op == Op::Ori)
            return *value | in.uimm();
        return std::nullopt;
    };
    // The value at `use` when it is the slot of a transfer (the slot runs as part of it).
    std::optional<std::optional<uint32_t>> atSlotUse;
    auto join = [](std::optional<std::optional<uint32_t>>& into, std::optional<uint32_t> value) {
        if (!into)
            into = value;
        else if (*into != value)
            into->reset();
    };
    flow(f.start, std::nullopt);
    if (auto midway = midwayEntries_.find(f.start); midway != midwayEntries_.end())
        for (uint32_t a : midway->second)
            flow(a, std::nullopt);
    while (!pending.empty()) {
        const uint32_t a = pending.back();
        pending.pop_back();
        const std::optional<uint32_t> value = before[a];
        const Instruction& in = *program_.instructionAt(a);
        if (!in.has(kDelaySlot)) {
            if (in.op != Op::Eret)
                flow(a + 4, after(in, value));
            continue;
        }
        // A transfer runs its slot first (a likely branch only when taken). A call's return comes
        // back with the register unknown.
        const std::optional<uint32_t> atTransfer = after(in, value);
        if (in.has(kLikely))
            flow(a + 8, atTransfer);
        const Instruction* slot = program_.instructionAt(a + 4);
        if (!slot)
            continue;
        if (a + 4 == use)
            join(atSlotUse, atTransfer);
        const std::optional<uint32_t> past = after(*slot, atTransfer);
        const std::vector<uint32_t>* through = a == jump ? &targets : nullptr;
        if (auto table = tables_.find(a); !through && table != tables_.end())
            through = &table->second.targets;
        if (in.has(kBranch)) {
            for (uint32_t t : program_.directDestinations(in))
                flow(t, past);
            if (!in.has(kLikely))
                flow(a + 8, past);
        } else if (in.op == Op::J) {
            flow(in.jumpTarget(), past);
        } else if (in.op == Op::Jal) {
            flow(a + 8, std::nullopt);
        } else if (through) {
            for (uint32_t t : *through)
                flow(t, past);
        }
    }
    if (auto it = before.find(use); it != before.end())
        join(atSlotUse, it->second);
    return atSlotUse.value_or(std::nullopt);
}

// The straight-line search reads a table from the instructions before its JR, blind to the edges
// that join them, and misses a base set up before a loop. In a function whose every edge the search
// along its control flow sees, a JR's table is the one whose base holds on every path: a table the
// base may not hold for is dropped (its JR's targets are then unknown and every instruction of the
// function resumes), and one whose base was set before a loop is found.
std::map<uint32_t, std::set<uint32_t>> Discoverer::midwayEntries() const {
    std::map<uint32_t, std::set<uint32_t>> entered;
    auto enters = [&](uint32_t from, uint32_t target) {
        const GuestFunctionInfo* g = program_.functionContaining(target);
        if (g && target != g->start && !g->contains(from))
            entered[g->start].insert(target);
    };
    const auto& code = program_.instructions;
    for (size_t i = 0; i < code.size(); ++i) {
        const Instruction& in = code[i];
        if (in.isDirectTransfer())
            for (uint32_t t : program_.directDestinations(in))
                enters(in.address, t);
        if (auto table = tables_.find(in.address); table != tables_.end())
            for (uint32_t t : table->second.targets)
                enters(in.address, t);
        if ((in.op == Op::Addiu || in.op == Op::Ori) && in.rt() == in.rs() && in.rt() != 0) {
            const size_t limit = i > kTableSearchWindow ? i - kTableSearchWindow : 0;
            if (auto value = constantIn(i + 1 < code.size() ? i + 1 : i, in.rt(), limit);
                value && isCode(*value))
                enters(0, *value);
        }
    }
    return entered;
}

void Discoverer::settleJumpTables() {
    const auto& code = program_.instructions;
    midwayEntries_ = midwayEntries();
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < code.size(); ++i) {
            const Instruction& jr = code[i];
            if (jr.op != Op::Jr || jr.rs() == kRa)
                continue;
            const GuestFunctionInfo* f = program_.functionContaining(jr.address);
            if (!f || !followsEveryEdge(*f, jr.address))
                continue;
            int baseReg = -1;
            uint32_t use = 0;
            std::optional<uint32_t> base;
            auto table = recognizeJumpTable(i, [&](size_t at, int reg, size_t limit) {
                base = constantIn(at, reg, limit);
                if (!base)
                    base = constantOnEveryPath(*f, reg, code[at].address, jr.address, {});
                baseReg = reg;
                use = code[at].address;
                return base;
            });
            // Along the table's own edges too, the base must hold.
            if (table && constantOnEveryPath(*f, baseReg, use, jr.address, table->targets) != base)
                table.reset();
            if (table)
                tables_.insert_or_assign(jr.address, std::move(*table));
            else
                tables_.erase(jr.address);
        }
    }
}

bool Discoverer::atFunctionBoundary(uint32_t a) const {
    if (!isCode(a))
        return false;
    const CodeRange* r = rangeOf(a);
    auto endsFunction = [&](uint32_t at) {
        const Instruction* in = program_.instructionAt(at);
        return in && ((in->op == Op::Jr && in->rs() == kRa) || in->op == Op::J || in->op == Op::Eret);
    };
    // Zero words before `a` are alignment padding (the first may be the last delay slot).
    uint32_t p = a;
    while (p > r->begin && program_.instructionAt(p - 4)->word == 0)
        p -= 4;
    if (p == r->begin)
        return true;
    return (p >= r->begin + 8 && endsFunction(p - 8)) || (p < a && endsFunction(p - 4));
}

// Without symbols: code addresses built with LUI/ADDIU (or ORI) and code addresses stored in
// data name functions reached through pointers, when they sit at a function boundary.
void Discoverer::addPointerEntries(const std::set<uint32_t>& tableWords) {
    const auto& code = program_.instructions;
    for (size_t i = 0; i < code.size(); ++i) {
        const Instruction& in = code[i];
        if ((in.op == Op::Addiu || in.op == Op::Ori) && in.rt() == in.rs()) {
            size_t limit = i > kTableSearchWindow ? i - kTableSearchWindow : 0;
            if (auto value = constantIn(i + 1 < code.size() ? i + 1 : i, in.rt(), limit);
                value && atFunctionBoundary(*value)) {
                addEntry(*value);
            }
        }
    }
    for (const ElfSection& sec : image_.sections()) {
        if (sec.type != kShtProgbits || !(sec.flags & kShfAlloc) || (sec.flags & kShfExec))
            continue;
        const uint64_t top = uint64_t{sec.addr} + sec.size;
        for (uint64_t a = (sec.addr + 3u) & ~3u; a + 4 <= top; a += 4) {
            if (tableWords.contains(static_cast<uint32_t>(a)))
                continue;
            if (auto word = image_.readWord(static_cast<uint32_t>(a)); word && atFunctionBoundary(*word))
                addEntry(*word);
        }
    }
}

void Discoverer::buildFunctions() {
    if (entries_.size() > options_.maxFunctions) {
        throw std::runtime_error(image_.name() + ": more than " + std::to_string(options_.maxFunctions) +
                                 " functions found");
    }
    program_.functions.clear();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        GuestFunctionInfo f;
        f.start = it->first;
        f.name = it->second;
        const CodeRange* r = rangeOf(f.start);
        auto next = std::next(it);
        f.end = (next != entries_.end() && next->first < r->end) ? next->first : r->end;
        program_.functions.push_back(std::move(f));
    }
}

void Discoverer::buildResumeSets() {
    auto registerTarget = [&](uint32_t target) {
        // An address a transfer may leave pc at must be found again through the table.
        if (auto* g = const_cast<GuestFunctionInfo*>(program_.functionContaining(target))) {
            g->resumeAddresses.insert(target);
        }
    };
    for (GuestFunctionInfo& f : program_.functions) {
        f.resumeAddresses.insert(f.start);
    }
    for (GuestFunctionInfo& f : program_.functions) {
        for (uint32_t a = f.start; a < f.end; a += 4) {
            const Instruction* in = program_.instructionAt(a);
            if (!in || !in->valid())
                continue;
            const bool call = in->op == Op::Jal || in->op == Op::Jalr || (in->has(kBranch) && in->has(kLink));
            if (call && a + 8 < f.end)
                f.resumeAddresses.insert(a + 8);
            if (in->op == Op::Syscall && a + 4 < f.end)
                f.resumeAddresses.insert(a + 4);
            if (in->op == Op::Jalr || (in->op == Op::Jr && in->rs() != kRa && !tables_.contains(a))) {
                f.everyInstructionResumes = true;
            }
            if (in->isDirectTransfer()) {
                for (uint32_t t : program_.directDestinations(*in)) {
                    if (f.contains(t) && !(in->has(kLink))) {
                        if (t <= a)
                            f.resumeAddresses.insert(t);
                    } else if (in->op != Op::Jal || t != in->directTarget()) {
                        registerTarget(t); // a JAL's own target is an entry
                    }
                }
            }
            if (auto table = tables_.find(a); table != tables_.end()) {
                f.jumpTables.emplace(a, table->second);
                for (uint32_t t : table->second.targets)
                    if (!f.contains(t))
                        registerTarget(t);
            }
        }
    }
    // Code addresses the program builds in a register (an exception return address, a handler)
    // may become pc through ERET or a dispatched jump: register them too.
    const auto& code = program_.instructions;
    for (size_t i = 0; i < code.size(); ++i) {
        const Instruction& in = code[i];
        if ((in.op == Op::Addiu || in.op == Op::Ori) && in.rt() == in.rs() && in.rt() != 0) {
            size_t limit = i > kTableSearchWindow ? i - kTableSearchWindow : 0;
            if (auto value = constantIn(i + 1 < code.size() ? i + 1 : i, in.rt(), limit);
                value && isCode(*value))
                registerTarget(*value);
        }
    }
    for (GuestFunctionInfo& f : program_.functions) {
        if (f.everyInstructionResumes) {
            for (uint32_t a = f.start; a < f.end; a += 4)
                f.resumeAddresses.insert(a);
        }
    }
}

DiscoveredProgram Discoverer::run() {
    program_.codeRanges = findCodeRanges(image_);
    uint64_t codeBytes = 0;
    for (const CodeRange& r : program_.codeRanges)
        codeBytes += r.end - r.begin;
    if (codeBytes > options_.maxCodeBytes) {
        throw std::runtime_error(image_.name() + ": " + std::to_string(codeBytes) +
                                 " bytes of code, more than the " + std::to_string(options_.maxCodeBytes) +
                                 " a program can have");
    }
    for (const CodeRange& r : program_.codeRanges) {
        for (uint32_t a = r.begin; a < r.end; a += 4) {
            program_.instructions.push_back(decodeInstruction(a, image_.readWord(a).value_or(0)));
        }
    }
    for (const ElfSegment& seg : image_.segments()) {
        constexpr uint32_t kWritable = 2;
        // Only loadable segments have bytes.
        if (const std::span<const uint8_t> bytes = image_.segmentBytes(seg);
            !bytes.empty() && (seg.flags & kWritable) == 0)
            program_.readOnlyData.push_back({seg.vaddr, {bytes.begin(), bytes.end()}});
    }

    bool haveSymbols = false;
    if (!options_.ignoreSymbols) {
        for (const ElfSymbol& sym : image_.symbols()) {
            if (sym.isFunction() && isCode(sym.value)) {
                addEntry(sym.value, sym.name);
                haveSymbols = true;
            }
        }
    }
    for (const auto& [address, name] : options_.namedFunctions) {
        if (isCode(address))
            entries_[address] = name;
    }
    addEntry(image_.entry());

    std::set<uint32_t> tableWords;
    const auto& code = program_.instructions;
    for (size_t i = 0; i < code.size(); ++i) {
        const Instruction& in = code[i];
        if (in.op == Op::Jal && isCode(in.jumpTarget()))
            addEntry(in.jumpTarget());
        // A call through an address built in registers names a function as a JAL does, whatever
        // precedes it (padding, a routine forwarded to the host).
        if (in.op == Op::Jalr) {
            const size_t limit = i > kTableSearchWindow ? i - kTableSearchWindow : 0;
            if (auto target = constantIn(i, in.rs(), limit))
                addEntry(*target);
        }
        if (in.op == Op::Jr && in.rs() != kRa) {
            if (auto table = recognizeJumpTable(i)) {
                for (size_t k = 0; k < table->targets.size(); ++k)
                    tableWords.insert(table->tableAddress + 4 * k);
                tables_.emplace(in.address, std::move(*table));
            }
        }
    }
    if (!haveSymbols)
        addPointerEntries(tableWords);

    // Without symbols, a J that leaves its function is a tail call: its target starts a function.
    for (bool changed = true; changed;) {
        changed = false;
        buildFunctions();
        if (haveSymbols)
            break;
        for (const Instruction& in : code) {
            if (in.op != Op::J || !isCode(in.jumpTarget()))
                continue;
            const GuestFunctionInfo* f = program_.functionContaining(in.address);
            if (f && !f->contains(in.jumpTarget()) && !entries_.contains(in.jumpTarget())) {
                addEntry(in.jumpTarget());
                changed = true;
            }
        }
    }
    settleJumpTables();
    buildResumeSets();
    return std::move(program_);
}

} // namespace

const GuestFunctionInfo* DiscoveredProgram::functionContaining(uint32_t address) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](uint32_t a, const GuestFunctionInfo& f) { return a < f.start; });
    if (it == functions.begin())
        return nullptr;
    --it;
    return it->contains(address) ? &*it : nullptr;
}

const GuestFunctionInfo* DiscoveredProgram::functionAt(uint32_t entry) const {
    const GuestFunctionInfo* f = functionContaining(entry);
    return f && f->start == entry ? f : nullptr;
}

std::vector<uint32_t> DiscoveredProgram::directDestinations(const Instruction& in) const {
    const uint32_t t = in.directTarget();
    const Instruction* slot = instructionAt(in.address + 4);
    if (slot && slot->has(kBranch) && slot->has(kLikely))
        return {t, t + 4};
    return {t};
}

const Instruction* DiscoveredProgram::instructionAt(uint32_t address) const {
    auto it = std::lower_bound(instructions.begin(), instructions.end(), address,
                               [](const Instruction& in, uint32_t a) { return in.address < a; });
    return it != instructions.end() && it->address == address ? &*it : nullptr;
}

std::optional<uint32_t> DiscoveredProgram::readOnlyWord(uint32_t address) const {
    for (const auto& [base, bytes] : readOnlyData) {
        const uint64_t at = static_cast<uint64_t>(address) - base;
        if (address >= base && at + 4 <= bytes.size())
            return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
                   static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    }
    return std::nullopt;
}

std::map<uint32_t, std::string> parseFunctionNames(const std::string& text, const std::string& origin) {
    std::map<uint32_t, std::string> names;
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream fields(line);
        std::string address, name, extra;
        if (!(fields >> address))
            continue;
        auto bad = [&](const std::string& why) {
            return std::runtime_error(origin + ":" + std::to_string(number) + ": " + why);
        };
        if (!(fields >> name))
            throw bad("expected an address and a name");
        if (fields >> extra)
            throw bad("unexpected text after the name");
        size_t pos = 0;
        unsigned long value = 0;
        try {
            value = std::stoul(address, &pos, 16);
        } catch (const std::exception&) {
            throw bad("bad address '" + address + "'");
        }
        if (pos != address.size() || value > 0xFFFFFFFFul)
            throw bad("bad address '" + address + "'");
        if (value & 3)
            throw bad("address " + address + " is not a multiple of 4");
        names[static_cast<uint32_t>(value)] = name;
    }
    return names;
}

std::map<uint32_t, std::string> readFunctionNameFile(const std::string& path) {
    return parseFunctionNames(readTextInput(path, "function name file"), path);
}

DiscoveredProgram discoverFunctions(const ElfImage& image, const DiscoveryOptions& options) {
    return Discoverer(image, options).run();
}

} // namespace nxr::gen
