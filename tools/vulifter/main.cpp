// nxr-vulifter: VU1 census images to lifted host programs.
//
//     nxr-vulifter --census <folder> --out <file.cpp> [--namespace <ns>] [--table <name>] [--install]
//                  [--skip-refused]
//
// Every image of the census manifest is lifted from its recorded start addresses. An image holding
// an instruction the lifted scheme does not cover is refused with a message naming it; without
// --skip-refused that fails the run, with it the image is left to the interpreter.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tools/vulifter/CensusManifest.h"
#include "tools/vulifter/VuLifter.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nxr-vulifter --census <folder> --out <file.cpp> [--namespace <ns>] [--table <name>] "
                 "[--install] [--skip-refused]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string census, out, nameSpace = "nxr::lifted", table = "liftedVu1Programs";
    bool install = false, skipRefused = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& dest) {
            if (i + 1 >= argc) {
                return false;
            }
            dest = argv[++i];
            return true;
        };
        if (arg == "--census") {
            if (!value(census))
                return usage();
        } else if (arg == "--out") {
            if (!value(out))
                return usage();
        } else if (arg == "--namespace") {
            if (!value(nameSpace))
                return usage();
        } else if (arg == "--table") {
            if (!value(table))
                return usage();
        } else if (arg == "--install") {
            install = true;
        } else if (arg == "--skip-refused") {
            skipRefused = true;
        } else {
            return usage();
        }
    }
    if (census.empty() || out.empty()) {
        return usage();
    }

    std::vector<nxr::vulifter::CensusImage> images;
    std::string error;
    if (!nxr::vulifter::readCensusManifest(census, images, error)) {
        std::fprintf(stderr, "nxr-vulifter: %s\n", error.c_str());
        return 1;
    }
    std::vector<nxr::vulifter::LiftedProgram> programs;
    bool refused = false;
    for (const auto& image : images) {
        nxr::vulifter::LiftedProgram program;
        if (!nxr::vulifter::liftImage(image, program, error)) {
            std::fprintf(stderr, "nxr-vulifter: refused: %s\n", error.c_str());
            refused = true;
            continue;
        }
        programs.push_back(std::move(program));
    }
    if (refused && !skipRefused) {
        return 1;
    }
    const std::string source = nxr::vulifter::liftedTableSource(programs, nameSpace, table, install);
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << source;
    if (!file) {
        std::fprintf(stderr, "nxr-vulifter: cannot write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "nxr-vulifter: %zu of %zu images lifted into %s\n", programs.size(), images.size(),
                 out.c_str());
    return 0;
}
