// The synthetic microprograms: every instruction kind of the lifted scheme, a jump out of the
// blocks, a long loop, a subroutine, a VI-branch backup at a block head, CLIP and DIV distances,
// XGKICK (with and without a store race), lanes that overflow and underflow, MAC flag reads, a VI
// result still queued at a continuation's start, a vertex transform loop and chains of
// multiply-adds.

#include "tests/vu/LiftFixturePrograms.h"

#include <cstring>
#include <stdexcept>

namespace nxr::test {

namespace {

const char* const kEveryKind = R"(
    nop                        | iaddiu vi1, vi0, 0x10
    nop                        | iaddiu vi2, vi0, 0x20
    add.xyzw vf3, vf1, vf2     | lq.xyzw vf4, 0(vi1)
    sub.xyz vf5, vf1, vf2      | lqi.xyzw vf6, (vi1++)
    mul.xyzw vf7, vf1, vf2     | sq.xyzw vf3, 2(vi2)
    madd.xyzw vf8, vf1, vf2    | sqi.xyzw vf5, (vi2++)
    mula.xyzw acc, vf1, vf2    | sqd.xyzw vf7, (--vi2)
    madda.xyzw acc, vf3, vf4   | ilw.y vi3, 0(vi1)
    addx.xyzw vf9, vf1, vf2    | ilwr.z vi4, (vi1)
    suby.xy vf10, vf1, vf2     | isw.x vi3, 3(vi2)
    mulz.xyzw vf11, vf1, vf2   | iswr.yw vi4, (vi2)
    maddw.xyzw vf12, vf1, vf2  | move.xyzw vf13, vf1
    mulax.xyzw acc, vf1, vf2   | mr32.xyzw vf14, vf2
    maddaz.xyzw acc, vf5, vf6  | mfir.xz vf15, vi3
    mulq.xyzw vf16, vf1, q     | mtir vi5, vf1.x
    addq.xyzw vf17, vf1, q     | xtop vi6
    muli.xyzw vf18, vf1, i     | xitop vi7
    addi.xyzw vf19, vf1, i     | loi 2.5
    opmula.xyz acc, vf1, vf2   | iadd vi8, vi3, vi4
    opmsub.xyz vf20, vf3, vf4  | iaddi vi9, vi8, -3
    maxx.xyzw vf21, vf1, vf2   | iand vi10, vi3, vi4
    minix.xyzw vf22, vf1, vf2  | ior vi11, vi3, vi4
    mini.xyzw vf23, vf1, vf2   | isubiu vi12, vi11, 7
    abs.xyzw vf24, vf1         | div q, vf1.x, vf2.y
    itof0.xyzw vf25, vf26      | nop
    itof12.xyzw vf27, vf26     | nop
    ftoi0.xyzw vf28, vf1       | nop
    ftoi4.xyzw vf29, vf2       | waitq
    mul.xyzw vf30, vf1, vf2    | move.xyzw vf31, vf30
    add.x vf13, vf1, vf2       | move.xyzw vf13, vf2
    add.xyzw vf0, vf1, vf2     | lq.xyzw vf0, 0(vi2)
    clip vf1, vf2              | nop
    nop                        | nop
    nop                        | nop
    nop                        | nop
    nop                        | fcand 0x3f
    nop                        | fcor 0xfffff0
    nop                        | fcget vi13
    nop                        | ibeq vi3, vi3, skip
    nop                        | nop
    nop                        | iaddiu vi1, vi0, 1
skip:
    nop                        | ibne vi3, vi3, skip
    nop                        | nop
    nop                        | b done
    nop                        | iaddiu vi14, vi14, 1
    nop                        | iaddiu vi1, vi0, 2
done:
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kHandOff = R"(
    nop                        | iaddiu vi1, vi0, 6
    nop                        | jr vi1
    nop                        | iaddiu vi2, vi0, 5
    nop                        | iaddiu vi2, vi0, 1 [e]
    nop                        | nop
    nop                        | nop
    add.xyzw vf3, vf1, vf2     | iaddiu vi3, vi0, 3
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kLongLoop = R"(
    nop                        | iaddiu vi1, vi0, 300
loop:
    add.xyzw vf1, vf1, vf2     | isubiu vi1, vi1, 1
    mul.xyzw vf3, vf3, vf4     | nop
    nop                        | ibne vi1, vi0, loop
    nop                        | iaddiu vi2, vi2, 1
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kSubroutine = R"(
    nop                        | iaddiu vi1, vi0, 0
    nop                        | bal vi15, sub
    nop                        | iaddiu vi1, vi1, 1
    nop                        | iaddiu vi2, vi1, 10
    nop                        | bal vi15, sub
    nop                        | nop
    nop                        | nop [e]
    nop                        | nop
sub:
    add.xyzw vf3, vf3, vf1     | iaddiu vi3, vi3, 1
    nop                        | jr vi15
    nop                        | nop
)";

const char* const kBackupAtHead = R"(
    nop                        | iaddiu vi5, vi0, 0
    nop                        | b head
    nop                        | iaddiu vi5, vi0, 7
head:
    nop                        | ibne vi5, vi0, taken
    nop                        | nop
    nop                        | iaddiu vi6, vi0, 1 [e]
    nop                        | nop
taken:
    nop                        | iaddiu vi6, vi0, 2 [e]
    nop                        | nop
)";

