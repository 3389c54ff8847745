// The lifter: decodes an image with the runtime's own pair decoder, walks the control flow from the
// start addresses, and writes each reachable pair as C++ in the scheme of LiftedVu1Scheme.h.

#include "tools/vulifter/VuLifter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "nxrRuntime/vu/VuCore.h"

namespace nxr::vulifter {

namespace {

enum class UpperKind {
    Nop,
    Add,
    Sub,
    Madd,
    Mul,
    Max,
    Mini,
    OpMsub,
    OpMula,
    Itof,
    Ftoi,
    Abs,
    Clip,
    Unsupported
};
enum class Operand { Bc, Q, I, T };

struct UpperInfo {
    UpperKind kind = UpperKind::Unsupported;
    Operand operand = Operand::T;
    bool toAcc = false;
    float scale = 1.0f;
    const char* name = "?";
};

enum class LowerKind {
    Nop,
    Loi,
    Lq,
    Sq,
    Ilw,
    Isw,
    Iaddiu,
    Isubiu,
    Fcand,
    Fcor,
    Fmand,
    Fcget,
    B,
    Bal,
    Jr,
    Ibeq,
    Ibne,
    Iadd,
    Iaddi,
    Iand,
    Ior,
    Move,
    Mr32,
    Lqi,
    Sqi,
    Sqd,
    Div,
    Waitq,
    Mtir,
    Mfir,
    Ilwr,
    Iswr,
    Xtop,
    Xitop,
    Xgkick,
    Unsupported
};

struct LowerInfo {
    LowerKind kind = LowerKind::Unsupported;
    const char* name = "?";
};

UpperInfo describeUpper(uint32_t u) {
    const uint32_t op = u & 0x3F;
    if ((op & 0x3C) != 0x3C) {
        if (op < 0x1C) {
            static const UpperInfo kBc[7] = {{UpperKind::Add, Operand::Bc, false, 1, "addbc"},
                                             {UpperKind::Sub, Operand::Bc, false, 1, "subbc"},
                                             {UpperKind::Madd, Operand::Bc, false, 1, "maddbc"},
                                             {UpperKind::Unsupported, Operand::Bc, false, 1, "msubbc"},
                                             {UpperKind::Max, Operand::Bc, false, 1, "maxbc"},
                                             {UpperKind::Mini, Operand::Bc, false, 1, "minibc"},
                                             {UpperKind::Mul, Operand::Bc, false, 1, "mulbc"}};
            return kBc[op >> 2];
        }
        switch (op) {
            case 0x1C:
                return {UpperKind::Mul, Operand::Q, false, 1, "mulq"};
            case 0x1D:
                return {UpperKind::Unsupported, Operand::I, false, 1, "maxi"};
            case 0x1E:
                return {UpperKind::Mul, Operand::I, false, 1, "muli"};
            case 0x1F:
                return {UpperKind::Unsupported, Operand::I, false, 1, "minii"};
            case 0x20:
                return {UpperKind::Add, Operand::Q, false, 1, "addq"};
            case 0x21:
                return {UpperKind::Unsupported, Operand::Q, false, 1, "maddq"};
            case 0x22:
                return {UpperKind::Add, Operand::I, false, 1, "addi"};
            case 0x23:
                return {UpperKind::Unsupported, Operand::I, false, 1, "maddi"};
            case 0x24:
                return {UpperKind::Unsupported, Operand::Q, false, 1, "subq"};
            case 0x25:
                return {UpperKind::Unsupported, Operand::Q, false, 1, "msubq"};
            case 0x26:
                return {UpperKind::Unsupported, Operand::I, false, 1, "subi"};
            case 0x27:
                return {UpperKind::Unsupported, Operand::I, false, 1, "msubi"};
            case 0x28:
                return {UpperKind::Add, Operand::T, false, 1, "add"};
            case 0x29:
                return {UpperKind::Madd, Operand::T, false, 1, "madd"};
            case 0x2A:
                return {UpperKind::Mul, Operand::T, false, 1, "mul"};
            case 0x2B:
                return {UpperKind::Unsupported, Operand::T, false, 1, "max"};
            case 0x2C:
                return {UpperKind::Sub, Operand::T, false, 1, "sub"};
            case 0x2D:
                return {UpperKind::Unsupported, Operand::T, false, 1, "msub"};
            case 0x2E:
                return {UpperKind::OpMsub, Operand::T, false, 1, "opmsub"};
            case 0x2F:
                return {UpperKind::Mini, Operand::T, false, 1, "mini"};
            default:
                return {UpperKind::Unsupported, Operand::T, false, 1, "reserved upper"};
        }
    }
    const uint32_t c = (((u >> 6) & 0x1F) << 2) | (u & 3);
    switch (c) {
        case 0x08:
        case 0x09:
        case 0x0A:
        case 0x0B:
            return {UpperKind::Madd, Operand::Bc, true, 1, "maddabc"};
        case 0x18:
        case 0x19:
        case 0x1A:
        case 0x1B:
            return {UpperKind::Mul, Operand::Bc, true, 1, "mulabc"};
        case 0x10:
            return {UpperKind::Itof, Operand::T, false, 1.0f, "itof0"};
        case 0x12:
            return {UpperKind::Itof, Operand::T, false, 1.0f / 4096.0f, "itof12"};
        case 0x14:
            return {UpperKind::Ftoi, Operand::T, false, 1.0f, "ftoi0"};
        case 0x15:
            return {UpperKind::Ftoi, Operand::T, false, 16.0f, "ftoi4"};
        case 0x1D:
            return {UpperKind::Abs, Operand::T, false, 1, "abs"};
        case 0x1F:
            return {UpperKind::Clip, Operand::T, false, 1, "clip"};
        case 0x29:
            return {UpperKind::Madd, Operand::T, true, 1, "madda"};
        case 0x2A:
            return {UpperKind::Mul, Operand::T, true, 1, "mula"};
        case 0x2E:
            return {UpperKind::OpMula, Operand::T, true, 1, "opmula"};
        case 0x2F:
        case 0x30:
            return {UpperKind::Nop, Operand::T, false, 1, "nop"};
        default: {
            static const char* const kNames[0x30] = {
                "addabc",  "addabc",  "addabc",  "addabc",         "subabc",  "subabc",  "subabc",  "subabc",
                "maddabc", "maddabc", "maddabc", "maddabc",        "msubabc", "msubabc", "msubabc", "msubabc",
                "itof0",   "itof4",   "itof12",  "itof15",         "ftoi0",   "ftoi4",   "ftoi12",  "ftoi15",
                "mulabc",  "mulabc",  "mulabc",  "mulabc",         "mulaq",   "abs",     "mulai",   "clip",
                "addaq",   "maddaq",  "addai",   "maddai",         "subaq",   "msubaq",  "subai",   "msubai",
                "adda",    "madda",   "mula",    "reserved upper", "suba",    "msuba",   "opmula",  "nop"};
            return {UpperKind::Unsupported, Operand::T, false, 1, c < 0x30 ? kNames[c] : "reserved upper"};
        }
    }
}

LowerInfo describeLower(uint32_t l) {
    if (l == 0 || l == 0x8000033Cu) {
        return {LowerKind::Nop, "nop"};
    }
    switch (l >> 25) {
        case 0x00:
            return {LowerKind::Lq, "lq"};
        case 0x01:
            return {LowerKind::Sq, "sq"};
        case 0x04:
            return {LowerKind::Ilw, "ilw"};
        case 0x05:
            return {LowerKind::Isw, "isw"};
        case 0x08:
            return {LowerKind::Iaddiu, "iaddiu"};
        case 0x09:
            return {LowerKind::Isubiu, "isubiu"};
        case 0x10:
            return {LowerKind::Unsupported, "fceq"};
        case 0x11:
            return {LowerKind::Unsupported, "fcset"};
        case 0x12:
            return {LowerKind::Fcand, "fcand"};
        case 0x13:
            return {LowerKind::Fcor, "fcor"};
        case 0x14:
            return {LowerKind::Unsupported, "fseq"};
        case 0x15:
            return {LowerKind::Unsupported, "fsset"};
        case 0x16:
            return {LowerKind::Unsupported, "fsand"};
        case 0x17:
            return {LowerKind::Unsupported, "fsor"};
        case 0x18:
            return {LowerKind::Unsupported, "fmeq"};
        case 0x1A:
            return {LowerKind::Fmand, "fmand"};
        case 0x1B:
            return {LowerKind::Unsupported, "fmor"};
        case 0x1C:
            return {LowerKind::Fcget, "fcget"};
        case 0x20:
            return {LowerKind::B, "b"};
        case 0x21:
            return {LowerKind::Bal, "bal"};
        case 0x24:
            return {LowerKind::Jr, "jr"};
        case 0x25:
            return {LowerKind::Unsupported, "jalr"};
        case 0x28:
            return {LowerKind::Ibeq, "ibeq"};
        case 0x29:
            return {LowerKind::Ibne, "ibne"};
        case 0x2C:
            return {LowerKind::Unsupported, "ibltz"};
        case 0x2D:
            return {LowerKind::Unsupported, "ibgtz"};
        case 0x2E:
            return {LowerKind::Unsupported, "iblez"};
        case 0x2F:
            return {LowerKind::Unsupported, "ibgez"};
        case 0x40:
            break;
        default:
            return {LowerKind::Unsupported, "reserved lower"};
    }
    const uint32_t low = l & 0x3F;
    if (low < 0x3C) {
        switch (low) {
            case 0x30:
                return {LowerKind::Iadd, "iadd"};
            case 0x31:
                return {LowerKind::Unsupported, "isub"};
            case 0x32:
                return {LowerKind::Iaddi, "iaddi"};
            case 0x34:
                return {LowerKind::Iand, "iand"};
            case 0x35:
                return {LowerKind::Ior, "ior"};
            default:
                return {LowerKind::Unsupported, "reserved lower"};
        }
    }
    switch (((l >> 4) & 0x7C) | (l & 3)) {
        case 0x30:
            return {LowerKind::Move, "move"};
        case 0x31:
            return {LowerKind::Mr32, "mr32"};
        case 0x34:
            return {LowerKind::Lqi, "lqi"};
        case 0x35:
            return {LowerKind::Sqi, "sqi"};
        case 0x36:
            return {LowerKind::Unsupported, "lqd"};
        case 0x37:
            return {LowerKind::Sqd, "sqd"};
        case 0x38:
            return {LowerKind::Div, "div"};
        case 0x39:
            return {LowerKind::Unsupported, "sqrt"};
        case 0x3A:
            return {LowerKind::Unsupported, "rsqrt"};
        case 0x3B:
            return {LowerKind::Waitq, "waitq"};
        case 0x3C:
            return {LowerKind::Mtir, "mtir"};
        case 0x3D:
            return {LowerKind::Mfir, "mfir"};
        case 0x3E:
            return {LowerKind::Ilwr, "ilwr"};
        case 0x3F:
            return {LowerKind::Iswr, "iswr"};
        case 0x40:
            return {LowerKind::Unsupported, "rnext"};
        case 0x41:
            return {LowerKind::Unsupported, "rget"};
        case 0x42:
            return {LowerKind::Unsupported, "rinit"};
        case 0x43:
            return {LowerKind::Unsupported, "rxor"};
        case 0x64:
            return {LowerKind::Unsupported, "mfp"};
        case 0x68:
            return {LowerKind::Xtop, "xtop"};
        case 0x69:
            return {LowerKind::Xitop, "xitop"};
        case 0x6C:
            return {LowerKind::Xgkick, "xgkick"};
        case 0x70:
            return {LowerKind::Unsupported, "esadd"};
        case 0x71:
            return {LowerKind::Unsupported, "ersadd"};
        case 0x72:
            return {LowerKind::Unsupported, "eleng"};
        case 0x73:
            return {LowerKind::Unsupported, "erleng"};
        case 0x74:
            return {LowerKind::Unsupported, "eatanxy"};
        case 0x75:
            return {LowerKind::Unsupported, "eatanxz"};
        case 0x76:
            return {LowerKind::Unsupported, "esum"};
        case 0x78:
            return {LowerKind::Unsupported, "esqrt"};
        case 0x79:
            return {LowerKind::Unsupported, "ersqrt"};
        case 0x7A:
            return {LowerKind::Unsupported, "ercpr"};
        case 0x7B:
            return {LowerKind::Unsupported, "waitp"};
        case 0x7C:
            return {LowerKind::Unsupported, "esin"};
        case 0x7D:
            return {LowerKind::Unsupported, "eatan"};
        case 0x7E:
            return {LowerKind::Unsupported, "eexp"};
        default:
            return {LowerKind::Unsupported, "reserved lower"};
    }
}

bool isBranch(LowerKind k) {
    return k == LowerKind::B || k == LowerKind::Bal || k == LowerKind::Jr || k == LowerKind::Ibeq ||
           k == LowerKind::Ibne;
}

int32_t imm11(uint32_t l) {
    return static_cast<int32_t>((l & 0x7FF) ^ 0x400) - 0x400;
}

std::string hex(uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

std::string label(uint32_t pc) {
    char text[16];
    std::snprintf(text, sizeof text, "b_%04x", pc);
    return text;
}

struct Pair {
    uint32_t pc = 0;
    uint32_t lower = 0, upper = 0;
    bool ibit = false, ebit = false;
    UpperInfo up;
    LowerInfo low;
    uint8_t swapReg = 0;
    uint8_t ialuViReg = 0; // the VI register an integer-ALU lower instruction changes
};

class Lifter {
public:
    explicit Lifter(const CensusImage& image) : image_(image), core_(std::make_unique<VuCore>(1)) {}

    bool run(LiftedProgram& out, std::string& error);

private:
    bool fetch(uint32_t pc, Pair& pair, std::string& error);
    bool walk(std::string& error);
    void emitProgram(LiftedProgram& out);
    void emitPair(std::ostringstream& o, const Pair& p);
    // `chained`: a member of a chain, whose range test the chain shares.
    void emitUpper(std::ostringstream& o, const Pair& p, bool chained = false);
    void emitLower(std::ostringstream& o, const Pair& p);
    void emitBranchResolution(std::ostringstream& o, const Pair& branch, bool ending);

    // Which lanes of VF and ACC hold a value that clamping would leave as it is (bit 8 x .. 1 w),
    // as the code emitted so far leaves them. Nothing is known at a block head: a start may enter
    // there with any register contents.
    void forgetCleanLanes();
    void noteUpperWrites(const Pair& p);
    void noteLowerWrites(const Pair& p);
    std::string operand4(uint32_t reg);
    std::string operand1(uint32_t reg, int lane);
    uint32_t vfUsed() const;

    // Clamped copies (L.cvf) of the registers read unclamped more often than they are written,
    // weighing pairs inside loops eight times: such reads then cost a load, and every write of the
    // register renews its copy. A first emission counts, the second uses the choice.
    void noteDirtyRead(uint32_t reg);
    void noteVfWrites(std::ostringstream& o, const Pair& p);
    void findLoops();
    uint32_t weightOf(uint32_t pc) const;

    const CensusImage& image_;
    std::unique_ptr<VuCore> core_;
    std::map<uint32_t, Pair> pairs_; // reachable pairs
    std::set<uint32_t> heads_;
    std::set<uint32_t> delaySlots_;
    uint8_t cleanVf_[32] = {};
    uint8_t cleanAcc_ = 0;
    // A DIV and then a WAITQ in this block: Q holds that quotient, landed and so clamped.
    bool divInBlock_ = false;
    bool cleanQ_ = false;
    // A WAITQ and no DIV since, in this block: no quotient is on its way, Q is final.
    bool qSettled_ = false;
    // A DIV whose next pair is a WAITQ of the same block keeps its quotient in a local until then.
    bool divFeedsWaitq(const Pair& p) const;
    // A plain result that only an FTOI reads, which gives 0 for a lane below the normal range
    // whether it is flushed or not (liftStoreForFtoi).
    bool onlyConvertedNext(const Pair& p) const;
    // Whether an integer write must be noted for a branch or an exit in the very next pair.
    bool viWriteSeenNext(const Pair& p) const;
    // The 16-bit value a conditional branch reads from a VI register.
    std::string branchVi(const Pair& branch, uint32_t reg) const;
    bool quotientInLocal_ = false;

    // A chain of multiply-adds (LiftedVu1Scheme.h, liftChainStore): the pairs left in it, the
    // register its last member writes when that is a VF register (0: ACC), and the code that
    // replays its members one by one when the shared range test fails.
    uint32_t chainLength(uint32_t pc) const;
    bool chainMember(const Pair& p, bool first) const;
    void beginChain(std::ostringstream& o, uint32_t pc, uint32_t length);
    void endChain(std::ostringstream& o);
    uint32_t chainLeft_ = 0;
    uint32_t chainDst_ = 0;
    bool chainSavesDst_ = false;
    std::ostringstream chainReplay_;
    // After such a WAITQ, until the next DIV in the block: Q is the local `landedQ`.
    bool landedQInLocal_ = false;

    std::vector<std::pair<uint32_t, uint32_t>> loops_; // [head, end) of each backward branch
    bool counting_ = false;
    uint32_t weight_ = 1;            // of the pair being emitted
    uint32_t clampedSinceWrite_ = 0; // registers already read clamped since their last write
    double readScore_[32] = {};
    double writeScore_[32] = {};
    uint32_t shadowed_ = 0;
    // Shadowed registers that chain members read as fs: their zero lanes are kept with the
    // shadow (L.zvf), renewed with it.
    uint32_t zeroShadowed_ = 0;
    // The VI registers whose every write is a 16-bit sum (IADD, IADDI, IADDIU, ISUBIU and the
    // address steps of LQI, SQI, SQD), which the interpreter sign-extends into the slot: their
    // locals keep the sum unextended (LiftLocals). Registers that other instructions write keep
    // the interpreter's exact slot value throughout.
    uint32_t viUnextended_ = 0;
    void findUnextendedVi();
    void renewShadow(std::ostringstream& o, uint32_t reg, bool clean, const char* indent) const;
};

void Lifter::forgetCleanLanes() {
    std::fill(std::begin(cleanVf_), std::end(cleanVf_), uint8_t{0});
    cleanVf_[0] = 15; // VF0 reads (0, 0, 0, 1) throughout
    cleanAcc_ = 0;
    divInBlock_ = cleanQ_ = qSettled_ = landedQInLocal_ = false;
    clampedSinceWrite_ = 0;
}

// Results of the FMAC family are finite and never denormal (the operands are clamped, the rounding
// is toward zero, and the result write flushes what falls below the range); ITOF and ABS are too.
void Lifter::noteUpperWrites(const Pair& p) {
    const uint32_t u = p.upper;
    const auto dest = static_cast<uint8_t>((u >> 21) & 15);
    const uint32_t ft = (u >> 16) & 31, fd = (u >> 6) & 31;
    switch (p.up.kind) {
        case UpperKind::Add:
        case UpperKind::Sub:
        case UpperKind::Madd:
        case UpperKind::Mul:
        case UpperKind::Max:
        case UpperKind::Mini:
        case UpperKind::OpMsub:
        case UpperKind::OpMula:
            if (p.up.toAcc || p.up.kind == UpperKind::OpMula) {
                cleanAcc_ |= dest;
            } else {
                cleanVf_[fd] |= dest;
            }
            break;
        case UpperKind::Itof:
        case UpperKind::Abs:
            cleanVf_[ft] |= dest;
            break;
        case UpperKind::Ftoi:
            cleanVf_[ft] &= static_cast<uint8_t>(~dest);
            break;
        default:
            break;
    }
    cleanVf_[0] = 15;
}

void Lifter::noteLowerWrites(const Pair& p) {
    const uint32_t l = p.lower;
    const auto dest = static_cast<uint8_t>((l >> 21) & 15);
    const uint32_t ft = (l >> 16) & 31, fs = (l >> 11) & 31;
    switch (p.low.kind) {
        case LowerKind::Lq:
        case LowerKind::Lqi:
        case LowerKind::Mfir:
            cleanVf_[ft] &= static_cast<uint8_t>(~dest);
            break;
        case LowerKind::Move:
            cleanVf_[ft] = static_cast<uint8_t>((cleanVf_[ft] & ~dest) | (cleanVf_[fs] & dest));
            break;
        case LowerKind::Mr32: {
            // x takes y, y takes z, z takes w, w takes x
            const uint8_t c = cleanVf_[fs];
            const auto rotated = static_cast<uint8_t>(((c << 1) & 0xE) | ((c >> 3) & 1));
            cleanVf_[ft] = static_cast<uint8_t>((cleanVf_[ft] & ~dest) | (rotated & dest));
            break;
        }
        default:
            break;
    }
    cleanVf_[0] = 15;
}

// A clamped operand, or the plain value when every lane is known clean (a dirty lane outside the
// destination would still cost a denormal's slow path).
// VF0 reads (0, 0, 0, 1) throughout: its lanes are constants.
std::string Lifter::operand4(uint32_t reg) {
    if (reg == 0) {
        return "_mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f)";
    }
    const bool clean = reg == 32 ? cleanAcc_ == 15 : cleanVf_[reg] == 15;
    if (!clean && reg != 32) {
        noteDirtyRead(reg);
        if ((shadowed_ >> reg) & 1) {
            return "liftClean4(L.cvf[" + std::to_string(reg) + "])";
        }
    }
    const std::string name = reg == 32 ? "L.acc" : "L.vf[" + std::to_string(reg) + "]";
    return (clean ? "liftClean4(" : "liftClamp4(") + name + ")";
}

std::string Lifter::operand1(uint32_t reg, int lane) {
    if (reg == 0) {
        return lane == 3 ? "1.0f" : "0.0f";
    }
    const uint8_t bit = static_cast<uint8_t>(8 >> lane);
    const bool clean = (reg == 32 ? cleanAcc_ : cleanVf_[reg]) & bit;
    const std::string read = "liftLaneBits<" + std::to_string(lane) + ">(";
    const std::string index = "[" + std::to_string(reg) + "])";
    if (!clean && reg != 32) {
        noteDirtyRead(reg);
        if ((shadowed_ >> reg) & 1) {
            return "liftCleanOperand(" + read + "L.cvf" + index + ")";
        }
    }
    const std::string name = reg == 32 ? read + "L.acc)" : read + "L.vf" + index;
    return (clean ? "liftCleanOperand(" : "liftClampOperand(") + name + ")";
}

// The compiler shares one clamp between reads with no write in between (within a block), so only
// the first counts.
void Lifter::noteDirtyRead(uint32_t reg) {
    if (counting_ && ((clampedSinceWrite_ >> reg) & 1) == 0) {
        readScore_[reg] += weight_;
        clampedSinceWrite_ |= 1u << reg;
    }
}

void Lifter::findLoops() {
    for (const auto& [pc, p] : pairs_) {
        if (p.low.kind == LowerKind::B || p.low.kind == LowerKind::Ibeq || p.low.kind == LowerKind::Ibne) {
            const uint32_t target = (pc + 8 + static_cast<uint32_t>(imm11(p.lower) * 8)) & 0x3FFF;
            if (target <= pc) {
                loops_.emplace_back(target, pc + 16);
            }
        }
    }
}

uint32_t Lifter::weightOf(uint32_t pc) const {
    for (const auto& [head, end] : loops_) {
        if (pc >= head && pc < end) {
            return 8;
        }
    }
    return 1;
}

// Every VF register any reachable pair names in a register field, whatever its instruction: the
// locals of these are loaded and written back, and the exact evaluation's copies stay among them.
uint32_t Lifter::vfUsed() const {
    uint32_t used = 1;
    for (const auto& [pc, p] : pairs_) {
        used |= 1u << ((p.upper >> 16) & 31) | 1u << ((p.upper >> 11) & 31) | 1u << ((p.upper >> 6) & 31);
        if (!p.ibit) {
            used |= 1u << ((p.lower >> 16) & 31) | 1u << ((p.lower >> 11) & 31);
        }
    }
    return used;
}

bool Lifter::fetch(uint32_t pc, Pair& pair, std::string& error) {
    if (uint64_t{pc} + 8 > image_.codeHi) {
        error = "code runs past the end of the image at " + hex(pc, 4);
        return false;
    }
    VuDecodedPair decoded{};
    decodeVuPair(*core_, decoded, image_.bytes.data(), pc);
    pair.pc = pc;
    pair.lower = decoded.lowerWord;
    pair.upper = decoded.upperWord;
    pair.ibit = decoded.ibit;
    pair.ebit = decoded.ebit;
    pair.up = describeUpper(pair.upper);
    pair.low = pair.ibit ? LowerInfo{LowerKind::Loi, "loi"} : describeLower(pair.lower);
    pair.swapReg = pair.ibit ? 0 : decoded.swapReg;
    const uint32_t viDst = decoded.lower.viDst & ~1u;
    pair.ialuViReg =
        !pair.ibit && decoded.lower.ialuVi && viDst != 0 ? static_cast<uint8_t>(__builtin_ctz(viDst)) : 0;
    if (pair.up.kind == UpperKind::Unsupported) {
        error = std::string("instruction ") + pair.up.name + " (" + hex(pair.upper) + ") at " + hex(pc, 4) +
                " is outside the lifted scheme";
        return false;
    }
    if (pair.low.kind == LowerKind::Unsupported) {
        error = std::string("instruction ") + pair.low.name + " (" + hex(pair.lower) + ") at " + hex(pc, 4) +
                " is outside the lifted scheme";
        return false;
    }
    return true;
}

bool Lifter::walk(std::string& error) {
    std::vector<uint32_t> work;
    for (uint32_t entry : image_.entries) {
        heads_.insert(entry);
        work.push_back(entry);
    }
    auto branchTarget = [](const Pair& p) {
        return (p.pc + 8 + static_cast<uint32_t>(imm11(p.lower) * 8)) & 0x3FFF;
    };
    while (!work.empty()) {
        const uint32_t pc = work.back();
        work.pop_back();
        if (pairs_.count(pc) != 0) {
            continue;
        }
        Pair p;
        if (!fetch(pc, p, error)) {
            return false;
        }
        pairs_[pc] = p;
        if (!isBranch(p.low.kind) && !p.ebit) {
            work.push_back(pc + 8);
            continue;
        }
        // The delay slot runs as part of the branch or the end.
        Pair slot;
        if (!fetch(pc + 8, slot, error)) {
            return false;
        }
        if (isBranch(slot.low.kind) || slot.ebit) {
            error = "the delay slot at " + hex(pc + 8, 4) + " holds a branch or an E bit";
            return false;
        }
        pairs_[pc + 8] = slot;
        delaySlots_.insert(pc + 8);
        if (p.ebit) {
            continue; // branch or not, the run ends after the delay slot
        }
        switch (p.low.kind) {
            case LowerKind::B:
                heads_.insert(branchTarget(p));
                work.push_back(branchTarget(p));
                break;
            case LowerKind::Bal:
                heads_.insert(branchTarget(p));
                work.push_back(branchTarget(p));
                heads_.insert(pc + 16); // where the subroutine's JR comes back
                work.push_back(pc + 16);
                break;
            case LowerKind::Ibeq:
            case LowerKind::Ibne:
                heads_.insert(branchTarget(p));
                work.push_back(branchTarget(p));
                work.push_back(pc + 16);
                break;
            default: // JR: heads are dispatched at run time, anything else is handed off
                break;
        }
    }
    for (uint32_t slot : delaySlots_) {
        if (heads_.count(slot) != 0) {
            error = "the delay slot at " + hex(slot, 4) + " is also a block head";
            return false;
        }
    }
    return true;
}

// Upper instructions. Operands are clamped on every use unless known clean; the result write is
// liftStoreMasked for the arithmetic families and a plain lane store for the rest.
void Lifter::emitUpper(std::ostringstream& o, const Pair& p, bool chained) {
    const uint32_t u = p.upper;
    const UpperInfo& up = p.up;
    const uint32_t dest = (u >> 21) & 15;
    const uint32_t ft = (u >> 16) & 31, fs = (u >> 11) & 31, fd = (u >> 6) & 31;
    if (up.kind == UpperKind::Nop || (dest == 0 && up.kind != UpperKind::Clip)) {
        return;
    }
    auto lanes = [&](auto body) {
        for (int lane = 0; lane < 4; ++lane) {
            if (dest & (8u >> lane)) {
                body(lane);
            }
        }
    };
    char line[256];
    switch (up.kind) {
        case UpperKind::Clip:
            std::snprintf(line, sizeof line, "        liftClip(core, L.vf[%u], liftLaneBits<3>(L.vf[%u]));\n",
                          fs, ft);
            o << line;
            return;
        case UpperKind::Itof:
            std::snprintf(line, sizeof line,
                          "        liftStoreLanes4(L.vf[%u], liftItof4(L.vf[%u], %af), %u);\n", ft, fs,
                          static_cast<double>(up.scale), dest);
            o << line;
            return;
        case UpperKind::Ftoi:
            std::snprintf(
                line, sizeof line,
                "        liftStoreLanes4(L.vf[%u], liftFtoi4<0x%08Xu>(liftClean4(L.vf[%u])), %u);\n", ft,
                std::bit_cast<uint32_t>(up.scale), fs, dest);
            o << line;
            return;
        case UpperKind::Abs:
            std::snprintf(line, sizeof line, "        liftStoreLanes4(L.vf[%u], liftAbs4(%s), %u);\n", ft,
                          operand4(fs).c_str(), dest);
            o << line;
            return;
        default:
            break;
    }
    const bool outer = up.kind == UpperKind::OpMsub || up.kind == UpperKind::OpMula;
    const std::string dst =
        up.toAcc || up.kind == UpperKind::OpMula ? std::string("L.acc") : "L.vf[" + std::to_string(fd) + "]";
    // A chain member's zero lanes of fs: kept with its shadow, or found here.
    const std::string zeroLanes = ((zeroShadowed_ >> fs) & 1) != 0
                                      ? "liftZeros(L.zvf[" + std::to_string(fs) + "])"
                                      : "liftZeroLanes(s)";
    auto store = [&] {
        if (up.kind == UpperKind::Max || up.kind == UpperKind::Mini) {
            std::snprintf(line, sizeof line, "            liftStoreLanes4(%s, _mm_castps_si128(r), %u);\n",
                          dst.c_str(), dest);
        } else if (!outer && up.kind == UpperKind::Madd) {
            std::snprintf(
                line, sizeof line,
                chained ? "            liftChainStore(core, L, K, flags, chain, %su, r, s, b, %s, %u, %s);\n"
                        : "            liftStoreProductSum(core, L, K, flags, %su, r, s, b, %s, %u);\n",
                hex(u).c_str(), dst.c_str(), dest, zeroLanes.c_str());
        } else if (onlyConvertedNext(p)) {
            std::snprintf(line, sizeof line,
                          "            liftStoreForFtoi(core, L, K, flags, %su, r, %s, %u);\n",
                          hex(u).c_str(), dst.c_str(), dest);
        } else {
            const bool productSum = up.kind == UpperKind::Madd || up.kind == UpperKind::OpMsub;
            std::snprintf(line, sizeof line,
                          "            liftStoreMasked(core, L, K, flags, %su, r, %s, %u, %s);\n",
                          hex(u).c_str(), dst.c_str(), dest, productSum ? "true" : "false");
        }
        o << line << "        }\n";
    };
    if (!outer) {
        // Four lanes at once, as the interpreter computes them.
        o << "        {\n            const __m128 s = " << operand4(fs) << ";\n";
        switch (up.operand) {
            case Operand::Bc:
                if (cleanVf_[ft] & (8 >> (u & 3))) {
                    std::snprintf(line, sizeof line, "            const __m128 b = _mm_set1_ps(%s);\n",
                                  operand1(ft, static_cast<int>(u & 3)).c_str());
                } else {
                    // The whole register clamped, which the compiler shares between the pairs
                    // broadcasting its lanes.
                    std::snprintf(line, sizeof line,
                                  "            const __m128 t = %s;\n            const __m128 b = "
                                  "_mm_shuffle_ps(t, t, 0x%02X);\n",
                                  operand4(ft).c_str(), 0x55 * (u & 3));
                }
                break;
            case Operand::Q:
                std::snprintf(
                    line, sizeof line,
                    landedQInLocal_ ? "            const __m128 b = landedQ;\n"
                    : cleanQ_ ? "            const __m128 b = _mm_set1_ps(liftCleanOperand(core.regs.q));\n"
                              : "            const __m128 b = _mm_set1_ps(liftClampOperand(core.regs.q));\n");
                break;
            case Operand::I:
                std::snprintf(line, sizeof line,
                              "            const __m128 b = _mm_set1_ps(liftClampOperand(core.regs.i));\n");
                break;
            case Operand::T:
                std::snprintf(line, sizeof line, "            const __m128 b = %s;\n", operand4(ft).c_str());
                break;
        }
        o << line;
        const char* expression = "";
        switch (up.kind) {
            case UpperKind::Add:
                expression = "_mm_add_ps(s, b)";
                break;
            case UpperKind::Sub:
                expression = "_mm_sub_ps(s, b)";
                break;
            case UpperKind::Mul:
                expression = "_mm_mul_ps(s, b)";
                break;
            case UpperKind::Madd:
                expression = "_mm_add_ps(acc, _mm_mul_ps(s, b))";
                o << "            const __m128 acc = " << operand4(32) << ";\n";
                break;
            case UpperKind::Max:
                expression = "_mm_max_ps(s, b)";
                break;
            case UpperKind::Mini:
                expression = "_mm_min_ps(s, b)";
                break;
            default:
                break;
        }
        std::snprintf(line, sizeof line, "            const __m128 r = %s;\n", expression);
        o << line;
        store();
        return;
    }
    o << "        {\n            uint32_t r[4] = {0, 0, 0, 0};\n";
    switch (up.operand) {
        case Operand::Bc:
            o << "            const float b = " << operand1(ft, static_cast<int>(u & 3)) << ";\n";
            break;
        case Operand::Q:
            o << (landedQInLocal_ ? "            const float b = _mm_cvtss_f32(landedQ);\n"
                                  : "            const float b = liftClampOperand(core.regs.q);\n");
            break;
        case Operand::I:
            o << "            const float b = liftClampOperand(core.regs.i);\n";
            break;
        case Operand::T:
            break;
    }
    static const int kOuterS[3] = {1, 2, 0};
    static const int kOuterT[3] = {2, 0, 1};
    lanes([&](int lane) {
        char s[48], b[48], a[48];
        if (lane == 3) {
            o << "            r[3] = 0;\n";
            return;
        }
        std::snprintf(s, sizeof s, "%s", operand1(fs, outer ? kOuterS[lane] : lane).c_str());
        if (up.operand == Operand::T) {
            std::snprintf(b, sizeof b, "%s", operand1(ft, outer ? kOuterT[lane] : lane).c_str());
        } else {
            std::snprintf(b, sizeof b, "b");
        }
        std::snprintf(a, sizeof a, "%s", operand1(32, lane).c_str());
        switch (up.kind) {
            case UpperKind::Add:
                std::snprintf(line, sizeof line, "            r[%d] = liftFloatBits(%s + %s);\n", lane, s, b);
                break;
            case UpperKind::Sub:
                std::snprintf(line, sizeof line, "            r[%d] = liftFloatBits(%s - %s);\n", lane, s, b);
                break;
            case UpperKind::Mul:
            case UpperKind::OpMula:
                std::snprintf(line, sizeof line, "            r[%d] = liftFloatBits(%s * %s);\n", lane, s, b);
                break;
            case UpperKind::Madd:
                std::snprintf(
                    line, sizeof line,
                    "            { const float product = %s * %s; r[%d] = liftFloatBits(%s + product); }\n",
                    s, b, lane, a);
                break;
            case UpperKind::OpMsub:
                std::snprintf(
                    line, sizeof line,
                    "            { const float product = %s * %s; r[%d] = liftFloatBits(%s - product); }\n",
                    s, b, lane, a);
                break;
            case UpperKind::Max:
                std::snprintf(
                    line, sizeof line,
                    "            { const float s = %s, t = %s; r[%d] = liftFloatBits(s > t ? s : t); }\n", s,
                    b, lane);
                break;
            case UpperKind::Mini:
                std::snprintf(
                    line, sizeof line,
                    "            { const float s = %s, t = %s; r[%d] = liftFloatBits(s < t ? s : t); }\n", s,
                    b, lane);
                break;
            default:
                line[0] = '\0';
                break;
        }
        o << line;
    });
    store();
}

void Lifter::emitLower(std::ostringstream& o, const Pair& p) {
    const uint32_t l = p.lower;
    const uint32_t dest = (l >> 21) & 15;
    const uint32_t ft = (l >> 16) & 31, fs = (l >> 11) & 31;
    const uint32_t it = (l >> 16) & 15, is = (l >> 11) & 15, id = (l >> 6) & 15;
    const uint32_t fsf = (l >> 21) & 3, ftf = (l >> 23) & 3;
    const int32_t i5 = static_cast<int32_t>(((l >> 6) & 0x1F) ^ 0x10) - 0x10;
    const int32_t i11 = imm11(l);
    const uint32_t i15 = (((l >> 21) & 15) << 11) | (l & 0x7FF);
    const uint32_t i24 = l & 0xFFFFFF;
    int loadLane = 3;
    for (int lane = 0; lane < 4; ++lane) {
        if (dest & (8u >> lane)) {
            loadLane = lane;
            break;
        }
    }
    char line[320];
    auto emit = [&](const char* format, auto... args) {
        std::snprintf(line, sizeof line, format, args...);
        o << line;
    };
    auto setVi = [&](uint32_t reg, const std::string& value) {
        if (reg != 0) {
            emit("        L.vi[%u] = %s;\n", reg, value.c_str());
        }
    };
    auto vi = [](uint32_t reg) { return "static_cast<uint32_t>(L.vi[" + std::to_string(reg) + "])"; };
    auto sext = [](const std::string& v) { return "static_cast<int32_t>(static_cast<int16_t>(" + v + "))"; };
    // A 16-bit sum: left unextended where the register's local may hold it so (LiftLocals).
    auto sum = [&](uint32_t reg, const std::string& v) {
        return ((viUnextended_ >> reg) & 1) != 0 ? "static_cast<int32_t>(" + v + ")" : sext(v);
    };
    // A read of the whole slot, as IAND and IOR combine them.
    auto slot = [&](uint32_t reg) {
        return ((viUnextended_ >> reg) & 1) != 0 ? "static_cast<uint32_t>(" + sext(vi(reg)) + ")" : vi(reg);
    };
    auto address = [](const std::string& quadword) { return "((" + quadword + ") * 16u & mask)"; };
    const std::string i11s = std::to_string(static_cast<uint32_t>(i11)) + "u";
    switch (p.low.kind) {
        case LowerKind::Nop:
        case LowerKind::B:
            return;
        case LowerKind::Loi:
            emit("        core.regs.i = vuClamp(%su);\n", hex(l).c_str());
            return;
        case LowerKind::Lq:
            emit("        liftLoadQuad(L.vf[%u], mem + %s, %u);\n", ft,
                 address(vi(is) + " + " + i11s).c_str(), dest);
            return;
        case LowerKind::Sq:
            emit("        liftStoreQuad(mem + %s, L.vf[%u], %u);\n", address(vi(it) + " + " + i11s).c_str(),
                 fs, dest);
            return;
        case LowerKind::Ilw:
            setVi(it, "liftLoad16(mem + " + address(vi(is) + " + " + i11s) + " + " +
                          std::to_string(4 * loadLane) + ")");
            return;
        case LowerKind::Isw:
            emit("        liftStoreVi(mem + %s, %s, %u);\n", address(vi(is) + " + " + i11s).c_str(),
                 vi(it).c_str(), dest);
            return;
        case LowerKind::Iaddiu:
            setVi(it, sum(it, vi(is) + " + " + std::to_string(i15) + "u"));
            return;
        case LowerKind::Isubiu:
            setVi(it, sum(it, vi(is) + " - " + std::to_string(i15) + "u"));
            return;
        case LowerKind::Iaddi:
            setVi(it, sum(it, vi(is) + " + " + std::to_string(static_cast<uint32_t>(i5)) + "u"));
            return;
        case LowerKind::Iadd:
            setVi(id, sum(id, vi(is) + " + " + vi(it)));
            return;
        case LowerKind::Iand:
            setVi(id, "static_cast<int32_t>(" + slot(is) + " & " + slot(it) + ")");
            return;
        case LowerKind::Ior:
            setVi(id, "static_cast<int32_t>(" + slot(is) + " | " + slot(it) + ")");
            return;
        case LowerKind::Fcand:
            emit("        L.vi[1] = (core.regs.clip & %uu) != 0 ? 1 : 0;\n", i24);
            return;
        case LowerKind::Fcor:
            emit("        L.vi[1] = ((core.regs.clip | %uu) & 0xFFFFFFu) == 0xFFFFFFu ? 1 : 0;\n", i24);
            return;
        case LowerKind::Fcget:
            setVi(it, "static_cast<int32_t>(core.regs.clip & 0xFFFu)");
            return;
        case LowerKind::Fmand:
            setVi(it, "static_cast<int32_t>(" + vi(is) + " & 0xFFFFu & core.regs.mac)");
            return;
        case LowerKind::Bal:
            setVi(it, std::to_string((p.pc + 16) / 8));
            return;
        case LowerKind::Jr:
            emit("        jumpTarget = (%s & 0x7FFu) * 8u;\n", vi(is).c_str());
            return;
        case LowerKind::Ibeq:
        case LowerKind::Ibne:
            emit("        taken = (%s %s %s);\n", branchVi(p, it).c_str(),
                 p.low.kind == LowerKind::Ibeq ? "==" : "!=", branchVi(p, is).c_str());
            return;
        case LowerKind::Move:
            emit("        liftStoreLanes(L.vf[%u], L.vf[%u], %u);\n", ft, fs, dest);
            return;
        case LowerKind::Mr32:
            // x takes y, y takes z, z takes w, w takes x
            emit("        liftStoreLanes4(L.vf[%u], _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const "
                 "__m128i*>(L.vf[%u])), 0x39), %u);\n",
                 ft, fs, dest);
            return;
        case LowerKind::Lqi:
            emit("        liftLoadQuad(L.vf[%u], mem + %s, %u);\n", ft,
                 address(vi(is) + " & 0xFFFFu").c_str(), dest);
            setVi(is, sum(is, vi(is) + " + 1u"));
            return;
        case LowerKind::Sqi:
            emit("        liftStoreQuad(mem + %s, L.vf[%u], %u);\n", address(vi(it) + " & 0xFFFFu").c_str(),
                 fs, dest);
            setVi(it, sum(it, vi(it) + " + 1u"));
            return;
        case LowerKind::Sqd:
            setVi(it, sum(it, vi(it) + " - 1u"));
            emit("        liftStoreQuad(mem + %s, L.vf[%u], %u);\n", address(vi(it) + " & 0xFFFFu").c_str(),
                 fs, dest);
            return;
        case LowerKind::Div:
            if (quotientInLocal_) {
                // Both operands broadcast: the quotient comes out as its readers take it.
                emit("        quotient = liftDivide4(liftBroadcast<%u>(%s), liftBroadcast<%u>(%s));\n", fsf,
                     operand4(fs).c_str(), ftf, operand4(ft).c_str());
            } else {
                emit("        liftDiv(core, %s, %s);\n", operand1(fs, static_cast<int>(fsf)).c_str(),
                     operand1(ft, static_cast<int>(ftf)).c_str());
            }
            divInBlock_ = true;
            qSettled_ = false;
            landedQInLocal_ = false;
            return;
        case LowerKind::Waitq:
            cleanQ_ = cleanQ_ || divInBlock_; // the wait happened at issue
            qSettled_ = true;
            return;
        case LowerKind::Mtir:
            setVi(it, sext("liftLaneBits<" + std::to_string(fsf) + ">(L.vf[" + std::to_string(fs) + "])"));
            return;
        case LowerKind::Mfir:
            emit("        { const uint32_t v = static_cast<uint32_t>(%s); const uint32_t lanes[4] = {v, v, "
                 "v, v}; "
                 "liftStoreLanes(L.vf[%u], lanes, %u); }\n",
                 sext(vi(is)).c_str(), ft, dest);
            return;
        case LowerKind::Ilwr:
            setVi(it, "liftLoad16(mem + " + address(vi(is) + " & 0xFFFFu") + " + " +
                          std::to_string(4 * loadLane) + ")");
            return;
        case LowerKind::Iswr:
            emit("        liftStoreVi(mem + %s, %s, %u);\n", address(vi(is) + " & 0xFFFFu").c_str(),
                 vi(it).c_str(), dest);
            return;
        case LowerKind::Xtop:
            setVi(it, "static_cast<int32_t>(core.regs.top & 0x3FFu)");
            return;
        case LowerKind::Xitop:
            setVi(it, "static_cast<int32_t>(core.regs.itop & 0x3FFu)");
            return;
        case LowerKind::Xgkick:
            emit("        liftKickNow(core, %s & 0xFFFFu);\n", vi(is).c_str());
            return;
        case LowerKind::Unsupported:
            return;
    }
}

// The VF registers the pair writes (bit n: VFn), whatever their lanes.
uint32_t vfWrittenBy(const Pair& p) {
    const uint32_t u = p.upper, l = p.lower;
    const uint32_t udest = (u >> 21) & 15, ldest = (l >> 21) & 15;
    uint32_t written = 0;
    switch (p.up.kind) {
        case UpperKind::Itof:
        case UpperKind::Ftoi:
        case UpperKind::Abs:
            if (udest != 0) {
                written |= 1u << ((u >> 16) & 31);
            }
            break;
        case UpperKind::Add:
        case UpperKind::Sub:
        case UpperKind::Madd:
        case UpperKind::Mul:
        case UpperKind::Max:
        case UpperKind::Mini:
        case UpperKind::OpMsub:
            if (!p.up.toAcc && udest != 0) {
                written |= 1u << ((u >> 6) & 31);
            }
            break;
        default:
            break;
    }
    switch (p.low.kind) {
        case LowerKind::Lq:
        case LowerKind::Lqi:
        case LowerKind::Move:
        case LowerKind::Mr32:
        case LowerKind::Mfir:
            if (ldest != 0) {
                written |= 1u << ((l >> 16) & 31);
            }
            break;
        default:
            break;
    }
    return written;
}

// Whether the pair writes VF0, which must read (0, 0, 0, 1) again afterwards.
bool writesVf0(const Pair& p) {
    return (vfWrittenBy(p) & 1) != 0;
}

// After the pair: the clamped copies of the registers it wrote follow them.
void Lifter::noteVfWrites(std::ostringstream& o, const Pair& p) {
    const uint32_t written = vfWrittenBy(p) & ~1u;
    for (uint32_t regs = written; regs != 0; regs &= regs - 1) {
        const auto reg = static_cast<uint32_t>(__builtin_ctz(regs));
        const bool clean = cleanVf_[reg] == 15;
        if (counting_) {
            writeScore_[reg] += (clean ? 0.25 : 1.0) * weight_;
        }
        clampedSinceWrite_ &= ~(1u << reg);
        renewShadow(o, reg, clean, "        ");
    }
}

void Lifter::emitPair(std::ostringstream& o, const Pair& p) {
    weight_ = weightOf(p.pc);
    char line[160];
    std::snprintf(line, sizeof line, "    // %04x: %s | %s%s\n    {\n", p.pc, p.up.name, p.low.name,
                  p.ebit ? " [e]" : "");
    o << line;
    const bool fusedDiv = p.low.kind == LowerKind::Div && divFeedsWaitq(p);
    const bool fusedWait = p.low.kind == LowerKind::Waitq && quotientInLocal_;
    quotientInLocal_ = fusedDiv;
    // The pipeline operations read and move the core's own cycle counter.
    const bool waitsFdiv =
        (p.low.kind == LowerKind::Div && !fusedDiv) || (p.low.kind == LowerKind::Waitq && !fusedWait);
    const bool movesClock = p.up.kind == UpperKind::Clip || waitsFdiv || p.low.kind == LowerKind::Xgkick;
    // Reads of what the queues deliver see everything due by this pair's cycle landed (Q only
    // while a quotient may still be on its way).
    const bool readsLanded = (p.up.operand == Operand::Q && !qSettled_) || p.low.kind == LowerKind::Fcand ||
                             p.low.kind == LowerKind::Fcor || p.low.kind == LowerKind::Fcget ||
                             p.low.kind == LowerKind::Fmand;
    if (movesClock) {
        o << "        liftClockOut(core, K);\n";
    } else if (readsLanded) {
        o << "        liftLandDue(core, K);\n";
    }
    if (waitsFdiv) {
        // The pair issues after the wait: what it queues counts from there.
        o << "        liftWaitFdiv(core);\n        liftClockIn(core, K);\n";
    } else if (fusedDiv) {
        o << "        liftWaitFdivClocked(core, K);\n";
    } else if (fusedWait) {
        o << "        landedQ = liftLandQuotient(core, K, quotient);\n";
        landedQInLocal_ = true;
    }
    if (p.ialuViReg != 0 && viWriteSeenNext(p)) {
        std::snprintf(line, sizeof line, "        liftNoteViWrite(w, K.cycle, L.vi, %u, %s);\n", p.ialuViReg,
                      ((viUnextended_ >> p.ialuViReg) & 1) != 0 ? "true" : "false");
        o << line;
    }
    if (p.swapReg != 0) {
        // The lower instruction sees the register as it was before the upper one wrote it; the upper
        // result is what stays.
        std::snprintf(
            line, sizeof line,
            "        uint32_t before[4], upperResult[4];\n        std::memcpy(before, L.vf[%u], 16);\n",
            p.swapReg);
        o << line;
        const uint8_t cleanBefore = cleanVf_[p.swapReg];
        emitUpper(o, p);
        noteUpperWrites(p);
        const uint8_t cleanUpper = cleanVf_[p.swapReg];
        cleanVf_[p.swapReg] = cleanBefore;
        std::snprintf(
            line, sizeof line,
            "        std::memcpy(upperResult, L.vf[%u], 16);\n        std::memcpy(L.vf[%u], before, 16);\n",
            p.swapReg, p.swapReg);
        o << line;
        emitLower(o, p);
        noteLowerWrites(p);
        std::snprintf(line, sizeof line, "        std::memcpy(L.vf[%u], upperResult, 16);\n", p.swapReg);
        o << line;
        cleanVf_[p.swapReg] = cleanUpper;
    } else if (chainLeft_ != 0) {
        // The member's own write, for the replay, with the same knowledge of clean lanes and
        // without counting its reads twice.
        const bool counting = counting_;
        counting_ = false;
        emitUpper(chainReplay_, p);
        counting_ = counting;
        emitUpper(o, p, true);
        noteUpperWrites(p);
        noteLowerWrites(p);
    } else {
        emitUpper(o, p);
        noteUpperWrites(p);
        emitLower(o, p);
        noteLowerWrites(p);
    }
    if (writesVf0(p)) {
        o << "        liftResetVf0(L);\n";
    }
    cleanVf_[0] = 15;
    noteVfWrites(o, p);
    if (movesClock) {
        o << "        liftClockIn(core, K);\n";
    }
    o << "        ++K.cycle;\n    }\n";
}

// The note of an integer write is read only by a branch in the next pair (the old value it may
// still see) and by an exit right after the pair (the VI backup): one cycle later it no longer
// counts. Without a note, the one before stands, which is older still and so counts nowhere.
bool Lifter::viWriteSeenNext(const Pair& p) const {
    if (delaySlots_.count(p.pc) != 0 || heads_.count(p.pc + 8) != 0) {
        return true; // an exit may follow: a branch target or the next block's budget check
    }
    const auto next = pairs_.find(p.pc + 8);
    if (next == pairs_.end()) {
        return true;
    }
    const uint32_t l = next->second.lower;
    switch (next->second.low.kind) {
        case LowerKind::Ibeq:
        case LowerKind::Ibne:
            return ((l >> 16) & 15) == p.ialuViReg || ((l >> 11) & 15) == p.ialuViReg;
        case LowerKind::Jr:
            return true;
        default:
            return false; // a B or BAL exits only after its delay slot
    }
}

// A pair that is no block head is only ever reached from the one before it: unless that one wrote
// the register, the branch reads its current value. At a head, a start may come with a backup.
std::string Lifter::branchVi(const Pair& branch, uint32_t reg) const {
    if (reg == 0) {
        return "0u";
    }
    const auto before = pairs_.find(branch.pc - 8);
    if (heads_.count(branch.pc) == 0 && before != pairs_.end() && before->second.ialuViReg != reg) {
        return "(static_cast<uint32_t>(L.vi[" + std::to_string(reg) + "]) & 0xFFFFu)";
    }
    return "liftBranchVi(L.vi, K.cycle, w, " + std::to_string(reg) + ")";
}

// A plain sum or product into VF whose lanes the next pair's FTOI alone reads, in place, before
// it overwrites them all: nothing else in the pair reads a VF register, and no start or exit
// comes between the two.
bool Lifter::onlyConvertedNext(const Pair& p) const {
    const uint32_t u = p.upper;
    const bool plain =
        p.up.kind == UpperKind::Add || p.up.kind == UpperKind::Sub || p.up.kind == UpperKind::Mul;
    if (!plain || p.up.toAcc || p.swapReg != 0 || delaySlots_.count(p.pc) != 0 ||
        heads_.count(p.pc + 8) != 0) {
        return false;
    }
    const auto next = pairs_.find(p.pc + 8);
    if (next == pairs_.end() || next->second.up.kind != UpperKind::Ftoi || next->second.swapReg != 0) {
        return false;
    }
    const uint32_t fd = (u >> 6) & 31, dest = (u >> 21) & 15, n = next->second.upper;
    switch (next->second.low.kind) {
        case LowerKind::Nop:
        case LowerKind::Loi:
        case LowerKind::Iaddiu:
        case LowerKind::Isubiu:
        case LowerKind::Iaddi:
        case LowerKind::Iadd:
        case LowerKind::Iand:
        case LowerKind::Ior:
        case LowerKind::Ibeq:
        case LowerKind::Ibne:
        case LowerKind::B:
        case LowerKind::Waitq:
            break;
        default:
            return false;
    }
    return ((n >> 11) & 31) == fd && ((n >> 16) & 31) == fd && (((n >> 21) & 15) & dest) == dest;
}

bool Lifter::divFeedsWaitq(const Pair& p) const {
    const auto next = pairs_.find(p.pc + 8);
    return delaySlots_.count(p.pc) == 0 && next != pairs_.end() && heads_.count(p.pc + 8) == 0 &&
           next->second.low.kind == LowerKind::Waitq;
}

// After a branch's delay slot: where the run goes on.
void Lifter::emitBranchResolution(std::ostringstream& o, const Pair& branch, bool ending) {
    const uint32_t target = (branch.pc + 8 + static_cast<uint32_t>(imm11(branch.lower) * 8)) & 0x3FFF;
    char line[160];
    if (ending) {
        switch (branch.low.kind) {
            case LowerKind::B:
            case LowerKind::Bal:
                std::snprintf(line, sizeof line,
                              "    return liftFinish<kVfUsed, kViUnextended>(core, L, K, 0x%04xu);\n",
                              target);
                break;
            case LowerKind::Jr:
                std::snprintf(line, sizeof line,
                              "    return liftFinish<kVfUsed, kViUnextended>(core, L, K, jumpTarget);\n");
                break;
            default:
                std::snprintf(
                    line, sizeof line,
                    "    return liftFinish<kVfUsed, kViUnextended>(core, L, K, taken ? 0x%04xu : 0x%04xu);\n",
                    target, branch.pc + 16);
                break;
        }
        o << line;
        return;
    }
    switch (branch.low.kind) {
        case LowerKind::B:
        case LowerKind::Bal:
            std::snprintf(line, sizeof line, "    goto %s;\n", label(target).c_str());
            o << line;
            break;
        case LowerKind::Ibeq:
        case LowerKind::Ibne:
            std::snprintf(line, sizeof line, "    if (taken) goto %s;\n", label(target).c_str());
            o << line;
            break;
        default: // JR
            o << "    switch (jumpTarget) {\n";
            for (uint32_t head : heads_) {
                std::snprintf(line, sizeof line, "        case 0x%04xu: goto %s;\n", head,
                              label(head).c_str());
                o << line;
            }
            o << "        default: return liftHandOff<kVfUsed, kViUnextended>(core, L, K, w, jumpTarget);\n  "
                 "  "
                 "}\n";
            break;
    }
}

// A chain member: a multiply-add on fs and ft or a broadcast lane of it, with no lower instruction,
// that nothing but the pair before it enters (no block head after the first, no delay slot).
bool Lifter::chainMember(const Pair& p, bool first) const {
    const uint32_t u = p.upper;
    return p.up.kind == UpperKind::Madd && (p.up.operand == Operand::Bc || p.up.operand == Operand::T) &&
           ((u >> 21) & 15) != 0 && (p.up.toAcc || ((u >> 6) & 31) != 0) && p.low.kind == LowerKind::Nop &&
           !p.ebit && delaySlots_.count(p.pc) == 0 && (first || heads_.count(p.pc) == 0);
}

// The members from `pc` on; one that writes a VF register ends the chain, so that the registers the
// members read stay as they were until the replay.
uint32_t Lifter::chainLength(uint32_t pc) const {
    uint32_t length = 0;
    for (auto it = pairs_.find(pc); it != pairs_.end() && it->first == pc + 8 * length; ++it) {
        if (!chainMember(it->second, length == 0)) {
            break;
        }
        ++length;
        if (!it->second.up.toAcc) {
            break;
        }
    }
    return length;
}

void Lifter::beginChain(std::ostringstream& o, uint32_t pc, uint32_t length) {
    chainLeft_ = length;
    chainReplay_.str("");
    const Pair& last = pairs_.at(pc + 8 * (length - 1));
    chainDst_ = last.up.toAcc ? 0 : (last.upper >> 6) & 31;
    // The replay starts from the registers as they were: ACC always, the last member's VF register
    // when the chain reads it or writes only some of its lanes.
    chainSavesDst_ = false;
    if (chainDst_ != 0) {
        chainSavesDst_ = ((last.upper >> 21) & 15) != 15;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t u = pairs_.at(pc + 8 * i).upper;
            chainSavesDst_ = chainSavesDst_ || ((u >> 11) & 31) == chainDst_ || ((u >> 16) & 31) == chainDst_;
        }
    }
    char line[200];
    std::snprintf(
        line, sizeof line,
        "    // %u multiply-adds, one range test\n    {\n    LiftChain chain = liftChainStart(L.acc);\n",
        length);
    o << line;
    if (chainSavesDst_) {
        std::snprintf(line, sizeof line, "    const __m128i chainDst = liftChainSave(L.vf[%u]);\n",
                      chainDst_);
        o << line;
    }
}

void Lifter::renewShadow(std::ostringstream& o, uint32_t reg, bool clean, const char* indent) const {
    if ((shadowed_ >> reg) & 1) {
        o << indent << (clean ? "liftShadowClean" : "liftShadow") << "(L, " << reg << ");\n";
    }
    if ((zeroShadowed_ >> reg) & 1) {
        o << indent << "liftShadowZeros(L, " << reg << ");\n";
    }
}

void Lifter::endChain(std::ostringstream& o) {
    o << "    if (liftChainFailed(flags, chain)) [[unlikely]] {\n        liftChainRestore(L.acc, chain);\n";
    char line[160];
    if (chainSavesDst_) {
        std::snprintf(line, sizeof line, "        liftChainRestore(L.vf[%u], chainDst);\n", chainDst_);
        o << line;
        // Its shadow followed the last member's write: it follows the old value again.
        renewShadow(o, chainDst_, false, "        ");
    }
    o << chainReplay_.str();
    if (chainDst_ != 0) {
        renewShadow(o, chainDst_, cleanVf_[chainDst_] == 15, "        ");
    }
    o << "    }\n    }\n";
}

void Lifter::emitProgram(LiftedProgram& out) {
    const std::string& n = image_.name;
    std::ostringstream o;
    o << "// Image " << n << ": " << heads_.size() << " block heads.\n";
    o << "const uint8_t kImage_" << n << "[" << image_.codeHi << "] = {";
    for (uint32_t i = 0; i < image_.codeHi; ++i) {
        if (i % 16 == 0) {
            o << "\n    ";
        }
        o << static_cast<unsigned>(image_.bytes[i]) << ",";
    }
    o << "\n};\n\n";
    o << "bool hasEntry_" << n << "(uint32_t pc) {\n    switch (pc) {\n";
    for (uint32_t head : heads_) {
        o << "        case " << head << ":\n";
    }
    o << "            return true;\n        default:\n            return false;\n    }\n}\n\n";
    // The program twice, with and without MAC and status queueing, so that no result write tests
    // the core's flagsNeeded; one that reads the flags itself always needs them.
    const bool readsFlags = std::any_of(pairs_.begin(), pairs_.end(), [](const auto& entry) {
        return entry.second.low.kind == LowerKind::Fmand;
    });
    o << "template <bool flags>\nLiftedVu1Result body_" << n
      << "(VuCore& core, const LiftedVu1Context& context, uint32_t startPc) {\n";
    char used[96];
    std::snprintf(used, sizeof used,
                  "    constexpr uint32_t kVfUsed = 0x%08Xu;\n    liftLoadLocals<kVfUsed>(core, L);\n",
                  vfUsed());
    // A PC without a block leaves through the dispatch below, with nothing written back.
    o << "    LiftLocals L;\n" << used;
    std::snprintf(used, sizeof used, "    constexpr uint32_t kViUnextended = 0x%04Xu;\n", viUnextended_);
    o << used;
    if (shadowed_ != 0) {
        std::snprintf(used, sizeof used, "    liftLoadShadows<0x%08Xu>(L);\n", shadowed_);
        o << used;
    }
    if (zeroShadowed_ != 0) {
        std::snprintf(used, sizeof used, "    liftLoadShadowZeros<0x%08Xu>(L);\n", zeroShadowed_);
        o << used;
    }
    o << "    LiftViWrite w = liftViWriteFromBackup(core);\n";
    o << "    LiftClock K = liftClockOf(core);\n";
    o << "    LiftQuotient4 quotient{};\n    (void)quotient;\n    __m128 landedQ = _mm_setzero_ps();\n    "
         "(void)landedQ;\n";
    o << "    bool taken = false;\n    uint32_t jumpTarget = 0;\n    uint8_t* const mem = context.dataMem;\n";
    o << "    const uint32_t mask = context.dataMask;\n";
    o << "    (void)taken;\n    (void)jumpTarget;\n    (void)mem;\n    (void)mask;\n";
    o << "    switch (startPc) {\n";
    for (uint32_t head : heads_) {
        o << "        case " << head << ": goto " << label(head) << ";\n";
    }
    o << "        default: return LiftedVu1Result::NotEntered;\n    }\n";

    const Pair* pendingBranch = nullptr;
    bool pendingEnd = false;
    // Pairs in address order: a pair that its predecessor does not fall into is a block head, so the
    // straight-line layout needs gotos only to labels.
    uint32_t fallsFrom = ~0u; // the pair whose flow falls into the next one, if any
    for (const auto& [pc, pair] : pairs_) {
        if (heads_.count(pc) != 0 || fallsFrom + 8 != pc) {
            forgetCleanLanes();
        }
        fallsFrom = pc;
        if (heads_.count(pc) != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "%s:\n    if (!liftBlockHead(core, context, K)) {\n",
                          label(pc).c_str());
            o << line;
            std::snprintf(line, sizeof line,
                          "        return liftStopOutOfBudget<kVfUsed, kViUnextended>(core, L, K, w, "
                          "0x%04xu);\n    }\n",
                          pc);
            o << line;
        }
        if (chainLeft_ == 0) {
            if (const uint32_t length = chainLength(pc); length >= 2) {
                beginChain(o, pc, length);
            }
        }
        emitPair(o, pair);
        if (chainLeft_ != 0 && --chainLeft_ == 0) {
            endChain(o);
        }
        if (pendingBranch != nullptr || pendingEnd) {
            if (pendingBranch != nullptr) {
                emitBranchResolution(o, *pendingBranch, pendingEnd);
                const LowerKind k = pendingBranch->low.kind;
                if (pendingEnd || (k != LowerKind::Ibeq && k != LowerKind::Ibne)) {
                    fallsFrom = ~0u;
                }
            } else {
                fallsFrom = ~0u;
                char line[96];
                std::snprintf(line, sizeof line,
                              "    return liftFinish<kVfUsed, kViUnextended>(core, L, K, 0x%04xu);\n",
                              pc + 8);
                o << line;
            }
            pendingBranch = nullptr;
            pendingEnd = false;
        } else {
            if (isBranch(pair.low.kind)) {
                pendingBranch = &pair;
            }
            pendingEnd = pair.ebit;
        }
    }
    o << "}\n\n";
    o << "LiftedVu1Result run_" << n
      << "(VuCore& core, const LiftedVu1Context& context, uint32_t startPc) {\n";
    if (readsFlags) {
        o << "    return body_" << n << "<true>(core, context, startPc);\n}\n";
    } else {
        o << "    return core.flagsNeeded ? body_" << n << "<true>(core, context, startPc)\n"
          << "                            : body_" << n << "<false>(core, context, startPc);\n}\n";
    }
    out.name = n;
    out.heads.assign(heads_.begin(), heads_.end());
    out.code = o.str();
}

void Lifter::findUnextendedVi() {
    uint32_t sums = 0, others = 0;
    for (const auto& [pc, p] : pairs_) {
        if (p.ibit) {
            continue;
        }
        const uint32_t l = p.lower;
        const uint32_t it = (l >> 16) & 15, is = (l >> 11) & 15, id = (l >> 6) & 15;
        switch (p.low.kind) {
            case LowerKind::Iaddiu:
            case LowerKind::Isubiu:
            case LowerKind::Iaddi:
            case LowerKind::Sqi:
            case LowerKind::Sqd:
                sums |= 1u << it;
                break;
            case LowerKind::Iadd:
                sums |= 1u << id;
                break;
            case LowerKind::Lqi:
                sums |= 1u << is;
                break;
            case LowerKind::Iand:
            case LowerKind::Ior:
                others |= 1u << id;
                break;
            case LowerKind::Fcand:
            case LowerKind::Fcor:
                others |= 2u;
                break;
            case LowerKind::Ilw:
            case LowerKind::Ilwr:
            case LowerKind::Fcget:
            case LowerKind::Fmand:
            case LowerKind::Bal:
            case LowerKind::Mtir:
            case LowerKind::Xtop:
            case LowerKind::Xitop:
                others |= 1u << it;
                break;
            default:
                break;
        }
    }
    viUnextended_ = sums & ~others & ~1u;
}

bool Lifter::run(LiftedProgram& out, std::string& error) {
    if (image_.entries.empty()) {
        error = "image " + image_.name + " has no start addresses";
        return false;
    }
    if (!walk(error)) {
        error = "image " + image_.name + ": " + error;
        return false;
    }
    findLoops();
    findUnextendedVi();
    counting_ = true;
    LiftedProgram counted;
    emitProgram(counted);
    counting_ = false;
    for (uint32_t reg = 1; reg < 32; ++reg) {
        if (readScore_[reg] > writeScore_[reg]) {
            shadowed_ |= 1u << reg;
        }
    }
    for (const auto& [pc, p] : pairs_) {
        if (chainMember(p, true)) {
            zeroShadowed_ |= shadowed_ & (1u << ((p.upper >> 11) & 31));
        }
    }
    emitProgram(out);
    return true;
}

} // namespace

