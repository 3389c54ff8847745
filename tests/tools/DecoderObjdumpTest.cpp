// The decoder and disassembler agree with the cross toolchain's objdump on every instruction of
// the test ELFs.
//
// objdump runs as `objdump -d -m mips:5900 -M no-aliases,cp0-names=numeric`, so it prints no
// pseudo-instructions and names COP0 registers by number. Its text is normalised before the
// comparison: the symbol annotation " <name+off>" after a branch or jump target is dropped, a
// target printed as bare hexadecimal gets the "0x" prefix our disassembler writes, and
// surrounding blanks are trimmed. objdump reads SQRT.S as MIPS defines it, with the radicand in fs
// and ft zero; the R5900 takes it from ft and needs fs zero, so SQRT.S words are listed by the
// R5900's fields (as "c1" when fs is not zero).

#include "tools/generator/ElfImage.h"
#include "tools/generator/R5900Instruction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace nxr::gen {
namespace {

struct ObjdumpLine {
    uint32_t address;
    uint32_t word;
    std::string mnemonic;
    std::string operands;
};

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<ObjdumpLine> runObjdump(const std::string& elf) {
    std::string cmd =
        std::string(NXR_GUEST_OBJDUMP) + " -d -m mips:5900 -M no-aliases,cp0-names=numeric '" + elf + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    EXPECT_TRUE(pipe) << cmd;
    std::vector<ObjdumpLine> lines;
    if (!pipe) {
        return lines;
    }
    static const std::regex form(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t([^\t]+)\t?(.*)$)");
    char buf[1024];
    while (fgets(buf, sizeof buf, pipe.get())) {
        std::string line(buf);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        std::smatch m;
        if (!std::regex_match(line, m, form))
            continue;
        lines.push_back({static_cast<uint32_t>(std::stoul(m[1], nullptr, 16)),
                         static_cast<uint32_t>(std::stoul(m[2], nullptr, 16)), trim(m[3]), trim(m[4])});
    }
    return lines;
}

std::string normaliseOperands(std::string text, const Instruction& insn) {
    static const std::regex symbol(R"( <[^>]*>$)");
    text = std::regex_replace(text, symbol, "");
    if (insn.isDirectTransfer()) {
        size_t last = text.rfind(',');
        last = last == std::string::npos ? 0 : last + 1;
        if (text.compare(last, 2, "0x") != 0) {
            text.insert(last, "0x");
        }
    }
    return trim(text);
}

// SQRT.S words (COP1, single format, function 4) as objdump would list them if it read the R5900's
// fields.
void listSqrtByR5900Fields(ObjdumpLine& line) {
    if ((line.word & 0xFFE0003Fu) != 0x46000004u)
        return;
    const unsigned ft = (line.word >> 16) & 31, fs = (line.word >> 11) & 31, fd = (line.word >> 6) & 31;
    if (fs == 0) {
        line.mnemonic = "sqrt.s";
        line.operands = "$f" + std::to_string(fd) + ",$f" + std::to_string(ft);
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "0x%x", line.word & 0x1FFFFFFu);
        line.mnemonic = "c1";
        line.operands = text;
    }
}

void expectAgreement(const std::string& elfPath, std::set<Op>& seen) {
    ElfImage image = ElfImage::fromFile(elfPath);
    std::vector<ObjdumpLine> lines = runObjdump(elfPath);
    ASSERT_GT(lines.size(), 8u) << "objdump printed no instructions for " << elfPath;
    int mismatches = 0;
    for (ObjdumpLine& line : lines) {
        listSqrtByR5900Fields(line);
        std::optional<uint32_t> word = image.readWord(line.address);
        ASSERT_TRUE(word.has_value()) << std::hex << line.address;
        ASSERT_EQ(*word, line.word) << std::hex << line.address;
        Instruction insn = decodeInstruction(line.address, *word);
        Disassembly ours = disassemble(insn);
        std::string theirs = normaliseOperands(line.operands, insn);
        if (ours.mnemonic != line.mnemonic || ours.operands != theirs) {
            ADD_FAILURE() << elfPath << std::hex << " at 0x" << line.address << " word 0x" << *word
                          << ": objdump '" << line.mnemonic << " " << theirs << "', decoder '"
                          << ours.mnemonic << " " << ours.operands << "'";
            if (++mismatches > 20)
                return;
        }
        seen.insert(insn.op);
    }
}

TEST(DecoderObjdump, AgreesOnEveryInstructionOfTheTestPrograms) {
    std::set<Op> seen;
    for (const char* elf : {TOOLS_ISA_COVERAGE_ELF, TOOLS_C_SAMPLE_ELF, TOOLS_INTEGER_KERNELS_ELF,
                            TOOLS_FLOAT_OPS_ELF, TOOLS_FLOAT_KERNELS_ELF, TOOLCHAIN_PROBE_ELF}) {
        SCOPED_TRACE(elf);
        expectAgreement(elf, seen);
    }
    // The coverage program names every instruction the decoder knows.
    std::string missing;
    for (uint16_t i = 1; i < static_cast<uint16_t>(Op::Count); ++i) {
        if (!seen.contains(static_cast<Op>(i))) {
            missing += std::string(" ") + opInfo(static_cast<Op>(i)).mnemonic;
        }
    }
    EXPECT_EQ(missing, "") << "instructions absent from the test programs";
}

TEST(DecoderObjdump, UnknownEncodingsDecodeAsInvalid) {
    // Reserved primary opcode, a reserved SPECIAL function, SYNC with an undefined type, PMFHL with
    // an undefined format, COP0 moves with select bits, the hole in the BPC debug registers, SRL
    // with a rotate bit, JR with a hint.
    for (uint32_t word : {0xEC000000u, 0x00000005u, 0x000000CFu, 0x700007F0u, 0x40080001u, 0x4008C001u,
                          0x00221402u, 0x03E00408u}) {
        EXPECT_FALSE(decodeInstruction(0x100000, word).valid()) << std::hex << word;
        EXPECT_EQ(disassemble(decodeInstruction(0x100000, word)).mnemonic, ".word");
    }
    // Unknown coprocessor operations (a compare with a condition-code field, ABS.S with an ft, a
    // double-precision form, SQRT.S with its radicand in fs) are listed as objdump lists them.
    for (auto [word, text] : {std::pair{0x46166132u, "0x166132"},
                              {0x460BAA85u, "0xbaa85"},
                              {0x46220082u, "0x220082"},
                              {0x46001404u, "0x1404"}}) {
        Disassembly d = disassemble(decodeInstruction(0x100000, word));
        EXPECT_EQ(d.mnemonic + " " + d.operands, std::string("c1 ") + text);
    }
}

} // namespace
} // namespace nxr::gen
