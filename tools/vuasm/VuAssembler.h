#pragma once

// A small assembler for vector-unit programs (tests, and guest microprograms through nxr-vuasm): one pair a
// line, "upper | lower", with the pair's bits after the lower instruction ("[e]", "[d]", "[t]", "[m]",
// combined as "[et]"). "loi <value>" in place of the lower instruction sets the I bit and puts the value (a
// float, or a 0x pattern) in the lower word. Labels stand alone on a line ("loop:"); '#' starts a comment.
//
//     mul.xyzw vf2, vf1, vf3 | lq.xyzw vf1, 0(vi1)
//     nop                    | ibne vi1, vi0, loop [e]
//
// Operand forms: vf<n>, vf<n>.<x|y|z|w> for field selectors, vi<n>, acc, q, i, p, r;
// imm(vi<n>), (vi<n>++), (--vi<n>), (vi<n>). Errors throw std::invalid_argument naming the line.

#include <cstdint>
#include <string_view>
#include <vector>

namespace nxr::vuasm {

struct VuAsmPair {
    uint32_t lower;
    uint32_t upper;
};

std::vector<VuAsmPair> assembleVu(std::string_view text);

// One instruction; `pc` and labels matter only for branches (a numeric target is a byte address).
uint32_t assembleVuUpper(std::string_view text);
uint32_t assembleVuLower(std::string_view text, uint32_t pc = 0);

// The pairs as micro-memory bytes (lower word first, little-endian).
void storeVuProgram(const std::vector<VuAsmPair>& pairs, uint8_t* micro, uint32_t offset = 0);

} // namespace nxr::vuasm
