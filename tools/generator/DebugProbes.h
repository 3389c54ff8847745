#pragma once

// Diagnostic probes in translated functions, read from a table: a probe counts the passes of a
// function entry or an instruction and prints guest values on standard error on its schedule. The
// probes only read RDRAM and registers; they never change guest state or control flow.
//
// Table lines: <function> <point> <kind> [options] "<format>" [values]
//   function  guest entry address (hex); point: entry, or the address of an instruction inside it
//   kind      call | string | sampled (a pass counter and a schedule), change (prints values that
//             differ from the last print), dump (a block of words, printed when it changes)
//   options   when=1-5,*600 (passes 1 to 5 and every 600th; items A-B, N or *M)   limit=N (prints)
//             after=N (only once the pass counter exceeds N)   every=N (dump: sample every N-th pass)
//             watch=N (change: only the first N values are compared)   if=<value><op><hex>, op one
//             of == != < >
//   values    a0 .. ra (a register's low 32 bits); u8@ADDR s8@ADDR u16@ADDR u32@ADDR (RDRAM at a
//             fixed address); u8@REG+OFF etc. (a field of the record a register points at: 0 when
//             it points at 0x2000000 or above); u32@[ADDR]+OFF, u32@[[ADDR]+OFF]+OFF (a field of the
//             record whose address is the word at ADDR, and so on: 0 when that address is 0 or lies
//             at 0x2000000 or above); str@REG, strq@REG ("?" outside [0x100001,
//             0x1FFFFFF]), strz@REG ("" when 0), stre@REG ("" outside that range); hist (the
//             thread's recent guest pcs)
// call, sampled, change and dump formats take the pass counter first; string formats do not. A dump
// format's first conversions take the counter and the first values; the remaining values are the
// dumped words, compared with the last dump and printed as " %x" each, then "\n". '#' starts a comment.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/generator/FunctionDiscovery.h"

namespace nxr::gen {

struct ProbeValue {
    enum class Source { Register, Fixed, Field, Pointed, String, History } source = Source::Register;
    int reg = 0;          // Register, Field, String
    uint32_t address = 0; // Fixed: the address; Field, Pointed: the offset
    std::string pointer;  // Pointed: the expression of the record's address
    int bytes = 4;
    bool isSigned = false;
    char stringCheck = 0; // String: 0 (none), 'q', 'z', 'e'
};

struct ProbeCondition {
    ProbeValue value;
    std::string op;
    uint32_t constant = 0;
};

struct DebugProbe {
    enum class Kind { Call, String, Sampled, Change, Dump } kind = Kind::Call;
    uint32_t function = 0;
    uint32_t point = 0; // == function: at the entry, before the re-entry switch
    std::vector<std::pair<uint32_t, uint32_t>> passRanges;
    std::vector<uint32_t> passMultiples;
    uint32_t limit = 0; // 0: none
    uint32_t after = 0;
    uint32_t every = 1;
    size_t watch = 0; // 0: all values
    std::vector<ProbeCondition> conditions;
    std::string format; // as written in the table, C escapes included
    std::vector<ProbeValue> values;
    std::string origin; // file:line, for messages and the generated comment
};

std::vector<DebugProbe> parseProbeTable(const std::string& text, const std::string& origin);
std::vector<DebugProbe> readProbeTable(const std::string& path);

// A probe point's call: the probe function takes RDRAM and the values of these guest registers
// (the translated function's current ones, in this order).
struct ProbeCall {
    std::string function;
    std::vector<int> registers;
};

// The probes of one function, emitted before it: their statics, and one function per probe. Fills
// `calls` with the calls to place at each probe point. Throws for a probe whose point lies outside
// the function.
std::string emitProbes(const std::vector<const DebugProbe*>& probes, const GuestFunctionInfo& function,
                       std::map<uint32_t, std::vector<ProbeCall>>& calls);

// Helpers the probe code uses; once per generated unit that has probes.
std::string probeSupportCode();

} // namespace nxr::gen
