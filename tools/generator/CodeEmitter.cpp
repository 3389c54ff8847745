#include "tools/generator/CodeEmitter.h"
#include "tools/generator/FunctionEmitter.h"

#include "nxrRuntime/ee/R5900Context.h" // COP0 register numbering of the context the code works on

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nxr::gen {

namespace detail {

std::string FunctionEmitter::effectiveAddress(const Instruction& in) {
    const int base = in.rs();
    if (base == 0)
        return hx(static_cast<uint32_t>(in.simm()));
    if (known_[base])
        return hx(static_cast<uint32_t>(*known_[base]) + static_cast<uint32_t>(in.simm()));
    return u32(base) + " + " + hx(static_cast<uint32_t>(in.simm()));
}

std::string FunctionEmitter::uncheckedAddress(const Instruction& in, const std::string& address) {
    // A base register plus its displacement goes apart; a known address or a quadword's masked one
    // goes whole.
    const int base = in.rs();
    if (base != 0 && !known_[base] && address == effectiveAddress(in))
        return (wideBases_[base] ? wideBase(base) : u32(base)) + ", " + std::to_string(in.simm());
    return address + ", 0";
}

std::string FunctionEmitter::branchCondition(const Instruction& in) {
    switch (in.op) {
        case Op::Beq:
        case Op::Beql:
            if (in.rs() == in.rt()) // B, as the assembler writes it
                return "true";
            return reg(in.rs()) + " == " + reg(in.rt());
        case Op::Bne:
        case Op::Bnel:
            return reg(in.rs()) + " != " + reg(in.rt());
        case Op::Blez:
        case Op::Blezl:
            return s64(in.rs()) + " <= 0";
        case Op::Bgtz:
        case Op::Bgtzl:
            return s64(in.rs()) + " > 0";
        case Op::Bltz:
        case Op::Bltzl:
        case Op::Bltzal:
        case Op::Bltzall:
            return s64(in.rs()) + " < 0";
        case Op::Bgez:
        case Op::Bgezl:
        case Op::Bgezal:
        case Op::Bgezall:
            return s64(in.rs()) + " >= 0";
        // DMA transfers finish inside the channel start, so the DMA condition (CPCOND0) always holds.
        case Op::Bc0t:
        case Op::Bc0tl:
            return "true";
        case Op::Bc0f:
        case Op::Bc0fl:
            return "false";
        default:
            return coprocessorBranchCondition(in);
    }
}

void FunctionEmitter::emitSlot(const Instruction& owner, uint32_t at) {
    const Instruction* slot = program_.instructionAt(at);
    if (!slot) {
        untranslatable(owner, "delay slot outside the code");
        return;
    }
    if (slot->has(kDelaySlot) || slot->op == Op::Eret) {
        untranslatable(*slot, "control transfer in a delay slot");
        return;
    }
    if (slot->op == Op::Sll && slot->word == 0)
        return; // an empty slot
    slotOf_ = owner.address;
    line("{");
    emitInstruction(*slot);
    line("}");
    slotOf_.reset();
}

void FunctionEmitter::transferDirect(const Instruction& in, uint32_t t) {
    const uint32_t b = in.address;
    if (in.has(kLink)) {
        dispatch(hx(t), b, b + 8, "DirectCall", upper(in.info().mnemonic));
        gotoOrExit(b + 8);
    } else if (in.op == Op::J && program_.functionAt(t) && t != f_.start) {
        line("ctx->pc = " + hx(t) + ";");
        spill();
        line("return " + guestFunctionName(t) + "(rdram, ctx, runtime);");
        references_.insert(t);
    } else if (f_.contains(t)) {
        // A transfer inside the function is a local branch (with the loop check when backwards).
        if (t <= b)
            yieldAndJump(t);
        else
            jumpTo(t);
    } else if (in.op == Op::J) {
        dispatch(hx(t), b, 0, "DirectJump", "J");
        gotoOrExit(b + 8);
    } else {
        exitTo(hx(t));
    }
}

void FunctionEmitter::transferIndirect(const Instruction& in, const std::string& target, bool useTable) {
    const uint32_t b = in.address;
    if (in.op == Op::Jalr) {
        dispatch(target, b, b + 8, "IndirectCall", "JALR");
        gotoOrExit(b + 8);
        return;
    }
    if (in.rs() == kRa) {
        exitTo(target);
        return;
    }
    if (auto table = f_.jumpTables.find(b); useTable && table != f_.jumpTables.end()) {
        line("switch (" + target + ") {");
        std::set<uint32_t> seen;
        for (uint32_t t : table->second.targets) {
            if (f_.contains(t) && seen.insert(t).second) {
                line("case " + hx(t) + ": {");
                jumpTo(t);
                line("}");
            }
        }
        line("default: break;");
        line("}");
    }
    dispatch(target, b, 0, "IndirectJump", "JR");
    gotoOrExit(b + 8);
}

// A branch or jump in the delay slot of another runs as the pipeline runs it: the second one's
// condition, target and link are taken as the first one's slot, and the instruction at the first
// one's destination becomes the second one's delay slot. If the second transfers, that one
// instruction runs and execution goes to the second one's target; if not, execution goes on at the
// first one's destination, past that instruction when the second is a likely branch (which annuls
// its slot). A likely first branch that is not taken annuls the second altogether.
void FunctionEmitter::emitTransferInSlot(const Instruction& first, const Instruction& second) {
    const uint32_t b = first.address;
    const std::string firstCondition = first.has(kBranch) ? branchCondition(first) : "true";
    const std::string secondCondition = second.has(kBranch) ? branchCondition(second) : "true";
    if (firstCondition.empty() || secondCondition.empty()) {
        untranslatable(firstCondition.empty() ? first : second);
        return;
    }
    const bool firstConditional = first.has(kBranch) && !first.has(kLikely);
    line("{");
    if (first.has(kBranch))
        line("const bool taken = " + firstCondition + ";");
    if (first.has(kIndirect))
        line("const uint32_t target = " + u32(first.rs()) + ";");
    if (first.has(kLink))
        set64(first.op == Op::Jalr ? first.rd() : kRa, hx64(b + 8), linkWord(b));
    auto pair = [&] {
        if (second.has(kBranch))
            line("const bool slotTaken = " + secondCondition + ";");
        if (second.has(kIndirect))
            line("const uint32_t slotTarget = " + u32(second.rs()) + ";");
        if (second.has(kLink))
            set64(second.op == Op::Jalr ? second.rd() : kRa, hx64(b + 12), linkWord(b + 4));
        // The second transfers: the instruction at `destination` is its slot.
        auto secondTransfers = [&](uint32_t destination) {
            emitSlot(second, destination);
            if (second.has(kIndirect))
                transferIndirect(second, "slotTarget", true);
            else
                transferDirect(second, second.directTarget());
        };
        if (second.has(kBranch))
            line("if (slotTaken) {");
        {
            Arm arm(*this);
            if (first.has(kIndirect)) {
                untranslatable(second, "transfer in the delay slot of a register jump");
            } else if (firstConditional) {
                line("if (taken) {");
                {
                    Arm taken(*this);
                    secondTransfers(first.directTarget());
                }
                line("}");
                secondTransfers(b + 8);
            } else {
                secondTransfers(first.directTarget());
            }
        }
        if (!second.has(kBranch))
            return;
        line("}");
        // The second does not transfer: the first goes on to its destination.
        const uint32_t past = second.has(kLikely) ? 4 : 0;
        if (first.has(kIndirect)) {
            transferIndirect(first, past ? "target + 4u" : "target", past == 0);
        } else if (firstConditional) {
            line("if (taken) {");
            {
                Arm taken(*this);
                transferDirect(first, first.directTarget() + past);
            }
            line("}");
            if (past)
                gotoOrExit(b + 12);
        } else {
            transferDirect(first, first.directTarget() + past);
        }
    };
    if (first.has(kLikely)) {
        line("if (taken) {");
        Arm arm(*this);
        pair();
        line("}");
    } else {
        pair();
    }
    line("}");
}

void FunctionEmitter::emitControl(const Instruction& in) {
    const uint32_t b = in.address;
    if (const Instruction* slot = program_.instructionAt(b + 4); slot && slot->has(kDelaySlot)) {
        emitTransferInSlot(in, *slot);
        return;
    }
    if (in.has(kBranch)) {
        // In a counted copy the loop's compare meets the limit its guard set: the loop's own, or the
        // counter's value where the budget runs out, from where the copy with the checks goes on.
        const LoopBound* bound = copying_ && countingOnly_ && countsAtExits_ ? &*copying_->bound : nullptr;
        if (bound && bound->compare != b)
            bound = nullptr;
        const bool exitsWhenEqual = in.op == Op::Beq || in.op == Op::Beql;
        const int pointer = copying_ && countingOnly_ && countsAtExits_ ? copying_->bound->pointer.reg : 0;
        std::string cond = branchCondition(in);
        if (bound && pointer)
            cond = u32(pointer) + (exitsWhenEqual ? " == " : " != ") + "countedPointerLimit";
        else if (bound)
            cond = u32(bound->compared) + (exitsWhenEqual ? " == " : " != ") + "countedLimit";
        // The exits work the counter out from the pointer as it stands at the branch.
        if (pointer && slotWrites(in, pointer)) {
            line("countedPointerAt = " + u32(pointer) + ";");
            capturesPointer_ = true;
        }
        if (cond.empty()) {
            untranslatable(in); // the FPU and VU0 condition branches come with their units
            return;
        }
        const std::string budgetOut = bound ? u32(bound->limit) + " != countedLimit" : std::string();
        const uint32_t t = in.branchTarget();
        line("{");
        line("const bool taken = " + cond + ";");
        if (in.has(kLink))
            set64(kRa, hx64(b + 8), linkWord(b));
        if (!in.has(kLikely))
            emitSlot(in);
        line("if (taken) {");
        {
            Arm arm(*this);
            if (bound && exitsWhenEqual) { // the branch is not taken: on after its slot
                line("if (" + budgetOut + ") {");
                Arm out(*this);
                chargeCountedPasses();
                countingOnly_ = false;
                jumpTo(b + 8);
                countingOnly_ = true;
                line("}");
            }
            if (in.has(kLikely))
                emitSlot(in);
            transferDirect(in, t);
        }
        line("}");
        if (bound && !exitsWhenEqual) { // the back edge is taken, with its check
            line("if (" + budgetOut + ") {");
            Arm out(*this);
            if (in.has(kLikely))
                emitSlot(in);
            chargeCountedPasses();
            countingOnly_ = false;
            yieldAndJump(t);
            countingOnly_ = true;
            line("}");
        }
        line("}");
        return;
    }

    switch (in.op) {
        case Op::J:
            emitSlot(in);
            transferDirect(in, in.jumpTarget());
            return;
        case Op::Jal:
            set64(kRa, hx64(b + 8), linkWord(b));
            emitSlot(in);
            transferDirect(in, in.jumpTarget());
            return;
        case Op::Jr:
        case Op::Jalr:
            line("{");
            line("const uint32_t target = " + u32(in.rs()) + ";");
            if (in.op == Op::Jalr)
                set64(in.rd(), hx64(b + 8), linkWord(b));
            emitSlot(in);
            transferIndirect(in, "target", true);
            line("}");
            return;
        default:
            untranslatable(in);
    }
}

void FunctionEmitter::emitOverflowing(const Instruction& in, bool wide, bool subtract, const std::string& a,
                                      const std::string& b, int dest) {
    const std::string type = wide ? "int64_t" : "int32_t";
    line("{");
    line(type + " result;");
    line(std::string("if (__builtin_") + (subtract ? "sub" : "add") + "_overflow(static_cast<" + type + ">(" +
         a + "), static_cast<" + type + ">(" + b + "), &result)) {");
    beginCall(in.address);
    line("raiseGuestException(runtime, ctx, 12);");
    endCall();
    line("} else {");
    if (wide)
        set64(dest, "static_cast<uint64_t>(result)");
    else
        set32(dest, "result");
    line("}");
    line("}");
    known_[dest].reset();
}

void FunctionEmitter::emitTrap(const Instruction& in, const std::string& cond) {
    line("if (" + cond + ") {");
    beginCall(in.address);
    line("handleTrap(runtime, rdram, ctx);");
    endCall();
    line("}");
}

void FunctionEmitter::emitAlu(const Instruction& in) {
    const int rs = in.rs(), rt = in.rt(), rd = in.rd(), sa = in.sa();
    const std::string imm = std::to_string(in.simm());
    const std::string immU = hx(in.uimm());
    auto known = [&](int n) -> std::optional<uint64_t> {
        return n == 0 ? std::optional<uint64_t>(0) : known_[n];
    };
    switch (in.op) {
        case Op::Sll:
            set32(rd, u32(rt) + " << " + std::to_string(sa));
            break;
        case Op::Srl:
            set32(rd, u32(rt) + " >> " + std::to_string(sa));
            break;
        case Op::Sra:
            set32(rd, s32(rt) + " >> " + std::to_string(sa));
            break;
        case Op::Sllv:
            set32(rd, u32(rt) + " << (" + u32(rs) + " & 31)");
            break;
        case Op::Srlv:
            set32(rd, u32(rt) + " >> (" + u32(rs) + " & 31)");
            break;
        case Op::Srav:
            set32(rd, s32(rt) + " >> (" + u32(rs) + " & 31)");
            break;
        case Op::Dsllv:
            set64(rd, reg(rt) + " << (" + reg(rs) + " & 63)");
            break;
        case Op::Dsrlv:
            set64(rd, reg(rt) + " >> (" + reg(rs) + " & 63)");
            break;
        case Op::Dsrav:
            set64(rd, "static_cast<uint64_t>(" + s64(rt) + " >> (" + reg(rs) + " & 63))");
            break;
        case Op::Dsll:
            set64(rd, reg(rt) + " << " + std::to_string(sa));
            break;
        case Op::Dsrl:
            set64(rd, reg(rt) + " >> " + std::to_string(sa));
            break;
        case Op::Dsra:
            set64(rd, "static_cast<uint64_t>(" + s64(rt) + " >> " + std::to_string(sa) + ")");
            break;
        case Op::Dsll32:
            set64(rd, reg(rt) + " << " + std::to_string(sa + 32));
            break;
        case Op::Dsrl32:
            set64(rd, reg(rt) + " >> " + std::to_string(sa + 32));
            break;
        case Op::Dsra32:
            set64(rd, "static_cast<uint64_t>(" + s64(rt) + " >> " + std::to_string(sa + 32) + ")");
            break;
        case Op::Movz:
            if (rd != 0) {
                line("if (" + reg(rt) + " == 0) { " + assignment(rd, reg(rs), Word::IfSources, sources(rs)) +
                     " }");
            }
            break;
        case Op::Movn:
            if (rd != 0) {
                line("if (" + reg(rt) + " != 0) { " + assignment(rd, reg(rs), Word::IfSources, sources(rs)) +
                     " }");
            }
            break;
        case Op::Add:
            emitOverflowing(in, false, false, s32(rs), s32(rt), rd);
            break;
        case Op::Sub:
            emitOverflowing(in, false, true, s32(rs), s32(rt), rd);
            break;
        case Op::Addi:
            emitOverflowing(in, false, false, s32(rs), imm, rt);
            break;
        case Op::Dadd:
            emitOverflowing(in, true, false, s64(rs), s64(rt), rd);
            break;
        case Op::Dsub:
            emitOverflowing(in, true, true, s64(rs), s64(rt), rd);
            break;
        case Op::Daddi:
            emitOverflowing(in, true, false, s64(rs), imm, rt);
            break;
        case Op::Addu:
            set32(rd, u32(rs) + " + " + u32(rt));
            break;
        case Op::Subu:
            set32(rd, u32(rs) + " - " + u32(rt));
            break;
        case Op::Daddu:
            set64(rd, reg(rs) + " + " + reg(rt));
            break;
        case Op::Dsubu:
            set64(rd, reg(rs) + " - " + reg(rt));
            break;
        case Op::And:
            set64(rd, reg(rs) + " & " + reg(rt), Word::IfSources, sources(rs, rt));
            break;
        case Op::Or: {
            auto a = known(rs), b = known(rt);
            // MOVE is OR with r0.
            set64(rd,
                  rt == 0   ? reg(rs)
                  : rs == 0 ? reg(rt)
                            : reg(rs) + " | " + reg(rt),
                  Word::IfSources, sources(rs, rt));
            if (rd && a && b)
                known_[rd] = *a | *b;
            break;
        }
        case Op::Xor:
            set64(rd, reg(rs) + " ^ " + reg(rt), Word::IfSources, sources(rs, rt));
            break;
        case Op::Nor:
            set64(rd, "~(" + reg(rs) + " | " + reg(rt) + ")", Word::IfSources, sources(rs, rt));
            break;
        case Op::Slt:
            set64(rd, "(" + s64(rs) + " < " + s64(rt) + ") ? 1u : 0u", Word::Always);
            break;
        case Op::Sltu:
            set64(rd, "(" + reg(rs) + " < " + reg(rt) + ") ? 1u : 0u", Word::Always);
            break;
        case Op::Addiu: {
            auto a = known(rs);
            if (rt == rs && stepWideBase(rt, in.simm()))
                break;
            set32(rt, u32(rs) + " + " + hx(static_cast<uint32_t>(in.simm())));
            if (rt && a)
                known_[rt] = static_cast<uint64_t>(static_cast<int64_t>(
                    static_cast<int32_t>(static_cast<uint32_t>(*a) + static_cast<uint32_t>(in.simm()))));
            break;
        }
        case Op::Daddiu: {
            auto a = known(rs);
            set64(rt, reg(rs) + " + " + hx64(static_cast<uint64_t>(static_cast<int64_t>(in.simm()))));
            if (rt && a)
                known_[rt] = *a + static_cast<uint64_t>(static_cast<int64_t>(in.simm()));
            break;
        }
        case Op::Slti:
            set64(rt, "(" + s64(rs) + " < " + imm + ") ? 1u : 0u", Word::Always);
            break;
        case Op::Sltiu:
            set64(rt,
                  "(" + reg(rs) + " < " + hx64(static_cast<uint64_t>(static_cast<int64_t>(in.simm()))) +
                      ") ? 1u : 0u",
                  Word::Always);
            break;
        case Op::Andi:
            set64(rt, reg(rs) + " & " + immU, Word::Always);
            break;
        case Op::Ori: {
            auto a = known(rs);
            set64(rt, reg(rs) + " | " + immU, Word::IfSources, sources(rs));
            if (rt && a)
                known_[rt] = *a | in.uimm();
            break;
        }
        case Op::Xori:
            set64(rt, reg(rs) + " ^ " + immU, Word::IfSources, sources(rs));
            break;
        case Op::Lui: {
            const uint64_t v =
                static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(in.uimm() << 16)));
            set64(rt, hx64(v), Word::Always);
            if (rt)
                known_[rt] = v;
            break;
        }
        default:
            untranslatable(in);
    }
}

