// nxr-vuasm: assembles a vector-unit source file into a guest assembly file of its pairs, so that
// guest programs carry their microprograms as source.
//
//     nxr-vuasm <program.vsm> <out.S> <symbol>
//
// The output defines <symbol> (16-byte aligned, lower word first in each pair) and <symbol>_end in
// .rodata. The source's syntax is that of tools/vuasm/VuAssembler.h.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/vuasm/VuAssembler.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: nxr-vuasm <program.vsm> <out.S> <symbol>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "nxr-vuasm: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string out = "# Assembled from " + std::string(argv[1]) + " by nxr-vuasm.\n    .section .rodata\n" +
                      "    .balign 16\n    .globl " + argv[3] + "\n" + argv[3] + ":\n";
    try {
        char line[64];
        for (const nxr::vuasm::VuAsmPair& pair : nxr::vuasm::assembleVu(text.str())) {
            std::snprintf(line, sizeof line, "    .word 0x%08x, 0x%08x\n", pair.lower, pair.upper);
            out += line;
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "nxr-vuasm: %s: %s\n", argv[1], e.what());
        return 1;
    }
    out += "    .globl " + std::string(argv[3]) + "_end\n" + argv[3] + "_end:\n";
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out;
    if (!file.flush()) {
        std::fprintf(stderr, "nxr-vuasm: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