// Branches inside a block: each reads the old value of a register the pair before it wrote, and
// the new one of a register written two pairs before (taken or not by which one it reads).
const char* const kBranchReads = R"(
    nop                        | iaddiu vi1, vi0, 0
    nop                        | iaddiu vi1, vi0, 5
    nop                        | ibeq vi1, vi0, one
    nop                        | nop
    nop                        | iaddiu vi3, vi0, 1
one:
    nop                        | iaddiu vi4, vi0, 3
    nop                        | iaddiu vi2, vi0, 3
    nop                        | iaddiu vi4, vi0, 9
    nop                        | ibne vi2, vi4, two
    nop                        | nop
    nop                        | iaddiu vi5, vi0, 1
two:
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kClipDistances = R"(
    clip vf1, vf2              | nop
    nop                        | nop
    nop                        | fcand 0x3f
    nop                        | iaddiu vi2, vi1, 0
    nop                        | nop
    nop                        | nop
    nop                        | nop
    nop                        | fcand 0x3f
    nop                        | fcget vi3
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kDivDistances = R"(
    nop                        | div q, vf1.x, vf2.x
    nop                        | nop
    nop                        | div q, vf3.y, vf4.z
    mulq.xyzw vf5, vf6, q      | nop
    nop                        | waitq
    mulq.xyzw vf7, vf6, q      | nop [e]
    nop                        | nop
)";

// A DIV that waits for an earlier one while its pair's upper takes the exact path (the program
// reads MAC flags): a CLIP queued before the wait lands one cycle after it, in time for the FCAND.
// Then a DIV with its WAITQ in the next pair, while the flags of the pair before are still queued.
const char* const kDivWaitsWithFlags = R"(
    nop                        | div q, vf1.x, vf2.x
    nop                        | nop
    nop                        | nop
    nop                        | nop
    clip vf3, vf4              | nop
    mul.xyzw vf5, vf1, vf2     | div q, vf3.y, vf4.y
    nop                        | fcand 0x3f
    nop                        | fmand vi2, vi3
    add.xyzw vf9, vf5, vf1     | div q, vf6.x, vf7.x
    mulq.xyzw vf8, vf6, q      | waitq
    nop                        | fmand vi4, vi3
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kKick = R"(
    nop                        | iaddiu vi1, vi0, 0x300
    nop                        | nop
    nop                        | xgkick vi1
    add.xyzw vf3, vf1, vf2     | nop
    nop                        | nop [e]
    nop                        | nop
)";

// An XGKICK of whatever packet VI1 points at: the lifted transfer sends it from data memory at once
// unless it wraps past the end of data memory or outgrows the staging buffer.
const char* const kKickAnywhere = R"(
    nop                        | xgkick vi1
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kKickRace = R"(
    nop                        | iaddiu vi1, vi0, 0x300
    nop                        | nop
    nop                        | xgkick vi1
    nop                        | sq.xyzw vf1, 4(vi1)
    nop                        | nop [e]
    nop                        | nop
)";

const char* const kOverflow = R"(
    mul.xyzw vf3, vf1, vf2     | nop
    madd.xyzw vf4, vf1, vf2    | nop
    add.xyzw vf5, vf1, vf2     | nop [e]
    nop                        | nop
)";

const char* const kMacFlags = R"(
    add.xyzw vf3, vf1, vf2     | nop
    nop                        | nop
    nop                        | nop
    nop                        | nop
    nop                        | fmand vi1, vi2
    mul.xyzw vf4, vf1, vf2     | nop
    nop                        | fmand vi3, vi2
    madd.xyzw vf5, vf1, vf2    | nop
    nop                        | nop
    nop                        | nop
    nop                        | nop
    nop                        | fmand vi4, vi2 [e]
    nop                        | nop
)";

// An integer load whose result is still on its way when an interpreted run that stops at `next`
// for lack of budget hands the rest to a lifted continuation.
const char* const kQueuedAtHead = R"(
    nop                        | ilw.x vi5, 0(vi0)
    nop                        | b next
    nop                        | nop