bool FunctionEmitter::emitMultiplyDivide(const Instruction& in) {
    const int rs = in.rs(), rt = in.rt(), rd = in.rd();
    auto multiply = [&](bool one, bool isUnsigned, bool accumulate) {
        line("{");
        std::string product =
            isUnsigned ? "static_cast<uint64_t>(" + u32(rs) + ") * " + u32(rt)
                       : "static_cast<uint64_t>(static_cast<int64_t>(" + s32(rs) + ") * " + s32(rt) + ")";
        if (accumulate) {
            product = "joinWords64(static_cast<uint32_t>(" + special(one ? kHi1 : kHi) +
                      "), static_cast<uint32_t>(" + special(one ? kLo1 : kLo) + ")) + " + product;
        }
        line("const HiLo result = splitProduct(" + product + ");");
        setSpecial(one ? kHi1 : kHi, "result.hi", Word::Always);
        setSpecial(one ? kLo1 : kLo, "result.lo", Word::Always);
        set64(rd, "result.lo", Word::Always);
        line("}");
    };
    auto divide = [&](bool one, bool isUnsigned) {
        line("{");
        line("const HiLo result = " +
             (isUnsigned ? "divideUnsigned32(" + u32(rs) + ", " + u32(rt) + ")"
                         : "divideSigned32(" + s32(rs) + ", " + s32(rt) + ")") +
             ";");
        setSpecial(one ? kHi1 : kHi, "result.hi", Word::Always);
        setSpecial(one ? kLo1 : kLo, "result.lo", Word::Always);
        line("}");
    };
    switch (in.op) {
        case Op::Mult:
            multiply(false, false, false);
            return true;
        case Op::Multu:
            multiply(false, true, false);
            return true;
        case Op::Madd:
            multiply(false, false, true);
            return true;
        case Op::Maddu:
            multiply(false, true, true);
            return true;
        case Op::Mult1:
            multiply(true, false, false);
            return true;
        case Op::Multu1:
            multiply(true, true, false);
            return true;
        case Op::Madd1:
            multiply(true, false, true);
            return true;
        case Op::Maddu1:
            multiply(true, true, true);
            return true;
        case Op::Div:
            divide(false, false);
            return true;
        case Op::Divu:
            divide(false, true);
            return true;
        case Op::Div1:
            divide(true, false);
            return true;
        case Op::Divu1:
            divide(true, true);
            return true;
        case Op::Mfhi:
            set64(rd, special(kHi), Word::IfSources, sources(kHi));
            return true;
        case Op::Mflo:
            set64(rd, special(kLo), Word::IfSources, sources(kLo));
            return true;
        case Op::Mfhi1:
            set64(rd, special(kHi1), Word::IfSources, sources(kHi1));
            return true;
        case Op::Mflo1:
            set64(rd, special(kLo1), Word::IfSources, sources(kLo1));
            return true;
        case Op::Mthi:
            setSpecial(kHi, reg(rs), Word::IfSources, sources(rs));
            return true;
        case Op::Mtlo:
            setSpecial(kLo, reg(rs), Word::IfSources, sources(rs));
            return true;
        case Op::Mthi1:
            setSpecial(kHi1, reg(rs), Word::IfSources, sources(rs));
            return true;
        case Op::Mtlo1:
            setSpecial(kLo1, reg(rs), Word::IfSources, sources(rs));
            return true;
        case Op::Mfsa:
            set64(rd, "signExtend32(ctx->sa)", Word::Always);
            return true;
        case Op::Mtsa:
            line("ctx->sa = " + u32(rs) + " & 0x7Fu;");
            return true;
        case Op::Mtsab:
            line("ctx->sa = ((" + u32(rs) + " ^ " + hx(in.uimm()) + ") & 15u) * 8u;");
            return true;
        case Op::Mtsah:
            line("ctx->sa = ((" + u32(rs) + " ^ " + hx(in.uimm()) + ") & 7u) * 16u;");
            return true;
        default:
            return false;
    }
}

