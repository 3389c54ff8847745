// The test assembler's encodings, pinned by words worked out by hand from the field layouts, and
// the decoder's view of one row per mnemonic: unit class, latency, sources and destinations.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nxrRuntime/vu/VuCore.h"
#include "tests/support/VuAssembler.h"

namespace nxr::test {
namespace {

// Checks the test assembler against fixed words, then uses it to feed the instruction decoder, so
// the decoder tests rely on the encodings being right. A decoded instruction is turned into one
// line of text by describe(), and each table row compares that line whole, so an operand reported
// by mistake fails as surely as a missing one. Words that the assembler has no mnemonic for are
// built by hand. The last test decodes complete pairs, where the registers of the upper and lower
// halves have to be compared with each other.
TEST(VuAssembler, EncodingsMatchHandWorkedWords) {
    struct Case {
        const char* text;
        bool upper;
        uint32_t word;
    };
    // Upper: dest 24-21, ft 20-16, fs 15-11, fd 10-6, op 5-0; the 7-bit codes put c >> 2 in 10-6
    // and c & 3 in 1-0 under op 0x3C. Lower: op 31-25, the same register fields, imm11 10-0.
    const Case cases[] = {
        {"nop", true, 0x000002FF},                      // c 0x2F
        {"add.xyzw vf3, vf1, vf2", true, 0x01E208E8},   // op 0x28
        {"mulx.w vf1, vf2, vf3", true, 0x00231058},     // op 0x18, bc x
        {"maddaw.xyz acc, vf4, vf5", true, 0x01C520BF}, // c 0x0B
        {"clip vf1, vf2", true, 0x01C209FF},            // c 0x1F, dest xyz
        {"nop", false, 0x8000033C},
        {"lq.xyzw vf1, 2(vi3)", false, 0x01E11802},     // op 0x00
        {"iaddiu vi1, vi2, 0x7fff", false, 0x11E117FF}, // op 0x08, imm15 high bits in 24-21
        {"iadd vi1, vi2, vi3", false, 0x80031070},      // op 0x40, low six bits 0x30
        {"div q, vf1.x, vf2.y", false, 0x80820BBC},     // c 0x38, fsf 22-21, ftf 24-23
        {"xgkick vi5", false, 0x80002EFC},              // c 0x6C
        {"b 0", false, 0x400007FF},                     // op 0x20, offset -1 from pc 0
    };
    // For add.xyzw vf3, vf1, vf2 the fields are 0xF << 21, 2 << 16, 1 << 11, 3 << 6 and op 0x28,
    // which add up to 0x01E208E8. For clip, c 0x1F splits into 7 << 6 and 3, giving the low bits
    // 0x1FF.
    for (const Case& c : cases) {
        const uint32_t word = c.upper ? assembleVuUpper(c.text) : assembleVuLower(c.text);
        EXPECT_EQ(word, c.word) << c.text;
    }
    const auto pairs = assembleVu("nop | nop [e]\nloop:\nnop | loi 1.0\nnop | b loop [dt]\n");
    // The label line takes up no pair, so four lines of source give three pairs and loop stands
    // for pc 8.
    ASSERT_EQ(pairs.size(), 3u);
    // The E bit is bit 30, set on top of the upper NOP's 0x2FF.
    EXPECT_EQ(pairs[0].upper, 0x400002FFu);
    // LOI sets bit 31 of the upper word and puts the value, here the float 1.0, in the place of
    // the lower instruction.
    EXPECT_EQ(pairs[1].upper, 0x800002FFu);
    EXPECT_EQ(pairs[1].lower, 0x3F800000u);
    // D and T are bits 28 and 27, which together make 0x18000000.
    EXPECT_EQ(pairs[2].upper, 0x180002FFu);
    // Offsets count pairs from the one after the branch: from 24 back to 8 is -2, or 0x7FE in
    // eleven bits.
    EXPECT_EQ(pairs[2].lower, 0x400007FEu); // back to pc 8 from pc 16
    // An operand is missing here and the mnemonic is unknown in the next line; both must throw
    // rather than yield a word.
    EXPECT_THROW(assembleVu("add.xyzw vf3, vf1 | nop"), std::invalid_argument);
    EXPECT_THROW(assembleVu("nop | frob vi1"), std::invalid_argument);
}

// Bit 3 is x and bit 0 is w, so the mask 0b1010 prints as "xz".
std::string lanes(uint8_t mask) {
    std::string out;
    for (int lane = 0; lane < 4; ++lane) {
        if (mask & (8 >> lane)) {
            out += "xyzw"[lane];
        }
    }
    return out;
}

// Bit n stands for VIn and the list is ascending, so it tells which registers are used but not
// their roles: isw.x vi1, 0(vi2) prints "1,2" for the stored value and the address alike.
std::string viList(uint16_t bits) {
    std::string out;
    for (int n = 0; n < 16; ++n) {
        if (bits & (1u << n)) {
            out += (out.empty() ? "" : ",") + std::to_string(n);
        }
    }
    return out;
}

// The decoder's record as one line: "<unit> <latency> s=... d=... ar=... aw=... vs=... vd=... <flags>".
std::string describe(const VuOpInfo& info) {
    // Indexed by the numeric value of unitClass, so the names must keep the order of the decoder's
    // constants, and a new unit class needs an entry here.
    static const char* kUnits[] = {"none", "fmac", "ls", "fdiv", "efu", "ialu", "br", "kick"};
    // Reserved words return early, so no other field of their record is checked.
    if (info.reserved) {
        return "reserved";
    }
    std::string out = std::string(kUnits[info.unitClass]) + " " + std::to_string(info.latency);
    if (info.srcCount > 0) {
        out += " s=";
        for (uint8_t k = 0; k < info.srcCount; ++k) {
            out += (k ? ",vf" : "vf") + std::to_string(info.src[k].reg) + "." + lanes(info.src[k].lanes);
        }
    }
    // Register 0 stands for no destination, which is why a write to VF0 leaves no d= part.
    if (info.dst.reg != 0) {
        out += " d=vf" + std::to_string(info.dst.reg) + "." + lanes(info.dst.lanes);
    }
    // Empty masks are left out of the line, so a missing ar= in a row asserts that the accumulator
    // is not read.
    if (info.accRead) {
        out += " ar=" + lanes(info.accRead);
    }
    if (info.accWrite) {
        out += " aw=" + lanes(info.accWrite);
    }
    if (info.viSrc) {
        out += " vs=" + viList(info.viSrc);
    }
    if (info.viDst) {
        out += " vd=" + viList(info.viDst);
    }
    out += info.ialuVi ? " ialu" : "";
    // Marks an address register that is ready before the rest of the result: LQI has latency 4 for
    // its VF load and is marked, while SQI has latency 1 and is not.
    out += info.viUpdateLatency ? " early" : "";
    out += info.waitsQ ? " waitq" : "";
    out += info.waitsP ? " waitp" : "";
    return out;
}

TEST(VuDecoder, UpperInstructionsReportTheirOperands) {
    struct Row {
        const char* text;
        const char* info;
    };
    const Row rows[] = {
        {"addx.xyzw vf3, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.x d=vf3.xyzw"},
        {"suby.xy vf3, vf1, vf2", "fmac 4 s=vf1.xy,vf2.y d=vf3.xy"},
        {"maddz.xyzw vf3, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.z d=vf3.xyzw ar=xyzw"},
        {"msubw.x vf3, vf1, vf2", "fmac 4 s=vf1.x,vf2.w d=vf3.x ar=x"},
        {"maxx.xyzw vf3, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.x d=vf3.xyzw"},
        {"miniy.z vf3, vf1, vf2", "fmac 4 s=vf1.z,vf2.y d=vf3.z"},
        {"mulz.w vf3, vf1, vf2", "fmac 4 s=vf1.w,vf2.z d=vf3.w"},
        {"mulq.xyzw vf3, vf1, q", "fmac 4 s=vf1.xyzw d=vf3.xyzw"},
        {"maxi.x vf3, vf1, i", "fmac 4 s=vf1.x d=vf3.x"},
        {"muli.y vf3, vf1, i", "fmac 4 s=vf1.y d=vf3.y"},
        {"minii.z vf3, vf1, i", "fmac 4 s=vf1.z d=vf3.z"},
        {"addq.w vf3, vf1, q", "fmac 4 s=vf1.w d=vf3.w"},
        {"maddq.x vf3, vf1, q", "fmac 4 s=vf1.x d=vf3.x ar=x"},
        {"addi.xy vf3, vf1, i", "fmac 4 s=vf1.xy d=vf3.xy"},
        {"maddi.zw vf3, vf1, i", "fmac 4 s=vf1.zw d=vf3.zw ar=zw"},
        {"subq.x vf3, vf1, q", "fmac 4 s=vf1.x d=vf3.x"},
        {"msubq.x vf3, vf1, q", "fmac 4 s=vf1.x d=vf3.x ar=x"},
        {"subi.x vf3, vf1, i", "fmac 4 s=vf1.x d=vf3.x"},
        {"msubi.x vf3, vf1, i", "fmac 4 s=vf1.x d=vf3.x ar=x"},
        {"add.xyzw vf3, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.xyzw d=vf3.xyzw"},
        {"madd.xy vf3, vf1, vf2", "fmac 4 s=vf1.xy,vf2.xy d=vf3.xy ar=xy"},
        {"mul.z vf3, vf1, vf2", "fmac 4 s=vf1.z,vf2.z d=vf3.z"},
        {"max.w vf3, vf1, vf2", "fmac 4 s=vf1.w,vf2.w d=vf3.w"},
        {"sub.x vf3, vf1, vf2", "fmac 4 s=vf1.x,vf2.x d=vf3.x"},
        {"msub.x vf3, vf1, vf2", "fmac 4 s=vf1.x,vf2.x d=vf3.x ar=x"},
        {"mini.x vf3, vf1, vf2", "fmac 4 s=vf1.x,vf2.x d=vf3.x"},
        {"opmsub.xyz vf3, vf1, vf2", "fmac 4 s=vf1.xyz,vf2.xyz d=vf3.xyz ar=xyz"},
        {"addax.xyzw acc, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.x aw=xyzw"},
        {"subay.x acc, vf1, vf2", "fmac 4 s=vf1.x,vf2.y aw=x"},
        {"maddaz.xy acc, vf1, vf2", "fmac 4 s=vf1.xy,vf2.z ar=xy aw=xy"},
        {"msubaw.z acc, vf1, vf2", "fmac 4 s=vf1.z,vf2.w ar=z aw=z"},
        {"mulax.w acc, vf1, vf2", "fmac 4 s=vf1.w,vf2.x aw=w"},
        {"itof0.xyzw vf3, vf1", "fmac 4 s=vf1.xyzw d=vf3.xyzw"},
        {"itof4.x vf3, vf1", "fmac 4 s=vf1.x d=vf3.x"},
        {"itof12.y vf3, vf1", "fmac 4 s=vf1.y d=vf3.y"},
        {"itof15.z vf3, vf1", "fmac 4 s=vf1.z d=vf3.z"},
        {"ftoi0.w vf3, vf1", "fmac 4 s=vf1.w d=vf3.w"},
        {"ftoi4.xy vf3, vf1", "fmac 4 s=vf1.xy d=vf3.xy"},
        {"ftoi12.zw vf3, vf1", "fmac 4 s=vf1.zw d=vf3.zw"},
        {"ftoi15.xyzw vf3, vf1", "fmac 4 s=vf1.xyzw d=vf3.xyzw"},
        {"abs.xy vf3, vf1", "fmac 4 s=vf1.xy d=vf3.xy"},
        {"mulaq.xyzw acc, vf1, q", "fmac 4 s=vf1.xyzw aw=xyzw"},
        {"mulai.x acc, vf1, i", "fmac 4 s=vf1.x aw=x"},
        {"addaq.y acc, vf1, q", "fmac 4 s=vf1.y aw=y"},
        {"maddaq.z acc, vf1, q", "fmac 4 s=vf1.z ar=z aw=z"},
        {"addai.w acc, vf1, i", "fmac 4 s=vf1.w aw=w"},
        {"maddai.x acc, vf1, i", "fmac 4 s=vf1.x ar=x aw=x"},
        {"subaq.x acc, vf1, q", "fmac 4 s=vf1.x aw=x"},
        {"msubaq.x acc, vf1, q", "fmac 4 s=vf1.x ar=x aw=x"},
        {"subai.x acc, vf1, i", "fmac 4 s=vf1.x aw=x"},
        {"msubai.x acc, vf1, i", "fmac 4 s=vf1.x ar=x aw=x"},
        {"clip vf1, vf2", "fmac 4 s=vf1.xyz,vf2.w"},
        {"adda.xyzw acc, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.xyzw aw=xyzw"},
        {"madda.x acc, vf1, vf2", "fmac 4 s=vf1.x,vf2.x ar=x aw=x"},
        {"mula.y acc, vf1, vf2", "fmac 4 s=vf1.y,vf2.y aw=y"},
        {"suba.z acc, vf1, vf2", "fmac 4 s=vf1.z,vf2.z aw=z"},
        {"msuba.w acc, vf1, vf2", "fmac 4 s=vf1.w,vf2.w ar=w aw=w"},
        {"opmula.xyz acc, vf1, vf2", "fmac 4 s=vf1.xyz,vf2.xyz aw=xyz"},
        {"nop", "fmac 4"},
        {"addx.xyz vf3, vf2, vf2", "fmac 4 s=vf2.xyz d=vf3.xyz"}, // one register, lanes joined
        {"add vf3, vf1, vf2", "fmac 4"},                          // empty dest: nothing entered
        {"opmsub vf3, vf1, vf2", "fmac 4 s=vf2.xyz"},             // ft's xyz regardless
        {"add.xyzw vf0, vf1, vf2", "fmac 4 s=vf1.xyzw,vf2.xyzw"}, // VF0 is no destination
    };
    for (const Row& row : rows) {
        // The text is assembled and decoded again, so a wrong encoding would show up here as wrong
        // operands.
        EXPECT_EQ(describe(decodeVuUpper(assembleVuUpper(row.text))), row.info) << row.text;
    }
    // op 0x30 and the codes 0x2B and 0x31 are reserved; 0x30 is a second NOP.
    auto special = [](uint32_t c) { return (c >> 2) << 6 | 0x3C | (c & 3); };
    // These two words are plain six-bit ops, 0x30 and 0x3B, with the other fields zero.
    EXPECT_EQ(describe(decodeVuUpper(0x30)), "reserved");
    EXPECT_EQ(describe(decodeVuUpper(0x3B)), "reserved");
    EXPECT_EQ(describe(decodeVuUpper(special(0x2B))), "reserved");
    EXPECT_EQ(describe(decodeVuUpper(special(0x31))), "reserved");
    EXPECT_EQ(describe(decodeVuUpper(special(0x7F))), "reserved");
    // Unlike its neighbours it must decode as an FMAC instruction with no operands, just as the
    // assembler's NOP does.
    EXPECT_EQ(describe(decodeVuUpper(special(0x30))), "fmac 4");
}

TEST(VuDecoder, LowerInstructionsReportTheirOperands) {
    struct Row {
        const char* text;
        const char* info;
    };
    // Some operands are not in the text: FCEQ, FCAND and FCOR put their result in VI1, and MR32
    // reads all four lanes of its source even when it writes only x. VI0 is not reported as a
    // source, as the ISW row with vi0 shows. WAITQ and WAITP have latency 0 because they have no
    // result of their own, only a wait flag.
    const Row rows[] = {
        {"nop", "none 0"},
        {"lq.xyzw vf1, 2(vi3)", "ls 4 d=vf1.xyzw vs=3"},
        {"sq.xy vf1, 0(vi3)", "ls 1 s=vf1.xy vs=3"},
        {"ilw.x vi1, 0(vi2)", "ls 4 vs=2 vd=1"},
        {"isw.x vi1, 0(vi2)", "ls 1 vs=1,2"},
        {"isw.x vi0, 0(vi0)", "ls 1"},
        {"iaddiu vi1, vi2, 5", "ialu 1 vs=2 vd=1 ialu"},
        {"isubiu vi1, vi2, 5", "ialu 1 vs=2 vd=1 ialu"},
        {"fceq 0x3f", "ialu 1 vd=1"},
        {"fcset 0", "fmac 4"},
        {"fcand 1", "ialu 1 vd=1"},
        {"fcor 1", "ialu 1 vd=1"},
        {"fseq vi2, 0", "ialu 1 vd=2"},
        {"fsset 0", "fmac 4"},
        {"fsand vi2, 0", "ialu 1 vd=2"},
        {"fsor vi2, 0", "ialu 1 vd=2"},
        {"fmeq vi2, vi3", "ialu 1 vs=3 vd=2"},
        {"fmand vi2, vi3", "ialu 1 vs=3 vd=2"},
        {"fmor vi2, vi3", "ialu 1 vs=3 vd=2"},
        {"fcget vi2", "ialu 1 vd=2"},
        {"b 0", "br 0"},
        {"bal vi15, 0", "br 1 vd=15"},
        {"jr vi3", "br 0 vs=3"},
        {"jalr vi15, vi3", "br 1 vs=3 vd=15"},
        {"ibeq vi1, vi2, 0", "br 0 vs=1,2"},
        {"ibne vi1, vi2, 0", "br 0 vs=1,2"},
        {"ibltz vi1, 0", "br 0 vs=1"},
        {"ibgtz vi1, 0", "br 0 vs=1"},
        {"iblez vi1, 0", "br 0 vs=1"},
        {"ibgez vi1, 0", "br 0 vs=1"},
        {"iadd vi1, vi2, vi3", "ialu 1 vs=2,3 vd=1 ialu"},
        {"isub vi1, vi2, vi3", "ialu 1 vs=2,3 vd=1 ialu"},
        {"iand vi1, vi2, vi3", "ialu 1 vs=2,3 vd=1 ialu"},
        {"ior vi1, vi2, vi3", "ialu 1 vs=2,3 vd=1 ialu"},
        {"iaddi vi1, vi2, -1", "ialu 1 vs=2 vd=1 ialu"},
        {"move.xyzw vf1, vf2", "fmac 4 s=vf2.xyzw d=vf1.xyzw"},
        {"mr32.x vf1, vf2", "fmac 4 s=vf2.xyzw d=vf1.x"},
        {"lqi.xyzw vf1, (vi2++)", "ls 4 d=vf1.xyzw vs=2 vd=2 ialu early"},
        {"lqd.x vf1, (--vi2)", "ls 4 d=vf1.x vs=2 vd=2 ialu early"},
        {"sqi.xyzw vf1, (vi2++)", "ls 1 s=vf1.xyzw vs=2 vd=2 ialu"},
        {"sqd.y vf1, (--vi2)", "ls 1 s=vf1.y vs=2 vd=2 ialu"},
        {"div q, vf1.x, vf2.y", "fdiv 7 s=vf1.x,vf2.y"},
        {"sqrt q, vf2.z", "fdiv 7 s=vf2.z"},
        {"rsqrt q, vf1.w, vf2.x", "fdiv 13 s=vf1.w,vf2.x"},
        {"waitq", "fdiv 0 waitq"},
        {"mtir vi1, vf2.y", "ialu 1 s=vf2.y vd=1 ialu"},
        {"mfir.xy vf1, vi2", "fmac 4 d=vf1.xy vs=2"},
        {"ilwr.y vi1, (vi2)", "ls 4 vs=2 vd=1"},
        {"iswr.x vi1, (vi2)", "ls 1 vs=1,2"},
        {"rnext.xyzw vf1, r", "fmac 4 d=vf1.xyzw"},
        {"rget.x vf1, r", "fmac 4 d=vf1.x"},
        {"rinit r, vf2.z", "ialu 1 s=vf2.z"},
        {"rxor r, vf2.w", "ialu 1 s=vf2.w"},
        {"mfp.x vf1, p", "fmac 4 d=vf1.x"},
        {"xtop vi1", "ialu 1 vd=1"},
        {"xitop vi1", "ialu 1 vd=1"},
        {"xgkick vi1", "kick 2 vs=1"},
        {"esadd p, vf1", "efu 11 s=vf1.xyz"},
        {"ersadd p, vf1", "efu 18 s=vf1.xyz"},
        {"eleng p, vf1", "efu 18 s=vf1.xyz"},
        {"erleng p, vf1", "efu 24 s=vf1.xyz"},
        {"eatanxy p, vf1", "efu 54 s=vf1.xy"},
        {"eatanxz p, vf1", "efu 54 s=vf1.xz"},
        {"esum p, vf1", "efu 12 s=vf1.xyzw"},
        {"esqrt p, vf1.x", "efu 12 s=vf1.x"},
        {"ersqrt p, vf1.y", "efu 18 s=vf1.y"},
        {"ercpr p, vf1.z", "efu 12 s=vf1.z"},
        {"esin p, vf1.w", "efu 29 s=vf1.w"},
        {"eatan p, vf1.x", "efu 54 s=vf1.x"},
        {"eexp p, vf1.x", "efu 44 s=vf1.x"},
        {"waitp", "efu 0 waitp"},
    };
    for (const Row& row : rows) {
        // The second argument is the number of the VU. It matters because the EFU, P register and
        // XGKICK instructions exist on VU1 alone.
        EXPECT_EQ(describe(decodeVuLower(assembleVuLower(row.text), 1)), row.info) << row.text;
    }
    for (const char* vu1Only : {"mfp.x vf1, p", "xgkick vi1", "waitp", "esadd p, vf1", "eexp p, vf1.x"}) {
        // The same words that the table accepts for VU1 must come out as reserved for VU0.
        EXPECT_EQ(describe(decodeVuLower(assembleVuLower(vu1Only), 0)), "reserved") << vu1Only;
    }
    // Op 0 is LQ, but with no lanes and VF0 as target it has no effect, so the decoder reports no
    // unit and no latency.
    EXPECT_EQ(describe(decodeVuLower(0, 1)), "none 0");
    // One word for each level of the encoding: ops 0x41 and 0x02 in the top seven bits, the
    // six-bit code 0x33 under op 0x40, and the 7-bit code 0x44.
    for (uint32_t word : {0x82000000u, 0x04000000u, 0x80000033u, 0x80000000u | (0x44u >> 2) << 6 | 0x3C}) {
        EXPECT_EQ(describe(decodeVuLower(word, 1)), "reserved") << std::hex << word;
    }
}

TEST(VuDecoder, PairsFindTheSwapRegister) {
    // swapReg is the VF register that the upper half writes and the lower half reads or writes, or
    // 0 if there is none. sharedDestReg is set only when both halves write it.
    struct Row {
        const char* pair;
        uint8_t swapReg;
        uint8_t sharedDestReg;
    };
    // SQ reads VF5, so only swapReg is 5; LQ writes it, so both fields are. A store with no lanes
    // reads nothing, and VF0 does not count as written, so those rows expect 0.
    const Row rows[] = {
        {"add.xyzw vf5, vf1, vf2 | sq.xyzw vf5, 0(vi1)", 5, 0},
        {"add.xyzw vf5, vf1, vf2 | lq.xyzw vf5, 0(vi1)", 5, 5},
        {"add.xyzw vf5, vf1, vf2 | sq vf5, 0(vi1)", 0, 0}, // read with no lanes
        {"add.xyzw vf5, vf1, vf2 | move.x vf6, vf4", 0, 0},
        {"add.xyzw vf0, vf1, vf2 | move.x vf0, vf0", 0, 0},
    };
    auto core = std::make_unique<VuCore>(1);
    for (const Row& row : rows) {
        const auto pairs = assembleVu(row.pair);
        uint8_t code[8];
        // In micro memory the lower word comes first and the upper word follows at byte 4, the
        // reverse of the order in the source text.
        std::memcpy(code, &pairs[0].lower, 4);
        std::memcpy(code + 4, &pairs[0].upper, 4);
        VuDecodedPair decoded;
        decodeVuPair(*core, decoded, code, 0);
        EXPECT_EQ(decoded.swapReg, row.swapReg) << row.pair;
        EXPECT_EQ(decoded.sharedDestReg, row.sharedDestReg) << row.pair;
    }
    // With the I bit the lower word is a value: never a reserved instruction.
    const auto ibit = assembleVu("nop | loi 0xffffffff [e]");
    uint8_t code[8];
    std::memcpy(code, &ibit[0].lower, 4);
    std::memcpy(code + 4, &ibit[0].upper, 4);
    VuDecodedPair decoded;
    decodeVuPair(*core, decoded, code, 0);
    EXPECT_TRUE(decoded.ibit && decoded.ebit);
    EXPECT_FALSE(decoded.lower.reserved);
}

} // namespace
} // namespace nxr::test
