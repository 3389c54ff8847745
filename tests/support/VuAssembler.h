#pragma once

// The vector-unit assembler (tools/vuasm) under the tests' names.

#include "tools/vuasm/VuAssembler.h"

namespace nxr::test {

using vuasm::assembleVu;
using vuasm::assembleVuLower;
using vuasm::assembleVuUpper;
using vuasm::storeVuProgram;
using vuasm::VuAsmPair;

} // namespace nxr::test