void FunctionEmitter::emitUnaligned(const Instruction& in, const std::string& address) {
    const bool wide = in.op == Op::Ldl || in.op == Op::Ldr || in.op == Op::Sdl || in.op == Op::Sdr;
    const std::string bits = wide ? "64" : "32";
    const std::string type = "uint" + bits + "_t";
    const uint32_t mask = wide ? 7 : 3;
    std::string merge;
    switch (in.op) {
        case Op::Lwl:
            merge = "mergeLwl";
            break;
        case Op::Lwr:
            merge = "mergeLwr";
            break;
        case Op::Ldl:
            merge = "mergeLdl";
            break;
        case Op::Ldr:
            merge = "mergeLdr";
            break;
        case Op::Swl:
            merge = "mergeSwl";
            break;
        case Op::Swr:
            merge = "mergeSwr";
            break;
        case Op::Sdl:
            merge = "mergeSdl";
            break;
        default:
            merge = "mergeSdr";
            break;
    }
    line("{");
    line("const uint32_t a = " + address + ";");
    line("const uint32_t aligned = a & ~" + hx(mask) + ";");
    line("const unsigned k = a & " + hx(mask) + ";");
    line("const bool slow = needsSlowPath(aligned);");
    line(type + " m;");
    const bool store = in.has(kStore);
    if (store)
        line("bool readable = true;");
    line("if (slow) [[unlikely]] {");
    beginCall(in.address);
    // A store whose unit cannot be read raises the store's address error and writes nothing.
    line(store ? "m = guestReadForStore" + bits + "(runtime, rdram, ctx, aligned, readable);"
               : "m = guestRead" + bits + "(runtime, rdram, ctx, aligned);");
    endCall();
    line("} else {");
    line("m = rdramReadAligned" + bits + "(rdram, aligned);");
    line("}");
    if (!store) {
        set64(in.rt(), merge + "(m, " + reg(in.rt()) + ", k)");
    } else {
        line("const " + type + " merged = " + merge + "(m, " + reg(in.rt()) + ", k);");
        line("if (slow) [[unlikely]] {");
        beginCall(in.address);
        line("if (readable)");
        line("    guestWrite" + bits + "(runtime, rdram, ctx, aligned, merged);");
        endCall();
        line("} else {");
        line("rdramWriteAligned" + bits + "(rdram, aligned, merged);");
        line("}");
    }
    line("}");
}