bool liftImage(const CensusImage& image, LiftedProgram& out, std::string& error) {
    Lifter lifter(image);
    return lifter.run(out, error);
}

std::string liftedTableSource(const std::vector<LiftedProgram>& programs, const std::string& nameSpace,
                              const std::string& tableName, bool install) {
    std::ostringstream o;
    o << "// Generated by nxr-vulifter from VU1 census images; do not edit.\n\n";
    o << "#include <cstring>\n#include <span>\n\n#include \"nxrRuntime/vu/LiftedVu1Scheme.h\"\n\n";
    o << "namespace " << nameSpace << " {\n\nusing namespace nxr;\n\nnamespace {\n\n";
    for (const LiftedProgram& program : programs) {
        o << program.code << "\n";
    }
    o << "const LiftedVu1Program kRows[] = {\n";
    for (const LiftedProgram& p : programs) {
        o << "    {kImage_" << p.name << ", sizeof kImage_" << p.name << ", &hasEntry_" << p.name << ", &run_"
          << p.name << ", false, \"" << p.name << "\"},\n";
    }
    if (programs.empty()) {
        o << "    {nullptr, 0, nullptr, nullptr, false, \"\"},\n";
    }
    o << "};\n\n";
    if (install) {
        o << "const bool kInstalled = [] {\n    installLiftedVu1Programs(std::span<const "
             "LiftedVu1Program>(kRows, "
          << programs.size() << "));\n    return true;\n}();\n\n";
    }
    o << "} // namespace\n\n";
    o << "std::span<const LiftedVu1Program> " << tableName << "() {\n    return {kRows, " << programs.size()
      << "};\n}\n\n";
    o << "} // namespace " << nameSpace << "\n";
    return o.str();
}

} // namespace nxr::vulifter
