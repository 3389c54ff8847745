#pragma once

// The emitter of one translated function; shared by the files of the code emitter only.

#include <array>
#include <bitset>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/generator/CodeEmitter.h"
#include "tools/generator/FloatChainProof.h"
#include "tools/generator/LoopGuard.h"

namespace nxr::gen::detail {

inline constexpr int kRa = 31;

inline std::string hx(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%Xu", v);
    return buf;
}

// A name from the ELF or a side file, made fit for a // comment of generated code: anything but
// printable ASCII (a line end would end the comment, a backslash would splice the next line into it)
// becomes '?'.
inline std::string commentSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c < 0x20 || c > 0x7E || c == '\\')
            c = '?';
    }
    return out;
}

inline std::string hx64(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "UINT64_C(0x%llX)", static_cast<unsigned long long>(v));
    return buf;
}

// A guest address as the eight hex digits of its labels.
inline std::string labelDigits(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", a);
    return buf;
}

inline std::string label(uint32_t a) {
    return "L_" + labelDigits(a);
}

// The entry of a resume point that runs a copy of the code up to its loop's usual entry.
inline std::string resumeLabel(uint32_t a) {
    return "R_" + labelDigits(a);
}

// A loop's copy whose accesses go without their tests, and the test that leads into it.
inline std::string uncheckedLabel(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U_%08x", a);
    return buf;
}
// The copy of such a loop whose yield checks only count: its guard has shown that the open tick
// budget covers every back edge the loop can take.
inline std::string countedLabel(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "V_%08x", a);
    return buf;
}
// The code from a guarded loop's head up to its rotated entry, which leads a pass back through the
// guard once a yield check has refilled the budget.
inline std::string reguardLabel(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Y_%08x", a);
    return buf;
}
inline std::string guardLabel(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "G_%08x", a);
    return buf;
}