void FunctionEmitter::emitMemory(const Instruction& in) {
    std::string address = effectiveAddress(in);
    const int rt = in.rt();
    struct Access {
        const char* bits;
        const char* type;
        int size;
    };
    auto accessOf = [](Op op) -> Access {
        switch (op) {
            case Op::Lb:
            case Op::Lbu:
            case Op::Sb:
                return {"8", "uint8_t", 1};
            case Op::Lh:
            case Op::Lhu:
            case Op::Sh:
                return {"16", "uint16_t", 2};
            case Op::Lw:
            case Op::Lwu:
            case Op::Sw:
            case Op::Lwc1:
            case Op::Swc1:
                return {"32", "uint32_t", 4};
            default:
                return {"64", "uint64_t", 8};
        }
    };
    switch (in.op) {
        case Op::Lwl:
        case Op::Lwr:
        case Op::Ldl:
        case Op::Ldr:
        case Op::Swl:
        case Op::Swr:
        case Op::Sdl:
        case Op::Sdr:
            emitUnaligned(in, address);
            return;
        case Op::Lq:
        case Op::Lqc2: {
            const bool vu = in.op == Op::Lqc2;
            line("{ " + loadStatement(in, "Reg128", "128", "loaded", "quadwordAddress(" + address + ")"));
            if (vu) {
                set(kVf0 + rt, "ps2Vec4Load(&loaded)");
            } else {
                setQuad(rt, "loaded");
            }
            line("}");
            known_[rt].reset();
            return;
        }
        case Op::Sq:
        case Op::Sqc2: {
            const bool vu = in.op == Op::Sqc2;
            line(storeStatement(in, "Reg128", "128",
                                vu ? "ps2Vec4FromM128(" + value(kVf0 + rt) + ")" : quadOf(rt),
                                "quadwordAddress(" + address + ")"));
            return;
        }
        default:
            break;
    }
    const Access acc = accessOf(in.op);
    const std::string type = acc.type;
    // FPU registers move as floats: no round trip through an integer register.
    if (in.op == Op::Lwc1) {
        line("{ " + loadStatement(in, "float", "32", "v", address));
        setFpu(rt, "v");
        line("}");
        if (const int base = in.rs(); base == 0 || known_[base]) {
            const uint32_t at =
                (base ? static_cast<uint32_t>(*known_[base]) : 0u) + static_cast<uint32_t>(in.simm());
            if (const std::optional<uint32_t> word = program_.readOnlyWord(at))
                known_[kLoadedFpu + rt] = *word;
        }
        return;
    }
    if (in.op == Op::Swc1) {
        line(storeStatement(in, "float", "32", fpuValue(rt), address));
        return;
    }
    if (in.has(kLoad)) {
        line("{ " + loadStatement(in, type, acc.bits, "v", address));
        switch (in.op) {
            case Op::Lb:
                set64(rt, "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v)))",
                      Word::Always);
                break;
            case Op::Lh:
                set64(rt, "static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)))",
                      Word::Always);
                break;
            case Op::Lw:
                set64(rt, "signExtend32(v)", Word::Always);
                break;
            case Op::Lbu:
            case Op::Lhu:
                set64(rt, "v", Word::Always);
                break;
            default:
                set64(rt, "v");
                break; // LWU, LD
        }
        line("}");
    } else {
        line(storeStatement(in, type, acc.bits, "static_cast<" + type + ">(" + reg(rt) + ")", address));
    }
}

std::string FunctionEmitter::loadStatement(const Instruction& in, const std::string& type, const char* bits,
                                           const std::string& var, const std::string& address) {
    if (unchecked(in.address))
        return "NXR_LDU(" + type + ", " + var + ", " + uncheckedAddress(in, address) + ");";
    std::string writeBack;
    const std::string pc = otherPath(in.address, writeBack);
    if (type == "float") // the out-of-line path carries the pattern
        return "NXR_LDF(" + var + ", " + address + ", " + pc + ", " + writeBack + ");";
    if (type == "Reg128")
        return "NXR_LDT(Reg128, 128, " + var + ", " + address + ", " + pc + ", " + writeBack + ");";
    return std::string("NXR_LD(") + bits + ", " + var + ", " + address + ", " + pc + ", " + writeBack + ");";
}

std::string FunctionEmitter::storeStatement(const Instruction& in, const std::string& type, const char* bits,
                                            const std::string& value, const std::string& address) {
    if (unchecked(in.address))
        return "NXR_STU(" + type + ", " + value + ", " + uncheckedAddress(in, address) + ");";
    std::string writeBack;
    const std::string pc = otherPath(in.address, writeBack);
    if (type == "float")
        return "NXR_STF(" + value + ", " + address + ", " + pc + ", " + writeBack + ");";
    return (type == "Reg128" ? "NXR_STT(Reg128, " : "NXR_ST(") + std::string(bits) + ", " + value + ", " +
           address + ", " + pc + ", " + writeBack + ");";
}