next:
    nop                        | iaddiu vi6, vi5, 1
    nop                        | nop [e]
    nop                        | nop
)";

// A transform loop as games run them: per vertex a load, a 4x4 matrix product through ACC, the
// divide by w, the scale to fixed point and a store.
const char* const kTransform = R"(
    nop                        | iaddiu vi1, vi0, 0
    nop                        | iaddiu vi2, vi0, 0x200
    nop                        | iaddiu vi3, vi0, 200
    nop                        | lq.xyzw vf4, 0x3c0(vi0)
    nop                        | lq.xyzw vf5, 0x3c1(vi0)
    nop                        | lq.xyzw vf6, 0x3c2(vi0)
    nop                        | lq.xyzw vf7, 0x3c3(vi0)
loop:
    nop                        | lqi.xyzw vf1, (vi1++)
    mulax.xyzw acc, vf4, vf1   | nop
    madday.xyzw acc, vf5, vf1  | nop
    maddaz.xyzw acc, vf6, vf1  | nop
    maddw.xyzw vf2, vf7, vf1   | nop
    nop                        | div q, vf0.w, vf2.w
    nop                        | waitq
    mulq.xyz vf3, vf2, q       | nop
    ftoi4.xyzw vf3, vf3        | isubiu vi3, vi3, 1
    nop                        | sqi.xyzw vf3, (vi2++)
    nop                        | ibne vi3, vi0, loop
    nop                        | nop
    nop                        | nop [e]
    nop                        | nop
)";

// Multiply-adds one after another through ACC, which share one range test: lanes outside some
// members' masks, a last member that writes only some lanes of a register the chain reads, and a
// second chain right after it.
const char* const kMaddChain = R"(
    mulax.xyzw acc, vf4, vf1   | nop
    madday.xyw acc, vf5, vf1   | nop
    maddaz.xyzw acc, vf6, vf1  | nop
    maddw.xz vf1, vf7, vf1     | nop
    madda.xyzw acc, vf1, vf2   | nop
    madd.yzw vf3, vf3, vf2     | nop
    nop                        | nop [e]
    nop                        | nop
)";

// Plain products that an FTOI converts in the next pair: in place over all their lanes, over only
// some of them, and with a store in the FTOI's pair that reads the register.
const char* const kConvertedResults = R"(
    mul.xyz vf3, vf1, vf2      | nop
    ftoi4.xyzw vf3, vf3        | nop
    mul.xyz vf4, vf1, vf2      | nop
    ftoi0.xy vf4, vf4          | nop
    mul.xyzw vf5, vf1, vf2     | nop
    ftoi0.xyzw vf5, vf5        | sq.xyzw vf5, 0(vi0)
    nop                        | nop [e]
    nop                        | nop
)";

} // namespace

const std::vector<LiftFixture>& liftFixtures() {
    static const std::vector<LiftFixture> fixtures = {
        {"every-kind", kEveryKind, {0}},
        {"hand-off", kHandOff, {0}},
        {"long-loop", kLongLoop, {0, 8}},
        {"subroutine", kSubroutine, {0}},
        {"backup-at-head", kBackupAtHead, {0}},
        {"branch-reads", kBranchReads, {0}},
        {"clip-distances", kClipDistances, {0}},
        {"div-distances", kDivDistances, {0}},
        {"div-waits-with-flags", kDivWaitsWithFlags, {0}},
        {"kick", kKick, {0}},
        {"kick-race", kKickRace, {0}, true},
        {"kick-anywhere", kKickAnywhere, {0}, false, true},
        {"overflow", kOverflow, {0}},
        {"mac-flags", kMacFlags, {0}},
        {"transform", kTransform, {0}},
        {"madd-chain", kMaddChain, {0}},
        {"converted-results", kConvertedResults, {0}},
        {"queued-at-head", kQueuedAtHead, {0}},
    };
    return fixtures;
}

const LiftFixture& liftFixture(const std::string& name) {
    for (const LiftFixture& f : liftFixtures()) {
        if (name == f.name) {
            return f;
        }
    }
    throw std::invalid_argument("no lift fixture " + name);
}

void storeLiftFixturePacket(uint8_t* data) {
    // One IMAGE tag with EOP and four quadwords of data.
    uint32_t words[20] = {0x8004, 0x08000000, 0, 0};
    for (uint32_t i = 4; i < 20; ++i) {
        words[i] = 0x01010101u * i;
    }
    std::memcpy(data + kLiftFixturePacketAddress, words, sizeof words);
}

} // namespace nxr::test
