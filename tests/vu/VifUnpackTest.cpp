// UNPACK through the VIF1 command processor: every element format, sign and zero extension, the
// addition modes, the write mask with ROW and COL, filling and skipping write cycles, the wrap at the
// end of data memory and FLG. Each case checks the whole of VU1 data memory, so stray writes show.

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/vu/VifTestRig.h"

namespace nxr::test {
namespace {

// Runs one UNPACK per table row on a fresh VifTestRig and compares the memory, the MARK register
// and the ROW registers it leaves with what the row expects. Data memory starts filled with a
// pattern that encodes its own address, so a row lists just the quadwords that change and the loop
// demands the pattern elsewhere. The table is used twice: before the tests run, to count and name
// the instances, and then by index inside the test body. A separate test covers an UNPACK whose
// data runs out.
constexpr uint32_t kQwords = kVu1MemorySize / 16;

// P(6, 2) is 0xA0000062, so a failed compare shows which quadword and lane a stray word came from.
uint32_t P(uint32_t qword, uint32_t k) {
    return VifTestRig::pattern(qword, k);
}
Quad kept(uint32_t qword) {
    return {P(qword, 0), P(qword, 1), P(qword, 2), P(qword, 3)};
}
Quad all(uint32_t v) {
    return {v, v, v, v};
}
// The immediate carries the target quadword in its low bits with flags above it: the rows use
// 0x4000 for USN and 0x8000 for FLG, so 0x8010 means address 0x10 plus TOPS.
uint32_t unpack(uint32_t components, uint32_t width, uint32_t num, uint32_t immediate, bool masked = false) {
    return VifStreamBuilder::codeWord(VifStreamBuilder::unpackCommand(components, width, masked), num,
                                      immediate);
}

constexpr Quad kRow = {0x100, 0x200, 0x300, 0x400};
constexpr Quad kCol = {0xC0, 0xC1, 0xC2, 0xC3};
constexpr Quad d0 = {1, 2, 3, 4}, d1 = {5, 6, 7, 8}, d2 = {9, 10, 11, 12}, d3 = {13, 14, 15, 16};

// Rows are initialised by position, so a field inserted before the end would shift the values of
// the longer rows.
struct UnpackCase {
    const char* name;
    uint32_t code;
    std::vector<uint32_t> data;
    std::map<uint32_t, Quad> written; // every other quadword keeps its pattern
    // CL is the low byte and WL the high one. With 0x0402 each group of four quadwords takes two
    // from the data and fills two; with 0x0204 two are written and two skipped, so the third
    // element lands at offset 4.
    uint32_t cycle = 0x0101;
    uint32_t mode = 0;
    // Two bits per lane, x lowest, and one byte per cycle position: 0 data, 1 ROW, 2 COL, 3
    // protected. 0x39 is 11 10 01 00 read from z, y, x and w, so x takes ROW, y takes COL, z is
    // kept and w takes data. ROW is picked by lane, COL by cycle position.
    uint32_t mask = 0;
    uint32_t tops = 0;
    // Empty means ROW must come back as kRow. The mode 2 row sets it because the sums accumulate
    // there: x goes 0x100 + 1 = 0x101, then 0x101 + 5 = 0x106.
    std::optional<Quad> rowAfter = std::nullopt;
};

std::vector<uint32_t> words(std::initializer_list<Quad> quads) {
    std::vector<uint32_t> out;
    for (const Quad& q : quads) {
        out.insert(out.end(), q.begin(), q.end());
    }
    return out;
}

std::vector<uint32_t> counting(uint32_t n) {
    std::vector<uint32_t> out(n);
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = i;
    }
    return out;
}

// S-32 repeats each word over four lanes, so word i of counting(n) must fill quadword i.
std::map<uint32_t, Quad> countingQuads(uint32_t n) {
    std::map<uint32_t, Quad> out;
    for (uint32_t i = 0; i < n; ++i) {
        out[i] = all(i);
    }
    return out;
}

// Built once on the first call, so references into it stay valid for the whole run. In the V4-5
// row the second halfword, 0x801F, has its low five bits set and its top bit set: 31 << 3 gives
// 0xF8 in x, y and z are 0, and the top bit gives 0x80 in w. Mode 1 is on there, yet no ROW value
// is added.
const std::vector<UnpackCase>& unpackCases() {
    static const std::vector<UnpackCase> cases = {
        {"S-32 repeats its word", unpack(1, 32, 1, 5), {0x11111111}, {{5, all(0x11111111)}}},
        {"V2-32 keeps z and w", unpack(2, 32, 1, 6), {1, 2}, {{6, {1, 2, P(6, 2), P(6, 3)}}}},
        {"V3-32 mode 0 keeps w", unpack(3, 32, 1, 7), {1, 2, 3}, {{7, {1, 2, 3, P(7, 3)}}}},
        {"V3-32 mode 1 offsets every lane, kept w too",
         unpack(3, 32, 1, 7),
         {1, 2, 3},
         {{7, {0x101, 0x202, 0x303, P(7, 3) + 0x400}}},
         0x0101,
         1},
        {"V4-32 mode 2 leaves ROW at the last values",
         unpack(4, 32, 2, 0),
         words({d0, d1}),
         {{0, {0x101, 0x202, 0x303, 0x404}}, {1, {0x106, 0x208, 0x30A, 0x40C}}},
         0x0101,
         2,
         0,
         0,
         Quad{0x106, 0x208, 0x30A, 0x40C}},
        {"mode 3 adds nothing", unpack(4, 32, 1, 0), words({d0}), {{0, d0}}, 0x0101, 3},
        {"S-16 sign-extends", unpack(1, 16, 1, 0), {0xFFFF}, {{0, all(0xFFFFFFFF)}}},
        {"S-16 with USN zero-extends", unpack(1, 16, 1, 0x4000), {0xFFFF}, {{0, all(0xFFFF)}}},
        {"V2-16 signed", unpack(2, 16, 1, 0), {0x7FFF8000}, {{0, {0xFFFF8000, 0x7FFF, P(0, 2), P(0, 3)}}}},
        {"V3-16 with USN",
         unpack(3, 16, 1, 0x4000),
         {0x00028001, 0xFFFF},
         {{0, {0x8001, 2, 0xFFFF, P(0, 3)}}}},
        {"V4-16 signed",
         unpack(4, 16, 1, 0),
         {0x0002FFFF, 0x80000003},
         {{0, {0xFFFFFFFF, 2, 3, 0xFFFF8000}}}},
        {"S-8 sign-extends", unpack(1, 8, 1, 0), {0x80}, {{0, all(0xFFFFFF80)}}},
        {"S-8 with USN zero-extends", unpack(1, 8, 1, 0x4000), {0x80}, {{0, all(0x80)}}},
        {"V2-8 signed", unpack(2, 8, 1, 0), {0x7F81}, {{0, {0xFFFFFF81, 0x7F, P(0, 2), P(0, 3)}}}},
        {"V3-8 elements are three bytes apart",
         unpack(3, 8, 2, 0),
         {0x04FF0201, 0x0605},
         {{0, {1, 2, 0xFFFFFFFF, P(0, 3)}}, {1, {4, 5, 6, P(1, 3)}}}},
        {"V4-8 signed", unpack(4, 8, 1, 0), {0x80FF0201}, {{0, {1, 2, 0xFFFFFFFF, 0xFFFFFF80}}}},
        {"V4-5 spreads its fields and ignores the mode",
         unpack(4, 5, 2, 0),
         {0x801FFFFF},
         {{0, {0xF8, 0xF8, 0xF8, 0x80}}, {1, {0xF8, 0, 0, 0x80}}},
         0x0101,
         1},
        {"no format copies its bytes raw",
         VifStreamBuilder::codeWord(0x63, 1, 0),
         {0xBEEF},
         {{0, {(P(0, 0) & 0xFFFF0000) | 0xBEEF, P(0, 1), P(0, 2), P(0, 3)}}}},
        {"no format under a mask writes only the selections",
         VifStreamBuilder::codeWord(0x73, 1, 0),
         {0xBEEF},
         {{0, {P(0, 0), kRow[1], kCol[0], P(0, 3)}}},
         0x0101,
         0,
         0x0000'0024},
        {"mask: ROW, COL, protected and data",
         unpack(4, 32, 1, 0, true),
         words({d0}),
         {{0, {kRow[0], kCol[0], P(0, 2), 4}}},
         0x0101,
         0,
         0x0000'0039},
        {"mask rows follow the cycle position",
         unpack(4, 32, 4, 0, true),
         words({d0, d1, d2, d3}),
         {{0, d0}, {1, d1}, {2, d2}, {3, {kCol[3], 14, 15, 16}}},
         0x0404,
         0,
         0x02'000000},
        {"filling write: CL 2 WL 4 reads 4 elements for 8 quadwords",
         unpack(4, 32, 8, 0),
         words({d0, d1, d2, d3}),
         {{0, d0}, {1, d1}, {2, kRow}, {3, kRow}, {4, d2}, {5, d3}, {6, kRow}, {7, kRow}},
         0x0402},
        {"filling write under a mask: COL and protected rows",
         unpack(4, 32, 8, 0, true),
         words({d0, d1, d2, d3}),
         {{0, d0}, {1, d1}, {2, all(kCol[2])}, {4, d2}, {5, d3}, {6, all(kCol[2])}},
         0x0402,
         0,
         0xFFAA'0000},
        {"skipping write: CL 4 WL 2 goes to offsets 0 1 4 5",
         unpack(4, 32, 4, 0),
         words({d0, d1, d2, d3}),
         {{0, d0}, {1, d1}, {4, d2}, {5, d3}},
         0x0204},
        {"wraps at the end of data memory", unpack(4, 32, 2, 0x3FF), words({d0, d1}), {{0x3FF, d0}, {0, d1}}},
        {"FLG adds TOPS", unpack(1, 32, 1, 0x8010), {7}, {{0x210, all(7)}}, 0x0101, 0, 0, 0x200},
        {"NUM 0 writes 256 quadwords", unpack(1, 32, 0, 0), counting(256), countingQuads(256)},
    };
    return cases;
}

// The parameter is an index into unpackCases(), so the name generator and the test body look up
// the same row.
class UnpackTable : public ::testing::TestWithParam<size_t> {};

TEST_P(UnpackTable, WritesExactlyTheExpectedQuadwords) {
    const UnpackCase& c = unpackCases()[GetParam()];
    SCOPED_TRACE(c.name);
    VifTestRig rig;
    VifTestRig::fillPattern(rig.memory.vu1DataMemory, kQwords);
    // A reference to the live registers: the assignments below set up the UNPACK, and the checks
    // after the run read its results through the same name.
    VifRegisters& r = rig.memory.vif1Registers;
    r.cycle = c.cycle;
    r.mode = c.mode;
    r.mask = c.mask;
    r.tops = c.tops;
    std::copy(kRow.begin(), kRow.end(), r.r);
    std::copy(kCol.begin(), kCol.end(), r.c);

    VifStreamBuilder stream;
    // Element data fills whole words, so the S-8 rows pass one word and use its low byte. If
    // UNPACK took too many words it would swallow the MARK; too few, and leftover data would be
    // decoded as codes.
    stream.raw({c.code}).raw(c.data).code(0x07, 0, 0x1234); // a MARK after it shows where decoding went on
    rig.run1(stream);

    for (uint32_t q = 0; q < kQwords; ++q) {
        const auto it = c.written.find(q);
        ASSERT_EQ(rig.vu1Quad(q), it == c.written.end() ? kept(q) : it->second) << "quadword " << q;
    }
    EXPECT_EQ(r.mark, 0x1234u);
    const Quad rowAfter = c.rowAfter.value_or(kRow);
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Quad{r.r[0], r.r[1], r.r[2], r.r[3]}), rowAfter);
}

INSTANTIATE_TEST_SUITE_P(Formats, UnpackTable, ::testing::Range<size_t>(0, unpackCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string name = unpackCases()[info.param].name;
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique, so two row names must not
                             // differ in punctuation alone.
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(Unpack, CutByTheEndOfTheRunWritesNothingAndEndsIt) {
    VifTestRig rig;
    VifTestRig::fillPattern(rig.memory.vu1DataMemory, kQwords);
    VifStreamBuilder stream;
    // NUM 2 of V4-32 needs eight words and four are given; even the element that is complete must
    // not be written.
    stream.raw({unpack(4, 32, 2, 0)}).raw(words({d0})); // one of two elements
    rig.run1(stream);
    EXPECT_EQ(rig.vu1Quad(0), kept(0));
    EXPECT_EQ(rig.vu1Quad(1), kept(1));

    // Nothing carries over: the next run decodes from its first word.
    rig.run1(VifStreamBuilder().code(0x07, 0, 0x55));
    // Had the cut UNPACK stayed pending, this MARK word would have been taken as its data and the
    // register would not change.
    EXPECT_EQ(rig.memory.vif1Registers.mark, 0x55u);
}

} // namespace
} // namespace nxr::test