// The pc argument of an access's out-of-line path: its address, | 1 in a branch delay slot whose
// branch is the word before, | 2 in one whose branch pc the code sets first (the slot of a branch
// in another's slot). The write-back goes first: the slow path must see the guest's registers.
std::string FunctionEmitter::otherPath(uint32_t address, std::string& writeBack) {
    noteCallInCountedCopy();
    writeBack = wideBaseWords() + spillText();
    if (!slotOf_)
        return hx(address);
    if (*slotOf_ + 4 == address)
        return hx(address | 1);
    writeBack += " ctx->branchPc = " + hx(*slotOf_) + ";";
    return hx(address | 2);
}

void FunctionEmitter::emitCop0(const Instruction& in) {
    const int rt = in.rt(), rd = in.rd();
    const char* status = "ctx->cop0[kCop0Status]";
    switch (in.op) {
        case Op::Mfc0: {
            const int slot = nxr::cop0SlotOfRegister(rd);
            set64(rt, slot < 0 ? std::string("0") : "signExtend32(ctx->cop0[" + std::to_string(slot) + "])",
                  Word::Always);
            return;
        }
        case Op::Mtc0: {
            const std::string v = u32(rt);
            switch (rd) {
                case 0:
                    line("ctx->cop0[kCop0Index] = " + v + " & 0x3Fu;");
                    return;
                case 2:
                    line("ctx->cop0[kCop0EntryLo0] = " + v + " & 0x3FFFFFFFu;");
                    return;
                case 3:
                    line("ctx->cop0[kCop0EntryLo1] = " + v + " & 0x3FFFFFFFu;");
                    return;
                case 5:
                    line("ctx->cop0[kCop0PageMask] = " + v + " & 0x1FFE000u;");
                    return;
                case 6:
                    line("ctx->cop0[kCop0Wired] = " + v + " & 0x3Fu;");
                    line("ctx->cop0[kCop0Random] = 47;");
                    return;
                case 10:
                    line("ctx->cop0[kCop0EntryHi] = " + v + " & 0xFFFFE0FFu;");
                    return;
                case 12:
                    line(std::string(status) + " = " + v + " & 0xFF57FFFFu;");
                    return;
                default: {
                    const int slot = nxr::cop0SlotOfRegister(rd);
                    if (slot >= 0)
                        line("ctx->cop0[" + std::to_string(slot) + "] = " + v + ";");
                    return;
                }
            }
        }
        case Op::Ei:
            line(std::string(status) + " |= 0x10000u;");
            return;
        case Op::Di:
            line(std::string(status) + " &= ~0x10000u;");
            return;
        case Op::Tlbwi:
            beginCall(in.address);
            line("tlbWriteIndexed(runtime, rdram, ctx);");
            endCall();
            calledUnconditionally();
            return;
        case Op::Eret:
            line("{");
            line("uint32_t status = " + std::string(status) + ";");
            line("if (status & 0x4u) {");
            line("ctx->pc = ctx->cop0[kCop0ErrorEpc];");
            line("status &= ~0x4u;");
            line("} else {");
            line("ctx->pc = ctx->cop0[kCop0Epc];");
            line("status &= ~0x2u;");
            line("}");
            line(std::string(status) + " = status;");
            spill();
            line("eretHook(runtime, ctx);");
            line("return;");
            line("}");
            return;
        default:
            untranslatable(in);
    }
}

void FunctionEmitter::emitInstruction(const Instruction& in) {
    const int n = writtenFpr(in);
    if (n >= 0) {
        known_[kKnownFpu + n].reset();
        known_[kLoadedFpu + n].reset();
    }
    rangeFlagKept_ = false;
    emitOperation(in);
    chainWrap_.reset();
    // Only a range-tested sum, which sets the flag itself, leaves the value the flag vouches for.
    if (n >= 0 && copying_ && rangeFlagged_[n] && !rangeFlagKept_)
        line(rangeFlag(n) + " = false;");
}

void FunctionEmitter::emitOperation(const Instruction& in) {
    if (!in.valid()) {
        untranslatable(in, "unknown encoding");
        return;
    }
    if (in.has(kDelaySlot)) {
        emitControl(in);
        return;
    }
    if (in.has(kLoad) || in.has(kStore)) {
        emitMemory(in);
        return;
    }
    if (emitMultiplyDivide(in))
        return;
    if (in.has(kMmi) && emitMmi(in))
        return;
    if (in.has(kFpu)) {
        emitFpu(in);
        return;
    }
    if (in.has(kVu)) {
        emitVu0(in);
        return;
    }
    const int rs = in.rs(), rt = in.rt();
    const std::string imm = hx64(static_cast<uint64_t>(static_cast<int64_t>(in.simm())));
    switch (in.op) {
        case Op::Syscall:
            beginCall(in.address + 4);
            line("handleSyscallCode(runtime, rdram, ctx, " + hx(in.code20()) + ");");
            endCall();
            reloadAfterCall(in.address + 4);
            return;
        case Op::Break:
            beginCall(in.address);
            line("handleBreak(runtime, rdram, ctx);");
            endCall();
            calledUnconditionally();
            return;
        case Op::Sync:
        case Op::SyncP:
        case Op::Cache:
        case Op::Pref:
            return; // no effect on the emulated state
        case Op::Tge:
            emitTrap(in, s64(rs) + " >= " + s64(rt));
            return;
        case Op::Tgeu:
            emitTrap(in, reg(rs) + " >= " + reg(rt));
            return;
        case Op::Tlt:
            emitTrap(in, s64(rs) + " < " + s64(rt));
            return;
        case Op::Tltu:
            emitTrap(in, reg(rs) + " < " + reg(rt));
            return;
        case Op::Teq:
            emitTrap(in, reg(rs) + " == " + reg(rt));
            return;
        case Op::Tne:
            emitTrap(in, reg(rs) + " != " + reg(rt));
            return;
        case Op::Tgei:
            emitTrap(in, s64(rs) + " >= static_cast<int64_t>(" + imm + ")");
            return;
        case Op::Tgeiu:
            emitTrap(in, reg(rs) + " >= " + imm);
            return;
        case Op::Tlti:
            emitTrap(in, s64(rs) + " < static_cast<int64_t>(" + imm + ")");
            return;
        case Op::Tltiu:
            emitTrap(in, reg(rs) + " < " + imm);
            return;
        case Op::Teqi:
            emitTrap(in, reg(rs) + " == " + imm);
            return;
        case Op::Tnei:
            emitTrap(in, reg(rs) + " != " + imm);
            return;
        case Op::Mfc0:
        case Op::Mtc0:
        case Op::Ei:
        case Op::Di:
        case Op::Tlbwi:
        case Op::Eret:
            emitCop0(in);
            return;
        default:
            break;
    }
    if (in.has(kDebugReg) || in.op == Op::Tlbr || in.op == Op::Tlbwr || in.op == Op::Tlbp) {
        untranslatable(in, "system control");
        return;
    }
    emitAlu(in);
}

} // namespace detail

