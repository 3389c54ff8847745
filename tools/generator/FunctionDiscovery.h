#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/generator/ElfImage.h"
#include "tools/generator/R5900Instruction.h"

namespace nxr::gen {

struct CodeRange {
    uint32_t begin = 0;
    uint32_t end = 0; // exclusive
    bool contains(uint32_t a) const { return a >= begin && a < end; }
};

// A JR whose possible targets were read from a table of code addresses in the image.
struct JumpTable {
    uint32_t jumpAddress = 0;  // the JR
    uint32_t tableAddress = 0; // first entry
    std::vector<uint32_t> targets;
};

struct GuestFunctionInfo {
    uint32_t start = 0;
    uint32_t end = 0; // exclusive: the address after the last instruction
    std::string name; // from the symbol table or the side file; may be empty
    // Every address at which the function can be entered, the entry included.
    std::set<uint32_t> resumeAddresses;
    // Rule: a JALR or an untabled JR (not ra) makes every instruction a resume address.
    bool everyInstructionResumes = false;
    std::map<uint32_t, JumpTable> jumpTables; // by JR address

    bool contains(uint32_t a) const { return a >= start && a < end; }
};

struct DiscoveryOptions {
    // Functions named by the user: address -> name. They are entries whatever the analysis finds.
    std::map<uint32_t, std::string> namedFunctions;
    // Ignore the ELF's symbol table (as for a stripped file).
    bool ignoreSymbols = false;
    // Bounds of what one ELF may hold: code words (the console has 32 MiB of RAM) and functions
    // found. Beyond them discovery fails with an error naming the file.
    uint64_t maxCodeBytes = 32ull << 20;
    size_t maxFunctions = size_t{1} << 20;
};

struct DiscoveredProgram {
    std::vector<CodeRange> codeRanges;
    std::vector<GuestFunctionInfo> functions; // ascending by start, non-overlapping
    std::vector<Instruction> instructions;    // every code word, ascending by address
    // The file-backed bytes of the loadable segments the program cannot write, by address: what its
    // constants hold (a guarded loop may test that a register still holds one it loaded).
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> readOnlyData;

    const GuestFunctionInfo* functionContaining(uint32_t address) const;
    const GuestFunctionInfo* functionAt(uint32_t entry) const;
    const Instruction* instructionAt(uint32_t address) const;
    std::optional<uint32_t> readOnlyWord(uint32_t address) const;
    // Where a direct branch or jump may send execution: its target, and the address past it when a
    // likely branch in its delay slot, not taken, annuls the instruction there.
    std::vector<uint32_t> directDestinations(const Instruction& in) const;
};

// Reads "address name" lines: the address in hexadecimal (0x optional), '#' starts a comment.
// Throws std::runtime_error naming the file and line for a malformed line.
std::map<uint32_t, std::string> readFunctionNameFile(const std::string& path);
std::map<uint32_t, std::string> parseFunctionNames(const std::string& text, const std::string& origin);

// Finds the functions of the image: the entry, the symbol table's functions, the named ones,
// call targets (of JAL, and of JALR through an address built in registers), jump targets outside
// their function, and (without symbols) code addresses held in data or built in registers at
// function boundaries. Extents run to the next entry.
DiscoveredProgram discoverFunctions(const ElfImage& image, const DiscoveryOptions& options = {});

} // namespace nxr::gen
