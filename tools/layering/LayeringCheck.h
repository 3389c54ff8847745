#pragma once

// The layering check: every quoted #include of the checked folders must name a header of the same
// library or of a library that the including library links directly, and the library graph must
// have no cycle. The graph comes from the build (cmake/NxrLayering.cmake writes it); the includes
// are read from the source tree.

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nxr::layering {

// One build target: its in-tree source files and folders (relative to the source root) and the
// targets of ours it links (directly, publicly or privately, or through its interface).
struct Target {
    std::string name;
    std::string kind; // STATIC_LIBRARY, EXECUTABLE, ...
    std::set<std::string> sources;
    std::set<std::string> folders;
    std::set<std::string> links;

    bool isLibrary() const { return kind != "EXECUTABLE"; }
};

using LibraryGraph = std::map<std::string, Target>;

// Reads the graph file: blocks of "target <name> <kind>", then "source <path>", "folder <path>"
// and "link <name>" lines. False with `error` set when the file cannot be read or is malformed.
bool readLibraryGraph(const std::filesystem::path& file, LibraryGraph& graph, std::string& error);

// Checks the folders `roots` (relative to `sourceRoot`) against `graph`. Each problem is one line
// ("<file>:<line>: ..." for an include); none means the tree keeps its layers.
std::vector<std::string> checkLayering(const std::filesystem::path& sourceRoot, const LibraryGraph& graph,
                                       const std::vector<std::string>& roots);

} // namespace nxr::layering