namespace {

using namespace detail;

std::string fileHeader() {
    return "// Generated by nxr-generator from the guest ELF. Do not edit.\n"
           "#include <cstdint>\n\n"
           "#include \"nxrRuntime/ee/GuestBranchKind.h\"\n"
           "#include \"nxrRuntime/ee/GuestFunction.h\"\n"
           "#include \"nxrRuntime/ee/Ps2Float.h\"\n"
           "#include \"nxrRuntime/ee/Ps2Vu0Ops.h\"\n"
           "#include \"nxrRuntime/ee/R5900Context.h\"\n"
           "#include \"nxrRuntime/ee/TranslatedCodeHelpers.h\"\n"
           "#include \"nxrRuntime/ee/TranslatedRuntimeCalls.h\"\n\n"
           "// Labels of resume points and locals of registers are written whether or not they are used.\n"
           "#pragma GCC diagnostic ignored \"-Wunused-label\"\n"
           "#pragma GCC diagnostic ignored \"-Wunused-variable\"\n"
           "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"\n\n"
           "// A load into a new local V of type T (BITS wide) and a store of V, at guest address A: the\n"
           "// fast path inline, the rest out of line after WB, the write-back of the changed registers.\n"
           "#define NXR_LDT(T, BITS, V, A, PC, WB) T V; { const uint32_t a_ = (A); \\\n"
           "    if (const uint32_t o_ = fastRdramOffset(a_, sizeof(T)); o_ != kNotFastRdram) [[likely]] \\\n"
           "        V = rdramLoad<T>(rdram, o_); \\\n"
           "    else { WB V = loadOther##BITS(runtime, rdram, ctx, a_, PC); } }\n"
           "#define NXR_STT(T, BITS, V, A, PC, WB) { const uint32_t a_ = (A); const T v_ = (V); \\\n"
           "    if (const uint32_t o_ = fastRdramOffset(a_, sizeof(T)); o_ != kNotFastRdram) [[likely]] \\\n"
           "        rdramStore<T>(rdram, o_, v_); \\\n"
           "    else { WB storeOther##BITS(runtime, rdram, ctx, a_, v_, PC); } }\n"
           "// The same for the unsigned integer of BITS.\n"
           "#define NXR_LD(BITS, V, A, PC, WB) NXR_LDT(uint##BITS##_t, BITS, V, A, PC, WB)\n"
           "#define NXR_ST(BITS, V, A, PC, WB) NXR_STT(uint##BITS##_t, BITS, V, A, PC, WB)\n"
           "// The same for a float V (LWC1, SWC1); the out-of-line path carries its pattern.\n"
           "#define NXR_LDF(V, A, PC, WB) float V; { const uint32_t a_ = (A); \\\n"
           "    if (const uint32_t o_ = fastRdramOffset(a_, 4); o_ != kNotFastRdram) [[likely]] \\\n"
           "        V = rdramLoad<float>(rdram, o_); \\\n"
           "    else { WB V = ps2FloatFromBits(loadOther32(runtime, rdram, ctx, a_, PC)); } }\n"
           "#define NXR_STF(V, A, PC, WB) { const uint32_t a_ = (A); const float v_ = (V); \\\n"
           "    if (const uint32_t o_ = fastRdramOffset(a_, 4); o_ != kNotFastRdram) [[likely]] \\\n"
           "        rdramStore<float>(rdram, o_, v_); \\\n"
           "    else { WB storeOther32(runtime, rdram, ctx, a_, ps2FloatBits(v_), PC); } }\n"
           "// The same in a loop's copy whose guard has shown the access, word W plus displacement D,\n"
           "// to lie in plain RDRAM.\n"
           "#define NXR_LDU(T, V, W, D) T V = rdramLoadAt<T>(rdram, (W), (D));\n"
           "#define NXR_STU(T, V, W, D) rdramStoreAt<T>(rdram, (W), (D), (V));\n"
           "// The case of the re-entry switch for resume address A (eight hex digits): to its code, or\n"
           "// to the copy of the code up to its rotated loop's entry.\n"
           "#define NXR_RESUME(A) case 0x##A##u: goto L_##A;\n"
           "#define NXR_RESUME_COPY(A) case 0x##A##u: goto R_##A;\n"
           "// The yield check of a taken backward branch to HEAD (see refillTickBudget).\n"
           "#define NXR_YIELD(HEAD, WB) if ((tickBudget -= 32) < 0) [[unlikely]] { \\\n"
           "    tickBudget = refillTickBudget(runtime, 32, tickBudget); \\\n"
           "    if (tickBudget == kYieldNowBudget) { ctx->pc = HEAD; WB return; } }\n"
           "// The same in a rotated loop's copy without address tests, which goes through the loop's\n"
           "// guard again after a refill, by AGAIN: the code from its head up to the guard.\n"
           "#define NXR_YIELD_AGAIN(HEAD, WB, AGAIN) if ((tickBudget -= 32) < 0) [[unlikely]] { \\\n"
           "    tickBudget = refillTickBudget(runtime, 32, tickBudget); \\\n"
           "    if (tickBudget == kYieldNowBudget) { ctx->pc = HEAD; WB return; } goto AGAIN; }\n"
           "// The yield check in a loop's copy whose guard has shown that the open budget covers it.\n"
           "#define NXR_COUNT_TICKS() tickBudget -= 32;\n"
           "// The entry of a loop's counted copy at L while the open budget covers a back edge: E back\n"
           "// edges come before the loop's compare, where counter C (plus O) moves by S per pass.\n"
           "#define NXR_ENTER_COUNTED(E, C, O, S, L) \\\n"
           "    if (const uint64_t m_ = countedLoopPasses(tickBudget, passes, 32, E); m_ != UINT64_MAX) { "
           "\\\n"
           "        countedFrom = (C); countedLimit = loopCounterAfter((C) + (O), m_, (S)); goto L; }\n"
           "// Where a loop's counted copy leaves: the ticks of the back edges it took, told by its counter\n"
           "// C, which moved by S per back edge from countedFrom + F.\n"
           "#define NXR_COUNTED(F, C, S) tickBudget -= loopTicksSince(countedFrom + (F), (C), (S), 32);\n"
           "// Hands what the function's open tick budget counted to the scheduler and closes it. One of\n"
           "// -1 has nothing to hand over: it is closed, or was opened with no room and counted nothing\n"
           "// (a check refills it before it goes below 0; the copies without checks keep it at 0 or more).\n"
           "#define NXR_SETTLE() \\\n"
           "    { if (tickBudget != -1) tickBudget = settleTickBudget(runtime, tickBudget); }\n\n"
           "// The write-back of the local copy of GPR n (a narrow one: NXR_WN; FPU register n: NXR_WF) to\n"
           "// the context, and its reload (NXR_R, NXR_RN, NXR_RF).\n"
           "#define NXR_W(n) ctx->r[n].u64[0] = r##n;\n"
           "#define NXR_WN(n) ctx->r[n].u64[0] = writeBackWord(r##n);\n"
           "#define NXR_WF(n) ctx->f[n] = writeBackFloat(f##n);\n"
           "#define NXR_R(n) r##n = ctx->r[n].u64[0];\n"
           "#define NXR_RN(n) r##n = lo32(ctx->r[n].u64[0]);\n"
           "#define NXR_RF(n) f##n = ps2FloatFromBits(ctx->f[n]);\n"
           "// Whether GPR n in the context holds something other than a sign-extended word.\n"
           "#define NXR_NW(n) notSignExtended32(ctx->r[n].u64[0])\n\n";
}

// What a unit needs for loops whose counted copy tests its end on a pointer (the functions with
// such a copy are marked NXR_ALIGNED_LOOPS).
std::string countedAlongSupport() {
    return "// A function whose counted copy tests its end on a pointer: its jump targets, and so the tops\n"
           "// of its host loops, start at 32-byte boundaries (the insertion sort's loop takes 1.4 times as\n"
           "// long where it crosses one).\n"
           "#if defined(__GNUC__) && !defined(__clang__)\n"
           "#define NXR_ALIGNED_LOOPS [[gnu::optimize(\"align-jumps=32\")]]\n"
           "#else\n"
           "#define NXR_ALIGNED_LOOPS\n"
           "#endif\n"
           "// NXR_ENTER_COUNTED for a copy that tests its end on P (plus PO), which moves by PS per pass\n"
           "// in lockstep with the counter.\n"
           "#define NXR_ENTER_COUNTED_ALONG(E, C, O, S, L, P, PO, PS) \\\n"
           "    if (const uint64_t m_ = countedLoopPasses(tickBudget, passes, 32, E); m_ != UINT64_MAX) { "
           "\\\n"
           "        countedFrom = (C); countedLimit = loopCounterAfter((C) + (O), m_, (S)); countedPointer = "
           "(P); "
           "\\\n"
           "        countedPointerLimit = loopCounterAfter((P) + (PO), m_, (PS)); goto L; }\n"
           "// Where such a copy leaves: its counter, moving by S per pass, told by P, which moved from\n"
           "// countedPointer + PO by PS per pass while the counter moved from countedFrom + O.\n"
           "#define NXR_ALONG(O, PO, P, PS, S) \\\n"
           "    loopCounterAlong(countedFrom + (O), countedPointer + (PO), (P), (PS), (S))\n";
}

// What a unit needs for the counted copies of loop nests.
std::string nestSupport() {
    return "// The entry of a loop nest's counted copy at L where the budget covers the ticks T of all its\n"
           "// back edges and P holds (the float proof of an untested copy, or true): an open budget takes\n"
           "// them off, a closed one has them counted at once and stays closed (see spendTicks), so that\n"
           "// the function's exit has nothing to settle.\n"
           "#define NXR_ENTER_NEST(T, P, L) if (const int64_t t_ = (T); __builtin_expect( \\\n"
           "    (tickBudget < 0 || t_ <= tickBudget) && (P) && \\\n"
           "    (tickBudget >= 0 || spendTicks(runtime, t_)), 1)) { \\\n"
           "        tickBudget -= tickBudget >= 0 ? t_ : 0; goto L; }\n";
}

// What a unit needs for functions with a three-level nest's counted copy.
std::string nestLoopsSupport() {
    return "// A function with a counted copy of a three-level nest: its loops start at 64-byte boundaries,\n"
           "// so that a short innermost loop lies in one (the matrix multiply takes 1.1-1.3 times as long\n"
           "// where its inner loop crosses one).\n"
           "#if defined(__GNUC__) && !defined(__clang__)\n"
           "#define NXR_NEST_LOOPS [[gnu::optimize(\"align-loops=64\")]]\n"
           "#else\n"
           "#define NXR_NEST_LOOPS\n"
           "#endif\n";
}

// What a unit needs for guarded copies that keep base registers in 64-bit locals.
std::string wideBaseSupport() {
    return "// Where a guarded loop's copy leaves: GPR n takes its word from the copy's 64-bit base.\n"
           "#define NXR_XW(n) r##n = lo32(x##n);\n";
}

std::string numbered(const char* stem, size_t n, int width, const char* ext) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%0*zu%s", stem, width, n, ext);
    return buf;
}

} // namespace