inline std::string upper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Emits one guest function. Guest registers live in host locals (their low doublewords; the high
// doublewords stay in the context) and are written back before every runtime call and exit. Only
// registers changed since the last write-back are stored: the emitter tracks them along the code,
// and what arrives at each label over every edge into it. A back edge is emitted after its label, so
// a function with loops is emitted again with what the previous emission saw arriving at its labels
// (a WriteBackPlan) until nothing new arrives. A loop's back edge stores nothing unless its yield
// check leaves the function.
//
// A function with loops may also be emitted narrow: registers that only ever hold sign-extended
// words there live in uint32_t locals, so that the host compiler does no 64-bit work for them. That
// holds for the values the function computes; the values it takes from the context (on entry and
// after each call) are tested, and when one is not a sign-extended word the function continues in
// its wide form (`NarrowPlan::wideName`), which is the same code with 64-bit locals. HI, LO, HI1 and
// LO1 keep 64-bit locals, but are tracked alike, so that MFHI and MFLO can give words.
inline constexpr int kTrackedRegisters = 36; // GPRs 0-31, HI, LO, HI1, LO1
inline constexpr int kKnownFpu = 32;         // FPU register n's known pattern: known_[kKnownFpu + n]
// The pattern FPU register n took from a read-only word of the image, which the program might still
// have changed: a guard may test it, nothing may fold it.
inline constexpr int kLoadedFpu = kKnownFpu + 32;
using KnownValues = std::array<std::optional<uint64_t>, kLoadedFpu + 32>;
using RegisterSet = std::bitset<kTrackedRegisters>;
// The GPRs an instruction of the plain integer and FPU-move kind reads (none traps, calls out or
// writes back); nothing for any other instruction.
std::optional<RegisterSet> plainReads(const Instruction& in);

struct NarrowPlan {
    RegisterSet words; // registers that hold only sign-extended words
    std::string wideName;
};

class FunctionEmitter {
public:
    struct WriteBackPlan;
    FunctionEmitter(const DiscoveredProgram& program, const GuestFunctionInfo& f,
                    std::vector<UntranslatedInstruction>& untranslated, std::set<uint32_t>& references,
                    const std::map<uint32_t, std::vector<ProbeCall>>& probeCalls = {},
                    const NarrowPlan* narrow = nullptr, const WriteBackPlan* plan = nullptr)
        : program_(program), f_(f), untranslated_(untranslated), references_(references),
          probeCalls_(probeCalls), plan_(plan), words_(narrow ? narrow->words : RegisterSet{}),
          wideName_(narrow ? narrow->wideName : std::string()) {}

    std::string run();
    void useChainProofs(FloatChainProofs& proofs) { chainProofs_ = &proofs; }
    // After run: every label's assumed write-back state holds what arrived there over every edge;
    // otherwise emit again with nextPlan().
    bool planHeld() const {
        for (const auto& [name, arrived] : arriving_) {
            auto it = assumed_.find(name);
            if (it == assumed_.end() || (arrived & ~it->second).any())
                return false;
        }
        return true;
    }
    WriteBackPlan nextPlan() const;
    // A plan that holds for any emission: every label takes every register written in the emission
    // the plan comes from (the fallback when the plans do not settle).
    WriteBackPlan conservativePlan() const;
    // Loops keep their tests in every access (for a form that runs only rarely).
    void keepLoopTests() { guardLoops_ = false; }
    // Guarded loops get no copy whose yield checks only count.
    void withoutCountedCopies() { countedCopies_ = false; }
    // After run: a counted copy made a runtime call, which settles the budget it relies on; emit
    // again withoutCountedCopies().
    bool countedCopyCalled() const { return countedCopyCalled_; }
    // After run: the function has a backward transfer (a loop).
    bool hasLoops() const { return !loopHeads_.empty(); }
    // After a wide run: the registers whose every value in the function is a sign-extended word,
    // given that those it reads from the context are.
    RegisterSet narrowCandidates() const {
        RegisterSet n;
        for (int i = 1; i < kTrackedRegisters; ++i)
            n[i] = used_[i] && !wideWrite_[i];
        for (bool changed = true; changed;) {
            changed = false;
            for (int i = 1; i < kTrackedRegisters; ++i) {
                if (n[i] && (writeSources_[i] & ~n).any()) {
                    n[i] = false;
                    changed = true;
                }
            }
        }
        return n;
    }
    // After a narrow run: something could not be emitted narrow; use the wide form alone.
    bool narrowFailed() const { return narrowFailed_; }

private:
    // ---- locals: GPRs 1-31 (low doublewords), then HI, LO, HI1 and LO1, then the FPU registers
    // f0-f31 and the FPU accumulator as host floats carrying their patterns, FCR31, its condition bit
    // C as a bool of its own (so that a compare and its branch meet in host flags; the FCR31 local's
    // copy of C means nothing), then the VU0 registers: vf0-vf31 and ACC as host vectors, Q and I as
    // floats, vi0-vi15 and the clip flag. vf0 and vi0 are constants and never get a local; R and the
    // status and MAC flags stay in the context, since only CFC2, CTC2 and the rare R instructions
    // reach them. ----
public:
    static constexpr int kHi = 32, kLo = 33, kHi1 = 34, kLo1 = 35, kF0 = kTrackedRegisters,
                         kFpuAcc = kF0 + 32, kFcr31 = kFpuAcc + 1, kFcc = kFcr31 + 1, kVf0 = kFcc + 1,
                         kVuAcc = kVf0 + 32, kQ = kVuAcc + 1, kI = kQ + 1, kVi0 = kI + 1, kClip = kVi0 + 16,
                         kTracked = kClip + 1;
    static constexpr int kBudgetOpen = kTracked; // the extra bit of a DirtySet: the tick budget is open
    // Write-back sets only: FPU register n (in the set too) goes back flushed (ps2FloatFlushProduct).
    static constexpr int kFlushedF0 = kBudgetOpen + 1;
    using DirtySet = std::bitset<kFlushedF0 + 32>;
    using FprSet = std::bitset<32>;
    // What one emission saw arriving at the labels of the function (by label name); the next
    // emission starts from it.
    struct WriteBackPlan {
        std::map<std::string, DirtySet> arriving;
        std::optional<DirtySet> everywhere; // every label takes these
    };
    // How a written value relates to sign-extended words: always one, one when the `sources` are,
    // or any doubleword.
    enum class Word { Always, IfSources, Wide };

private:
    static bool isFloatLocal(int n) { return (n >= kF0 && n <= kFpuAcc) || n == kQ || n == kI; }
    static bool isVectorLocal(int n) { return n >= kVf0 && n <= kVuAcc; }
    static std::string localName(int n) {
        static const char* const special[] = {"hi", "lo", "hi1", "lo1"};
        if (n >= kVf0) {
            if (n == kVuAcc)
                return "vacc";
            if (n < kVuAcc)
                return "vf" + std::to_string(n - kVf0);
            if (n >= kVi0 && n < kClip)
                return "vi" + std::to_string(n - kVi0);
            return n == kQ ? "vuq" : n == kI ? "vui" : "vuclip";
        }
        if (n == kFcr31 || n == kFcc)
            return n == kFcc ? "fcc" : "fcr31";
        if (n == kFpuAcc)
            return "facc";
        if (n >= kF0)
            return "f" + std::to_string(n - kF0);
        return n < 32 ? "r" + std::to_string(n) : special[n - 32];
    }
    static std::string contextSlot(int n) {
        if (n >= kVf0) {
            if (n == kVuAcc)
                return "ctx->acc";
            if (n < kVuAcc)
                return "ctx->vf[" + std::to_string(n - kVf0) + "]";
            if (n >= kVi0 && n < kClip)
                return "ctx->vi[" + std::to_string(n - kVi0) + "]";
            return n == kQ ? "ctx->q" : n == kI ? "ctx->i" : "ctx->clipFlag";
        }
        if (n == kFcr31 || n == kFcc)
            return "ctx->fcr31";
        if (n == kFpuAcc)
            return "ctx->fpuAcc";
        if (n >= kF0)
            return "ctx->f[" + std::to_string(n - kF0) + "]";
        return n < 32 ? "ctx->r[" + std::to_string(n) + "].u64[0]" : "ctx->" + localName(n);
    }
    // The type of local n (not a narrow one).
    static std::string localType(int n) {
        if (isVectorLocal(n))
            return "__m128";
        if (isFloatLocal(n))
            return "float";
        if (n >= kVi0 && n < kClip)
            return "uint16_t";
        if (n == kFcc)
            return "bool";
        return n == kFcr31 || n == kClip ? "uint32_t" : "uint64_t";
    }
    // The statement that stores local n (not a narrow one) into its context slot, and the value that
    // takes the slot's content: the FPU registers go through their bit pattern, vectors through
    // 16-byte moves; Q and I are floats in the context too.
    static std::string storeLocal(int n) {
        if (n == kFcr31 || n == kFcc)
            return n == kFcc ? "ctx->fcr31 = ps2FpuSetCondition(ctx->fcr31, fcc);"
                             : "ctx->fcr31 = ps2FpuSetCondition(fcr31, ps2FpuCondition(ctx->fcr31));";
        if (isVectorLocal(n))
            return "_mm_store_ps(" + contextSlot(n) + ".f, " + localName(n) + ");";
        const bool pattern = n >= kF0 && n <= kFpuAcc;
        return contextSlot(n) + " = " + (pattern ? "writeBackFloat(" + localName(n) + ")" : localName(n)) +
               ";";
    }
    static std::string slotValue(int n) {
        if (n == kFcc)
            return "ps2FpuCondition(ctx->fcr31)";
        if (isVectorLocal(n))
            return "ps2Vec4Load(&" + contextSlot(n) + ")";
        return n >= kF0 && n <= kFpuAcc ? "ps2FloatFromBits(" + contextSlot(n) + ")" : contextSlot(n);
    }
    // FPU register n (or the accumulator, kFpuAcc - kF0) as a float, and as its pattern.
    std::string fpuValue(int n) {
        if (n < 32 && unverified_[n]) {
            unverified_[n] = false;
            line(flushStatement(n));
        }
        used_[kF0 + n] = true;
        return localName(kF0 + n);
    }
    // A product left untested in register n becomes the console's value in place.
    static std::string flushStatement(int n) {
        const std::string f = localName(kF0 + n);
        return f + " = ps2FloatFlushProduct(" + f + ");";
    }
    std::string fpuBits(int n) { return "ps2FloatBits(" + fpuValue(n) + ")"; }
    void setFpu(int n, const std::string& floatExpr) {
        used_[kF0 + n] = dirty_[kF0 + n] = true;
        if (chainWrap_ && chainWrap_->reg == n && floatExpr != chainWrap_->host) {
            line(localName(kF0 + n) + " = " + chainWrap_->flag + " ? " + chainWrap_->host + " : " +
                 floatExpr + ";");
            chainWrap_.reset();
        } else {
            line(localName(kF0 + n) + " = " + floatExpr + ";");
        }
        if (n < 32)
            unverified_[n] = false;
    }
    // A float or VU0 local: its name for reading, and an assignment. vf0 reads as its constant and
    // vi0 as 0; writes to them are dropped.
    std::string value(int n) {
        if (n == kVf0)
            return "ps2Vec4Vf0()";
        if (n == kVi0)
            return "uint16_t{0}";
        used_[n] = true;
        return localName(n);
    }
    void set(int n, const std::string& expr) {
        if (n == kVf0 || n == kVi0)
            return;
        used_[n] = dirty_[n] = true;
        line(localName(n) + " = " + expr + ";");
    }
    std::string special(int n) {
        used_[n] = true;
        return localName(n);
    }
    void setSpecial(int n, const std::string& expr, Word word = Word::Wide, RegisterSet from = {}) {
        used_[n] = dirty_[n] = true;
        noteWrite(n, word, from);
        line(localName(n) + " = " + expr + ";");
    }
    // The multimedia helpers work on HI/LO in the context: hand the locals over and take them back.
    void hiLoToContext() {
        for (int n = kHi; n <= kLo1; ++n) {
            if (dirty_[n])
                line(contextSlot(n) + " = " + localName(n) + ";");
            dirty_[n] = false;
        }
    }
    void hiLoFromContext() {
        for (int n = kHi; n <= kLo1; ++n) {
            used_[n] = true;
            noteWrite(n, Word::Wide);
            line(localName(n) + " = " + contextSlot(n) + ";");
        }
    }

    // ---- text ----
    void line(const std::string& s) {
        written_ |= dirty_; // every register set dirty is still dirty at the next line
        body_ += s + "\n";  // no indentation: a fifth of the text would be spaces
    }
    // Kept in a uint32_t local: a GPR of the plan.
    bool isNarrow(int n) const { return n > 0 && n < 32 && words_[n]; }
    std::string local(int n) {
        used_[n] = true;
        if (wideBases_[n])
            return "lo32(" + wideBase(n) + ")";
        return "r" + std::to_string(n);
    }
    // In a guarded loop's copy, a narrow register that covered accesses use as their base lives in a
    // 64-bit local (`wideBases_`), so that the host adds it to RDRAM's address as it stands. Its low
    // word is the register's; steps of the register add to it in 64 bits, other writes give it the
    // word sign-extended. The guard has shown every base value such an access meets to lie in RDRAM,
    // and the register's value anywhere between such accesses to stay within far less than 2^31 of
    // them, so at each access the local holds the base's value, zero-extended. The register's own
    // local takes the word back wherever the code leaves the copy (wideBaseWords).
    static std::string wideBase(int n) { return "x" + std::to_string(n); }
    std::string wideBaseWords() const {
        std::string s;
        for (int n = 1; n < 32; ++n) {
            if (wideBases_[n])
                s += "NXR_XW(" + std::to_string(n) + ") ";
        }
        return s;
    }
    // ADDIU n, n, imm in the copy: the 64-bit local steps.
    bool stepWideBase(int n, int32_t imm) {
        if (n == 0 || !wideBases_[n])
            return false;
        used_[n] = dirty_[n] = true;
        noteWrite(n, Word::Always);
        known_[n].reset();
        line(wideBase(n) + (imm < 0 ? " -= " : " += ") + std::to_string(imm < 0 ? -int64_t{imm} : imm) + ";");
        return true;
    }
    std::string reg(int n) {
        if (n == 0)
            return "uint64_t{0}";
        return isNarrow(n) ? "signExtend32(" + local(n) + ")" : local(n);
    }
    std::string s32(int n) {
        if (n == 0)
            return "int32_t{0}";
        return "static_cast<int32_t>(" + local(n) + ")";
    }
    std::string u32(int n) { return n == 0 ? "uint32_t{0}" : "lo32(" + local(n) + ")"; }
    std::string s64(int n) {
        if (n == 0)
            return "int64_t{0}";
        return isNarrow(n) ? "static_cast<int64_t>(static_cast<int32_t>(" + local(n) + "))"
                           : "static_cast<int64_t>(" + local(n) + ")";
    }
    std::string quadOf(int n) {
        return n == 0 ? "Reg128{}" : "makeQuadword(" + reg(n) + ", ctx->r[" + std::to_string(n) + "].u64[1])";
    }
    void noteWrite(int n, Word word, RegisterSet sources = {}) {
        sources[0] = false;
        if (word == Word::Wide)
            wideWrite_[n] = true;
        else if (word == Word::IfSources)
            writeSources_[n] |= sources;
        // A narrow emission must agree with the plan made from the wide one.
        if (words_[n] && (word == Word::Wide || (word == Word::IfSources && (sources & ~words_).any())))
            narrowFailed_ = true;
    }
    // The statement that gives GPR n (not r0) a 64-bit value, noting what the value is.
    std::string assignment(int n, const std::string& expr64, Word word, RegisterSet sources = {}) {
        used_[n] = dirty_[n] = true;
        noteWrite(n, word, sources);
        known_[n].reset();
        if (wideBases_[n])
            return wideBase(n) + " = signExtend32(lo32(" + expr64 + "));";
        if (!isNarrow(n))
            return local(n) + " = " + expr64 + ";";
        return local(n) + " = lo32(" + expr64 + ");";
    }
    static Word linkWord(uint32_t branch) { return branch + 8 < 0x80000000u ? Word::Always : Word::Wide; }
    static RegisterSet sources(int a, int b = 0) {
        RegisterSet s;
        s[a] = s[b] = true;
        return s;
    }
    void set64(int n, const std::string& expr, Word word = Word::Wide, RegisterSet from = {}) {
        if (n != 0)
            line(assignment(n, expr, word, from));
    }
    // A word result; a narrow register takes the word as it is.
    void set32(int n, const std::string& expr32) {
        set64(n, isNarrow(n) ? expr32 : "signExtend32(" + expr32 + ")", Word::Always);
    }
    void setQuad(int n, const std::string& expr) {
        if (n == 0) {
            line("(void)(" + expr + ");");
            return;
        }
        used_[n] = dirty_[n] = true;
        noteWrite(n, Word::Wide);
        line("{ const Reg128 q = " + expr + "; r" + std::to_string(n) + " = q.u64[0]; ctx->r[" +
             std::to_string(n) + "].u64[1] = q.u64[1]; }");
        known_[n].reset();
    }

    // ---- write-back of the changed registers ----
    // The statements that write back what is changed and settle an open tick budget (no top-level
    // comma: it may be a macro argument).
    std::string spillText() { return writeBackText(dirty_); }
    // The statements that write back the registers of `set` and settle the tick budget when it has
    // kBudgetOpen. Two or more statements are written as a mark that run() replaces with them, or
    // with a macro of the function's where that saves text (writeBackSets_).
    std::string writeBackText(DirtySet set) {
        for (int n = 0; n < 32; ++n) {
            if (unverified_[n] && set[kF0 + n])
                set[kFlushedF0 + n] = true;
        }
        std::string s = statementsOf(set);
        if (set.count() < 2)
            return s;
        auto [it, added] = writeBackSets_.try_emplace(s, WriteBackSet{set, writeBackSets_.size(), 0});
        ++it->second.uses;
        return kWriteBackMark + std::to_string(it->second.id) + kWriteBackMarkEnd;
    }
    std::string statementsOf(const DirtySet& set) const {
        std::string s;
        for (int n = 1; n < kTracked; ++n) {
            const bool flushed = n >= kF0 && n < kFpuAcc && set[kFlushedF0 + n - kF0];
            if (set[n])
                s += (flushed ? flushStatement(n - kF0) + " " : "") + writeBackOf(n) + " ";
        }
        // A set that a write-back macro without the flush stands for already wrote these back: they
        // are written again, flushed.
        for (int n = 0; n < 32; ++n) {
            if (set[kFlushedF0 + n] && !set[kF0 + n])
                s += flushStatement(n) + " " + writeBackOf(kF0 + n) + " ";
        }
        if (set[kBudgetOpen])
            s += kSettleBudget;
        return s;
    }
    // The body with every write-back mark replaced; the macros it uses are added to `defines` and
    // their #undefs to `undefines`.
    std::string resolveWriteBacks(std::string& defines, std::string& undefines) const;
    // The store of local n into its context slot, and the load that gives it the slot's value; the
    // GPRs and FPU registers, the commonest, through the short macros of the file header.
    std::string writeBackOf(int n) const {
        if (n < 32)
            return (isNarrow(n) ? "NXR_WN(" : "NXR_W(") + std::to_string(n) + ")";
        if (n >= kF0 && n < kFpuAcc)
            return "NXR_WF(" + std::to_string(n - kF0) + ")";
        return storeLocal(n);
    }
    std::string reloadOf(int n) const {
        if (n < 32)
            return (isNarrow(n) ? "NXR_RN(" : "NXR_R(") + std::to_string(n) + ")";
        if (n >= kF0 && n < kFpuAcc)
            return "NXR_RF(" + std::to_string(n - kF0) + ")";
        return localName(n) + " = " + slotValue(n) + ";";
    }
    void spill() {
        if (std::string s = spillText(); !s.empty())
            line(s);
    }
    // Code that may not run (a slow path, a branch's taken side) must not change what the code
    // after it believes is written back, or the register values it believes known.
    struct Arm {
        explicit Arm(FunctionEmitter& e)
            : e_(e), saved_(e.dirty_), known_(e.known_), unverified_(e.unverified_) {}
        ~Arm() {
            e_.dirty_ = saved_;
            e_.known_ = known_;
            e_.unverified_ = unverified_;
        }
        FunctionEmitter& e_;
        DirtySet saved_;
        KnownValues known_;
        FprSet unverified_;
    };
    void jumpTo(uint32_t t) {
        if (copying_ && countingOnly_ && countsAtExits_ && !copying_->inBody(t))
            chargeCountedPasses();
        if (wideBases_.any() && copying_ && !copying_->inBody(t))
            line(wideBaseWords());
        const std::string target = jumpLabel(t);
        if (target == guardLabel(t))
            noteGuardArrival(t);
        flushUnverified(t);
        const FprSet held = std::exchange(unverified_, {}); // overwritten at t before any use
        arrive(target);
        unverified_ = held;
        line("goto " + target + ";");
    }
    void noteGuardArrival(uint32_t entry) {
        auto [it, first] = guardArrivals_.try_emplace(entry, known_);
        for (size_t n = 0; !first && n < known_.size(); ++n) {
            if (it->second[n] != known_[n])
                it->second[n].reset();
        }
    }
    // An edge with the current write-back state to the label `name`. Labels take no untested
    // products: an edge flushes them.
    void arrive(const std::string& name) {
        flushUnverified(std::nullopt);
        arriving_[name] |= dirty_;
        if (!assumed_.contains(name))
            pendingDirty_[name] |= dirty_;
    }
    // The write-back state at the label `name`: what falls through to it (unless nothing does), the
    // edges emitted before it and what the plan saw arriving.
    void enterLabel(const std::string& name) {
        if (unreachable_)
            dirty_.reset();
        else
            arriving_[name] |= dirty_;
        unreachable_ = false;
        if (auto it = pendingDirty_.find(name); it != pendingDirty_.end())
            dirty_ |= it->second;
        if (plan_) {
            if (auto it = plan_->arriving.find(name); it != plan_->arriving.end())
                dirty_ |= it->second;
            if (plan_->everywhere)
                dirty_ |= *plan_->everywhere;
        }
        assumed_[name] = dirty_;
        body_ += name + ":\n";
        unverified_.reset();
    }
    // Where a jump to `t` goes: in a loop's unchecked copy its own labels; from outside a guarded
    // loop (or from a resume) into it, the loop's guard.
    const LoopGuardPlan* guardEnteredAt(uint32_t t) const {
        for (const LoopGuardPlan& g : guards_)
            if (g.entry == t)
                return &g;
        return nullptr;
    }
    std::string labelOf(uint32_t a) const {
        if (!copying_ || !copying_->inBody(a))
            return label(a);
        return countingOnly_ ? countedLabel(a) : uncheckedLabel(a);
    }
    std::string jumpLabel(uint32_t t) const {
        if (const LoopGuardPlan* g = guardEnteredAt(t); g && !copying_ && (inResumeCopy_ || !g->inBody(at_)))
            return guardLabel(t);
        return labelOf(t);
    }
    bool slotWrites(const Instruction& branch, int n) const {
        const Instruction* slot = program_.instructionAt(branch.address + 4);
        return slot && writtenGpr(*slot) == n;
    }
    bool unchecked(uint32_t access) const { return copying_ && copying_->covered.contains(access); }
    // In a nest's counted copy whose float results its guard proves in range: host operations.
    bool provenFloats() const { return copying_ && countingOnly_ && copying_->floatProof.has_value(); }
    // A runtime call or an access's out-of-line path (which writes back and settles the budget) in
    // a counted copy: that copy would go on counting a settled budget.
    void noteCallInCountedCopy() {
        if (copying_ && countingOnly_)
            countedCopyCalled_ = true;
    }
    // Where the counted copy leaves at the branch being emitted: the ticks of the back edges it took,
    // told by how far its counter moved since the guard, go off the budget in one.
    void chargeCountedPasses() {
        const LoopBound& b = *copying_->bound;
        const auto at = b.counterAtBranch.find(at_);
        if (at == b.counterAtBranch.end()) {
            countedCopyCalled_ = true; // not at a branch: emit again without counted copies
            return;
        }
        if (const LoopPointer& p = b.pointer; p.reg != 0) {
            const Instruction& branch = *program_.instructionAt(at_);
            const std::string pointer = slotWrites(branch, p.reg) ? "countedPointerAt" : u32(p.reg);
            set32(b.counter, "NXR_ALONG(" + hx(static_cast<uint32_t>(at->second)) + ", " +
                                 hx(static_cast<uint32_t>(p.atBranch.at(at_))) + ", " + pointer + ", " +
                                 std::to_string(p.step) + ", " + std::to_string(b.step) + ")");
        }
        // A branch before the entry runs after the pass's back edge.
        const int64_t from = at->second - (at_ < copying_->entry ? b.step : 0);
        line("NXR_COUNTED(" + hx(static_cast<uint32_t>(from)) + ", " + u32(b.counter) + ", " +
             std::to_string(b.step) + ");");
    }
    // A taken backward branch: the yield check, then the local jump. pc becomes the loop head and
    // the registers are written back only when the check leaves the function: the check reads
    // neither (the context is stale at it anyway), so the loop itself stores nothing. The check
    // counts down the local `tickBudget` and asks the runtime only when it runs out; from there the
    // budget is open (kBudgetOpen) until a write-back settles it, which every runtime call and exit
    // makes.
    void yieldAndJump(uint32_t head) {
        countsTicks_ = true;
        if (copying_ && countingOnly_) {
            // The guard has shown that the check cannot fire in this copy: it only counts, or its exits
            // count the ticks, or (a nest's) the guard took them all.
            if (!countsAtExits_ && !copying_->inner)
                line("NXR_COUNT_TICKS();");
            dirty_[kBudgetOpen] = true;
            jumpTo(head);
            return;
        }
        DirtySet leaving = dirty_;
        leaving[kBudgetOpen] = true; // the refill opened it, or answered that it must yield
        if (copying_ && !countingOnly_ && head == copying_->head && !reguardAfterRefill_.empty()) {
            // A refilled budget may cover the rest of the loop: its guard decides again, so that
            // the loop goes on in its counted copy (by the code with the checks up to it).
            flushUnverified(head, true);
            const std::string writeBack = wideBaseWords() + writeBackText(leaving);
            const FprSet held = std::exchange(unverified_, {});
            line("NXR_YIELD_AGAIN(" + hx(head) + ", " + writeBack + ", " + reguardAfterRefill_ + ");");
            dirty_[kBudgetOpen] = true;
            arrive(reguardAfterRefill_);
            unverified_ = held;
        } else {
            line("NXR_YIELD(" + hx(head) + ", " + wideBaseWords() + writeBackText(leaving) + ");");
            dirty_[kBudgetOpen] = true;
        }
        jumpTo(head);
    }
    void placeLabel(uint32_t a) {
        if (!unreachable_ && !endsInJump())
            flushUnverified(a);
        enterLabel(labelOf(a));
        // A join point: values known from earlier straight-line code no longer hold.
        for (auto& k : known_)
            k.reset();
    }

    // ---- runtime calls: pc, write-back and the delay-slot words around each ----
    void beginCall(uint32_t pc) {
        noteCallInCountedCopy();
        if (wideBases_.any())
            line(wideBaseWords());
        line("ctx->pc = " + hx(pc) + ";");
        spill();
        if (slotOf_) {
            line("ctx->inDelaySlot = 1;");
            line("ctx->branchPc = " + hx(*slotOf_) + ";");
        }
    }
    void endCall() {
        if (slotOf_)
            line("ctx->inDelaySlot = 0;");
    }
    // After a call that every path through here makes: the locals equal the context again.
    void calledUnconditionally() { dirty_.reset(); }
    // The locals take the context's values again; execution goes on at `next`. `budgetOpen`: the
    // call opened a tick budget, which the switch to the wide form settles.
    void reloadAfterCall(uint32_t next, bool budgetOpen = false) {
        line("NXR_RELOAD();");
        if (words_.any()) {
            // The wide form continues from its resume point at `next`.
            const bool resumable =
                next == f_.start || (f_.contains(next) && f_.resumeAddresses.contains(next));
            if (!resumable || slotOf_)
                narrowFailed_ = true;
            line("if (NXR_NOT_NARROW()) [[unlikely]] {");
            if (budgetOpen)
                line(kSettleBudget);
            line("ctx->pc = " + hx(next) + ";");
            line("return " + wideName_ + "(rdram, ctx, runtime);");
            line("}");
        }
        for (auto& k : known_)
            k.reset();
        dirty_.reset();
        unverified_.reset();
    }
    void exitTo(const std::string& pcExpr) {
        if (copying_ && countingOnly_ && countsAtExits_)
            chargeCountedPasses();
        if (wideBases_.any())
            line(wideBaseWords());
        line("ctx->pc = " + pcExpr + ";");
        spill();
        line("return;");
    }
    void gotoOrExit(uint32_t target) {
        if (f_.contains(target)) {
            jumpTo(target);
        } else {
            exitTo(hx(target));
        }
    }
    // A dispatched transfer; a call continues at its return pc when the dispatcher answers true. The
    // dispatcher sets pc to the target itself; JAL, JALR, J and JR have entry points of their own.
    void dispatch(const std::string& target, uint32_t source, uint32_t returnPc, const char* kind,
                  const std::string& op) {
        // Where the tick budget may be open (in and after a loop), a JAL or JALR hands it to the
        // dispatcher, which settles it and comes back with the next one open, so that the loop's
        // next check need not refill it. The next write-back settles that one.
        if (returnPc != 0 && dirty_[kBudgetOpen] && (op == "JAL" || op == "JALR")) {
            countsTicks_ = true;
            DirtySet registers = dirty_;
            registers[kBudgetOpen] = false;
            if (const std::string s = writeBackText(registers); !s.empty())
                line(s);
            line("if ((tickBudget = " +
                 std::string(op == "JAL" ? "dispatchGuestCall" : "dispatchGuestIndirectCall") +
                 "WithBudget(runtime, rdram, ctx, " + target + ", " + hx(source) +
                 ", tickBudget)) == kYieldNowBudget) return;");
            reloadAfterCall(returnPc, true);
            dirty_[kBudgetOpen] = true;
            return;
        }
        spill();
        const std::string args = "(runtime, rdram, ctx, " + target + ", " + hx(source);
        const std::string call = op == "JAL"    ? "dispatchGuestCall" + args + ")"
                                 : op == "JALR" ? "dispatchGuestIndirectCall" + args + ")"
                                 : op == "J"    ? "dispatchGuestJump" + args + ")"
                                 : op == "JR"   ? "dispatchGuestIndirectJump" + args + ")"
                                                : "dispatchGuestBranch" + args + ", " + hx(returnPc) +
                                                    ", GuestBranchKind::" + kind + ", \"" + op + "\")";
        // A jump never continues here: the scheduler runs its target.
        if (returnPc == 0) {
            line("return " + call + ";");
            return;
        }
        line("if (!" + call + ") return;");
        reloadAfterCall(returnPc);
    }

    void untranslatable(const Instruction& in, const std::string& why = {}) {
        Disassembly d = disassemble(in);
        std::string text = d.mnemonic + (d.operands.empty() ? "" : " " + d.operands);
        untranslated_.push_back({in.address, why.empty() ? text : text + " (" + why + ")"});
        beginCall(in.address);
        line("throwUntranslatedInstruction(" + hx(in.address) + ", \"" + text + "\");");
    }

    // The probes at a guest address, given the current register values; empty when none.
    std::string probeStatements(uint32_t address) {
        auto it = probeCalls_.find(address);
        if (it == probeCalls_.end())
            return {};
        std::string s;
        for (const ProbeCall& call : it->second) {
            std::string regs;
            for (int n : call.registers)
                regs += (regs.empty() ? "" : ", ") + reg(n);
            s += regs.empty() ? call.function + "(rdram, nullptr); "
                              : "{ const uint64_t g[] = {" + regs + "}; " + call.function + "(rdram, g); } ";
        }
        return s;
    }

    // ---- instructions ----
    void emitInstruction(const Instruction& in);
    void emitOperation(const Instruction& in); // emitInstruction without the register bookkeeping
    void emitAlu(const Instruction& in);
    bool emitMultiplyDivide(const Instruction& in);
    void emitMemory(const Instruction& in);
    void emitUnaligned(const Instruction& in, const std::string& address);
    // The statement of a load into a new local `var` and of a store of `value`: the checked macros,
    // or the plain access in a loop's unchecked copy.
    std::string loadStatement(const Instruction& in, const std::string& type, const char* bits,
                              const std::string& var, const std::string& address);
    std::string storeStatement(const Instruction& in, const std::string& type, const char* bits,
                               const std::string& value, const std::string& address);
    std::string otherPath(uint32_t address, std::string& writeBack);
    // The word and the displacement of an access in a loop's unchecked copy, as macro arguments.
    std::string uncheckedAddress(const Instruction& in, const std::string& address);
    bool emitMmi(const Instruction& in);
    bool emitMmiOperation(const Instruction& in);
    void emitCop0(const Instruction& in);
    void emitFpu(const Instruction& in);
    // Untested products (unverified_) where the code goes on at `at` (nothing: anywhere) are flushed,
    // but for those that code overwrites before anything reads or writes them back. `checked`: the
    // code there is the one with the address tests, whatever copy is being emitted.
    void flushUnverified(std::optional<uint32_t> at, bool checked = false) {
        for (int n = 0; n < 32; ++n) {
            if (unverified_[n] && !(at && fpuOverwrittenAt(n, *at, checked))) {
                unverified_[n] = false;
                line(flushStatement(n));
            }
        }
    }
    bool fpuOverwrittenAt(int n, uint32_t at, bool checked) const;
    // The body's last line is a jump: a label after it is not fallen into.
    bool endsInJump() const {
        const size_t start = body_.rfind('\n', body_.size() >= 2 ? body_.size() - 2 : 0);
        return body_.compare(start == std::string::npos ? 0 : start + 1, 5, "goto ") == 0;
    }
    // FPU register n keeps its value through every loop around `at`, and there is one: no
    // instruction of those loops writes it and none calls out.
    bool fpuHeldInLoops(int n, uint32_t at);
    // A MUL.S whose product only the next ADD.S or SUB.S into the same register reads, with only
    // FPU arithmetic that leaves the product's operands alone between them and no label: the
    // product goes untested and the sum's wider test covers both (ps2FloatSumOr). By the product's
    // address, its sum's; and by the sum's, its product's.
    const std::map<uint32_t, uint32_t>& productSums();
    std::optional<uint32_t> sumOfProduct(uint32_t product) {
        const auto& pairs = productSums();
        const auto it = pairs.find(product);
        return it == pairs.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
    // The products a sum covers: its own (whose register it overwrites) and those whose registers stay
    // live after it, tested nowhere else (a sum in a branch's delay slot among them).
    std::vector<const Instruction*> productsOfSum(uint32_t sum);
    // A product whose register stays live after its sum goes untested here only where no back edge
    // after the sum needs it flushed: the loop overwrites it first.
    bool liveProductPays(int x, uint32_t sum);
    // The sum of such a pair: the host sum, tested by ps2FloatSumOr.
    void sumAfterProduct(const Instruction& sum, const Instruction& product);
    void sumAfterLiveProducts(const Instruction& sum, const Instruction* own,
                              const std::vector<const Instruction*>& live);
    // The local that keeps an operand a deferred product overwrites, for its sum's replay.
    static std::string keptOperand(uint32_t product) { return "kept_" + labelDigits(product); }
    void emitVu0(const Instruction& in);
    void writeVector(int n, unsigned dest, const std::string& expr);
    std::string coprocessorBranchCondition(const Instruction& in);
    void emitTrap(const Instruction& in, const std::string& cond);
    void emitOverflowing(const Instruction& in, bool wide, bool subtract, const std::string& a,
                         const std::string& b, int dest);
    void emitControl(const Instruction& in);
    void emitTransferInSlot(const Instruction& first, const Instruction& second);
    // The instruction at `at` as the delay slot of `owner`.
    void emitSlot(const Instruction& owner, uint32_t at);
    void emitSlot(const Instruction& branch) { emitSlot(branch, branch.address + 4); }
    // The transfer of a branch or jump once its slot has run: to `target`, or to the register
    // value the C++ expression `target` names (through the jump table when `useTable`).
    void transferDirect(const Instruction& in, uint32_t target);
    void transferIndirect(const Instruction& in, const std::string& target, bool useTable);
    // True when a resume at `resume`, the head of a rotated loop, reaches the loop's usual entry
    // within a few instructions, with no other label on the way.
    // The branch or jump always transfers (J, JR, B): no code runs after its slot.
    bool alwaysTransfers(const Instruction& in) const;
    // The GPRs that the straight code from the function's start writes before anything reads them
    // or could write them back: entered at its start, the function needs no test of their values.
    RegisterSet writtenBeforeUse() const;
    bool resumeCopyEnds(uint32_t resume, const std::set<uint32_t>& labelled,
                        const std::set<std::pair<uint32_t, uint32_t>>& rotatedEntries) const;
    std::string branchCondition(const Instruction& in);
    // The resume at the entry of guarded loop `g`: where the context holds the constants that
    // every other way into the loop gives the registers it leaves alone, the locals take them as
    // constants and the loop goes through its guard; otherwise it resumes in its checked code, so
    // that the host compiler sees a single value of each such register in the loop's copies.
    std::string resumeAtGuard(uint32_t resume, const LoopGuardPlan& g);
    // The code of [from, to) with its labels, as the function's body lays it out.
    void emitRange(uint32_t from, uint32_t to, const std::set<uint32_t>& labelled);
    // The length in instructions of the run of integer steps at `a` that float arithmetic follows,
    // and of that arithmetic, both in straight code before `to` (no label, probe or transfer after
    // `a`); {0, 0} where there is none.
    std::pair<uint32_t, uint32_t> stepsBeforeFloatOps(uint32_t a, uint32_t to,
                                                      const std::set<uint32_t>& labelled);
    // The test at a guarded loop's entry, which starts the copies' 64-bit `bases` where it holds.
    std::string guardCondition(const LoopGuardPlan& g, bool counted, const RegisterSet& bases);
    // The straight code from `from` up to the next label, entering a guarded loop through its guard.
    void emitCopyToEntry(uint32_t from, const std::set<uint32_t>& labelled);
    void emitUncheckedCopy(const LoopGuardPlan& g, const std::set<uint32_t>& labelled);
    std::string effectiveAddress(const Instruction& in);

    const DiscoveredProgram& program_;
    const GuestFunctionInfo& f_;
    std::vector<UntranslatedInstruction>& untranslated_;
    std::set<uint32_t>& references_;
    // Debug probe calls by guest address; the entry's run before the re-entry switch.
    const std::map<uint32_t, std::vector<ProbeCall>>& probeCalls_;
    std::string body_;
    std::array<bool, kTracked> used_{};
    DirtySet dirty_;
    DirtySet written_; // every register set anywhere in the function
    // Write-back state by label name: the previous emission's (plan_); the edges emitted before the
    // label (pendingDirty_) and all edges (arriving_); what the label's code assumed (assumed_).
    const WriteBackPlan* plan_;
    std::map<std::string, DirtySet> pendingDirty_, arriving_, assumed_;
    std::set<uint32_t> loopHeads_;                                            // targets of backward transfers
    std::optional<std::vector<std::pair<uint32_t, uint32_t>>> backwardSpans_; // [target, slot] of each
    std::set<uint32_t> labels_;                                               // every label's address
    std::optional<std::map<uint32_t, uint32_t>> productSums_;                 // product -> its sum
    // Values known along straight code: GPRs 0-31, then the FPU registers' patterns
    // (known_[kKnownFpu + n]).
    KnownValues known_{};
    // What every edge into a guarded loop's guard but a resume knows, by the loop's entry.
    std::map<uint32_t, KnownValues> guardArrivals_;
    FprSet unverified_; // products left untested in their registers (their sums passed)
    // In the guarded copy being emitted: the FPU registers its guard shows to hold a power of two
    // (scales_, by pattern; scalesUsed_ those a product relies on), and those whose range-tested
    // sums keep a flag `inRangeN` that their products by such a power of two read (rangeFlagged_).
    std::map<int, uint32_t> scales_;
    FprSet scalesUsed_, rangeFlagged_;
    FprSet rangeFlags_; // every `inRangeN` local of the function
    static std::string rangeFlag(int n) { return "inRange" + std::to_string(n); }
    // ", inRangeN" where the sum into FPU register n keeps its flag, else nothing.
    std::string rangeFlagArgument(int n) {
        if (!copying_ || !rangeFlagged_[n])
            return {};
        rangeFlagKept_ = true;
        return ", " + rangeFlag(n);
    }
    bool rangeFlagKept_ = false; // the instruction being emitted sets its register's flag
    void chooseScales(const LoopGuardPlan& g);
    std::optional<std::string> scaledProduct(const Instruction& in);
    std::optional<std::string> loadedFrom(int n, uint32_t at);
    bool enteredBetween(uint32_t from, uint32_t to) const;
    std::optional<std::string> reloadingProduct(const Instruction& in);
    // Values of a guarded copy's pass that are functions of one range-tested sum (FloatChainProof.h):
    // the MFC1 that reads the sum (its FPU register), the float operations proven ordinary there
    // (by address: the sum's register), and the constants the guard tests for them.
    void chooseChains(const LoopGuardPlan& g);
    bool chainReaches(uint32_t from, uint32_t to) const;
    std::map<uint32_t, int> chainRoots_;               // MFC1 -> the sum's FPU register
    std::map<uint32_t, uint32_t> chainOps_;            // a float operation -> its chain's MFC1
    std::map<int, uint32_t> chainWords_, chainFloats_; // GPR -> word, FPR -> pattern
    FprSet chainFlags_;                                // every `chainN` local of the function
    static std::string chainFlag(int n) { return "chain" + std::to_string(n); }
    struct ChainWrap {
        int reg;
        std::string flag, host;
    };
    std::optional<ChainWrap> chainWrap_; // the host result where the chain's flag holds
    FloatChainProofs* chainProofs_ = nullptr;
    std::optional<uint32_t> slotOf_;
    bool guardLoops_ = true;
    std::vector<LoopGuardPlan> guards_;
    const LoopGuardPlan* copying_ = nullptr; // emitting this loop's unchecked copy
    RegisterSet wideBases_;                  // ... whose covered accesses' bases live in 64-bit locals
    RegisterSet wideBasesUsed_;              // the function has such locals
    bool countingOnly_ = false;              // ... the one whose yield checks only count
    bool countsAtExits_ = false;             // ... whose exits count them instead
    bool countedCopies_ = true;
    bool countedCopyCalled_ = false;
    std::string reguardAfterRefill_; // where the unchecked copy being emitted goes after a refill
    uint32_t at_ = 0;                // the instruction being emitted (not a delay slot)
    bool inResumeCopy_ = false;
    bool unreachable_ = false;     // after a transfer that always leaves, until the next label
    bool countsTicks_ = false;     // a yield check is emitted: the function has the `tickBudget` local
    bool countsPasses_ = false;    // a counted copy is emitted: the `countedFrom` and `countedLimit` locals
    bool countsAlong_ = false;     // ... one that tests its end on a pointer: `countedPointer...` locals
    bool capturesPointer_ = false; // ... whose value at a branch the exits need: `countedPointerAt`
    bool countsNest3_ = false;     // a three-level nest's counted copy is emitted: NXR_NEST_LOOPS
    // Write-back sets of two or more statements by their text: the set, a number and how often it
    // is used.
    struct WriteBackSet {
        DirtySet set;
        size_t id;
        size_t uses;
    };
    std::map<std::string, WriteBackSet> writeBackSets_;
    static constexpr char kWriteBackMark = '\x01', kWriteBackMarkEnd = '\x02';
    static constexpr const char* kSettleBudget = "NXR_SETTLE() ";
    const RegisterSet words_; // the plan's word registers (none: the wide form)
    const std::string wideName_;
    bool narrowFailed_ = false;
    RegisterSet wideWrite_;                                     // given a value that need not be a word
    std::array<RegisterSet, kTrackedRegisters> writeSources_{}; // words only when these hold words
};

} // namespace nxr::gen::detail
