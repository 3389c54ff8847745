#pragma once

// Lifting one VU1 micro-memory image into a host function: the pairs reachable from the image's
// start addresses are cut into blocks at the starts, branch targets and the return points of BAL
// calls, and each pair becomes straight-line C++ over locals (LiftedVu1Scheme.h). Images holding an
// instruction the scheme does not cover are refused.

#include <string>
#include <vector>

#include "tools/vulifter/CensusManifest.h"

namespace nxr::vulifter {

struct LiftedProgram {
    std::string name;            // the image's 16 hex digits
    std::vector<uint32_t> heads; // the block heads, ascending
    std::string code;            // the image bytes, hasEntry and run, in an anonymous namespace
};

// False with `error` naming the instruction and its address (or what else rules the image out).
bool liftImage(const CensusImage& image, LiftedProgram& out, std::string& error);

// A source file of the programs and the table `tableName` (a function returning the rows, in
// namespace `nameSpace`); with `install` the table installs itself before main.
std::string liftedTableSource(const std::vector<LiftedProgram>& programs, const std::string& nameSpace,
                              const std::string& tableName, bool install);

} // namespace nxr::vulifter