std::string guestFunctionName(uint32_t entry) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "guest_%08x", entry);
    return buf;
}

namespace {

// One form of a function, emitted until the write-back states its labels assume hold what arrives
// at them (each emission starting from what the one before saw); with what it reported.
struct SettledEmission {
    std::vector<UntranslatedInstruction> untranslated;
    std::set<uint32_t> references;
    std::unique_ptr<FunctionEmitter> emitter;
    std::string text;
};

std::unique_ptr<SettledEmission> emitSettled(const DiscoveredProgram& program,
                                             const GuestFunctionInfo& function,
                                             const std::map<uint32_t, std::vector<ProbeCall>>& probeCalls,
                                             const NarrowPlan* narrow, bool keepLoopTests,
                                             FloatChainProofs& chainProofs) {
    // Each loop nest level takes about one more emission; past these every label takes every
    // register the function writes, which holds whatever arrives.
    constexpr int kPlannedEmissions = 8;
    std::optional<FunctionEmitter::WriteBackPlan> plan;
    bool countedCopies = true;
    for (int emission = 0;; ++emission) {
        auto e = std::make_unique<SettledEmission>();
        e->emitter = std::make_unique<FunctionEmitter>(program, function, e->untranslated, e->references,
                                                       probeCalls, narrow, plan ? &*plan : nullptr);
        e->emitter->useChainProofs(chainProofs);
        if (keepLoopTests)
            e->emitter->keepLoopTests();
        if (!countedCopies)
            e->emitter->withoutCountedCopies();
        e->text = e->emitter->run();
        if (e->emitter->countedCopyCalled()) {
            countedCopies = false;
            plan.reset();
            emission = -1;
            continue;
        }
        if (e->emitter->planHeld())
            return e;
        if (emission > kPlannedEmissions)
            throw std::logic_error("the write-back states of " + guestFunctionName(function.start) +
                                   " do not settle");
        plan = emission < kPlannedEmissions ? e->emitter->nextPlan() : e->emitter->conservativePlan();
    }
}

} // namespace

std::string emitFunction(const DiscoveredProgram& program, const GuestFunctionInfo& function,
                         std::vector<UntranslatedInstruction>& untranslated, std::set<uint32_t>& references,
                         const std::map<uint32_t, std::vector<ProbeCall>>& probeCalls, size_t narrowLimit,
                         FloatChainProofs* chainProofs) {
    FloatChainProofs own;
    FloatChainProofs& proofs = chainProofs ? *chainProofs : own;
    const std::unique_ptr<SettledEmission> wideEmission =
        emitSettled(program, function, probeCalls, nullptr, false, proofs);
    const FunctionEmitter& wide = *wideEmission->emitter;
    untranslated.insert(untranslated.end(), wideEmission->untranslated.begin(),
                        wideEmission->untranslated.end());
    references.insert(wideEmission->references.begin(), wideEmission->references.end());
    std::string wideText = wideEmission->text;
    // Loops are where 64-bit work on word values costs; probes see the registers as the context has
    // them. Elsewhere the wide form alone is emitted. The narrow form doubles the function and costs
    // the compiler more than the wide one: it pays for the small loop functions (copies, searches,
    // checksums, maths) where a loop is most of the time spent, not for long functions.
    const size_t instructions = (function.end - function.start) / 4;
    if (!wide.hasLoops() || !probeCalls.empty() || instructions > narrowLimit)
        return wideText;
    const NarrowPlan plan{wide.narrowCandidates(), guestFunctionName(function.start) + "_wide"};
    bool anyGpr = false;
    for (int n = 1; n < 32; ++n)
        anyGpr |= plan.words[n];
    if (!anyGpr)
        return wideText;
    const std::unique_ptr<SettledEmission> narrow =
        emitSettled(program, function, probeCalls, &plan, false, proofs);
    if (narrow->emitter->narrowFailed())
        return wideText;
    const std::string narrowText = narrow->text;
    // The wide form runs only when a register holds more than a word: its loops keep their tests
    // and it needs no unchecked copies of them.
    wideText = emitSettled(program, function, probeCalls, nullptr, true, proofs)->text;
    // The wide form becomes the narrow one's fallback, kept out of line.
    const std::string signature = "void " + guestFunctionName(function.start) + "(";
    wideText.replace(wideText.find(signature), signature.size(),
                     "[[gnu::noinline]] static void " + plan.wideName + "(");
    return wideText + narrowText;
}

