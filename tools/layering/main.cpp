// nxr-layer-check <source root> <library graph> [folder...]: fails when a checked folder (by default
// nxrRuntime, tools, game and launcher) includes a header of a library that its own library does not
// link, or when the library graph has a cycle.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/layering/LayeringCheck.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: nxr-layer-check <source root> <library graph> [folder...]\n");
        return 2;
    }
    std::vector<std::string> roots(argv + 3, argv + argc);
    if (roots.empty()) {
        roots = {"nxrRuntime", "tools", "game", "launcher"};
    }
    nxr::layering::LibraryGraph graph;
    std::string error;
    if (!nxr::layering::readLibraryGraph(argv[2], graph, error)) {
        std::fprintf(stderr, "nxr-layer-check: %s\n", error.c_str());
        return 2;
    }
    const std::vector<std::string> problems = nxr::layering::checkLayering(argv[1], graph, roots);
    for (const std::string& line : problems) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (!problems.empty()) {
        std::fprintf(stderr, "nxr-layer-check: %zu problem(s)\n", problems.size());
        return 1;
    }
    std::printf("nxr-layer-check: %zu targets, every include points down and the graph has no cycle\n",
                graph.size());
    return 0;
}