GeneratedProgram generateProgram(const DiscoveredProgram& program, const EmitOptions& options) {
    GeneratedProgram out;
    const std::string openNs = "namespace " + options.cppNamespace + " {\n";
    const std::string closeNs = "} // namespace " + options.cppNamespace + "\n";
    const std::string usings =
        "using nxr::GuestBranchKind;\nusing nxr::PS2Runtime;\nusing nxr::R5900Context;\n"
        "using nxr::Reg128;\nusing namespace nxr;\n\n";
    const size_t perUnit = std::max<size_t>(1, options.functionsPerUnit);
    const auto& fns = program.functions;
    std::vector<std::string> unitNames;
    // A function named after an SDK routine of the host is a forwarder, entered at its entry only.
    std::vector<std::optional<SdkNameRecord>> forwarded(fns.size());
    for (size_t i = 0; i < fns.size(); ++i) {
        forwarded[i] = options.sdkNames.find(fns[i].name);
        out.forwarders += forwarded[i].has_value();
    }
    // Probes by function; only those of functions this program has, and none in a forwarder.
    std::map<uint32_t, std::vector<const DebugProbe*>> probesOf;
    for (const DebugProbe& p : options.probes) {
        const GuestFunctionInfo* f = program.functionAt(p.function);
        if (f && !forwarded[static_cast<size_t>(f - fns.data())]) {
            probesOf[p.function].push_back(&p);
            ++out.probes;
        }
    }
    uint64_t written = 0;
    FloatChainProofs chainProofs;
    std::vector<uint64_t> unitEnds; // bytes written up to the end of each unit
    for (size_t first = 0, unit = 0; first < fns.size(); first += perUnit, ++unit) {
        const size_t last = std::min(fns.size(), first + perUnit);
        std::string code;
        std::set<uint32_t> references;
        std::vector<SdkNameRecord> hostTargets;
        bool unitHasProbes = false;
        for (size_t i = first; i < last; ++i) {
            if (forwarded[i]) {
                code += emitForwarder(fns[i], *forwarded[i]);
                hostTargets.push_back(*forwarded[i]);
            } else if (auto probes = probesOf.find(fns[i].start); probes != probesOf.end()) {
                std::map<uint32_t, std::vector<ProbeCall>> calls;
                code += emitProbes(probes->second, fns[i], calls);
                code += emitFunction(program, fns[i], out.untranslated, references, calls,
                                     options.narrowFunctionLimit, &chainProofs);
                unitHasProbes = true;
            } else {
                code += emitFunction(program, fns[i], out.untranslated, references, {},
                                     options.narrowFunctionLimit, &chainProofs);
            }
        }
        std::string decls;
        for (uint32_t r : references)
            decls += "GuestFunctionType " + guestFunctionName(r) + ";\n";
        std::string name = numbered("guest_unit_", unit, 4, ".cpp");
        const bool along = code.find("NXR_ALIGNED_LOOPS ") != std::string::npos;
        const bool wideBases = code.find("NXR_XW(") != std::string::npos;
        const bool nests = code.find("NXR_ENTER_NEST(") != std::string::npos;
        const bool nestLoops = code.find("NXR_NEST_LOOPS ") != std::string::npos;
        out.files.push_back({name, fileHeader() + (along ? countedAlongSupport() : std::string()) +
                                       (wideBases ? wideBaseSupport() : std::string()) +
                                       (nests ? nestSupport() : std::string()) +
                                       (nestLoops ? nestLoopsSupport() : std::string()) +
                                       forwarderDeclarations(hostTargets) +
                                       (unitHasProbes ? probeSupportCode() : std::string()) + openNs +
                                       usings + decls + "\n" + code + closeNs});
        written += out.files.back().contents.size();
        if (written > options.maxOutputBytes) {
            throw OutputLimitError("the translation passes " + std::to_string(options.maxOutputBytes) +
                                   " bytes of C++ after " + std::to_string(last) + " of " +
                                   std::to_string(fns.size()) + " functions");
        }
        unitNames.push_back(name);
        unitEnds.push_back(written);
    }
    // Shards: what the build compiles. Each includes a contiguous run of units holding about the same
    // amount of C++, so that the compilers of a parallel build finish together and none needs much
    // more memory than the others.
    const size_t shards = std::max<size_t>(1, options.shardCount);
    for (size_t s = 0, u = 0; s < shards; ++s) {
        std::string text = "// Generated by nxr-generator. Compiles a run of translation units.\n";
        const uint64_t until = written * (s + 1) / shards;
        for (; u < unitNames.size() && (unitEnds[u] <= until || s + 1 == shards); ++u)
            text += "#include \"" + unitNames[u] + "\"\n";
        out.files.push_back({numbered("guest_shard_", s, 3, ".cpp"), text});
    }

    // Registration: every (resume address, function) pair into the table.
    std::string reg =
        fileHeader() + "#include <cstddef>\n\n#include \"nxrRuntime/ee/GuestFunctionTable.h\"\n\n" + openNs;
    reg += usings;
    for (size_t i = 0; i < fns.size(); ++i)
        reg += std::string(i % 8 ? ", "
                           : i   ? ";\nGuestFunctionType "
                                 : "GuestFunctionType ") +
               guestFunctionName(fns[i].start);
    reg += ";\n";
    reg += "\nconstexpr uint32_t kGuestTableBase = " + hx(options.tableBase) + ";\n";
    reg += "constexpr uint32_t kGuestTableEnd = " + hx(options.tableEnd) + ";\n";
    reg += "constinit nxr::GuestFunctionTableStorage<kGuestTableBase, kGuestTableEnd> guestTable;\n\n";
    // Each function's resume addresses: the entry, then every word of the function (a range) or the
    // word offsets of the others from the entry, listed after all functions.
    std::string offsets;
    reg += "const nxr::GuestFunctionResumes kGuestFunctions[] = {\n";
    for (size_t i = 0; i < fns.size(); ++i) {
        const GuestFunctionInfo& f = fns[i];
        const std::set<uint32_t> entryOnly = {f.start};
        const std::set<uint32_t>& resumes = forwarded[i] ? entryOnly : f.resumeAddresses;
        for (uint32_t a : resumes) {
            ++out.registeredAddresses;
            if (a < options.tableBase || a >= options.tableEnd)
                ++out.addressesOutsideTable;
        }
        const bool everyWord = resumes.size() > 1 && resumes.size() == (f.end - f.start) / 4 &&
                               *resumes.begin() == f.start && *resumes.rbegin() == f.end - 4;
        std::string words;
        for (uint32_t a : resumes) {
            if (a != f.start)
                words += std::to_string((a - f.start) / 4) + ",";
        }
        if (!everyWord)
            offsets += words.empty() ? "" : "    " + words + "\n";
        reg += "    {&" + guestFunctionName(f.start) + ", " + hx(f.start) + ", " +
               (everyWord ? hx(f.end) : "0") + ", " + (everyWord ? "0" : std::to_string(resumes.size() - 1)) +
               "},\n";
    }
    reg +=
        "};\n\nconst uint32_t kResumeOffsets[] = {\n" + (offsets.empty() ? "    0,\n" : offsets) + "};\n\n";
    reg += "// Installs the table of this program and stores every resume address of its functions.\n";
    reg += "size_t registerGuestFunctions() {\n"
           "    return nxr::registerGuestFunctionTable(guestTable.table(), kGuestFunctions, "
           "kResumeOffsets);\n}\n\n";
    if (options.registerAtStartup) {
        reg += "namespace {\nconst size_t guestTableSkipped = registerGuestFunctions();\n}\n\n";
    }
    reg += closeNs;
    out.files.push_back({"guest_registration.cpp", reg});
    return out;
}

} // namespace nxr::gen
