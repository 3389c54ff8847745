/*
 * Parses the build's library graph and compares it with the quoted includes found in the source
 * tree. readLibraryGraph fills a map from target name to Target, and checkLayering inverts it into
 * folder-to-owner and file-to-owner tables before it walks the roots. An include is then judged by
 * the target that builds the including file, the owner of the header's folder and the direct link
 * between them. Files are read as plain text without preprocessing, so an include inside an
 * inactive #if counts too.
 */
#include "tools/layering/LayeringCheck.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

namespace nxr::layering {

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kSourceExtensions = {".h", ".hpp", ".inc", ".def", ".c", ".cc", ".cpp"};

// generic_string() writes forward slashes, so the result compares equal to folder names in that
// form. "tools/a.cpp" gives "tools", and a file directly in the root gives an empty string.
std::string folderOf(const std::string& relativePath) {
    return fs::path(relativePath).parent_path().generic_string();
}

// The path of a quoted include on a line that is one ("#include", "# include"); empty otherwise.
std::string quotedInclude(const std::string& line) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') {
        return {};
    }
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) {
        return {};
    }
    // The next non-blank character must be a quote, which drops <...> includes and also
    // #include_next, whose underscore follows the seven letters compared.
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || line[i] != '"') {
        return {};
    }
    const size_t end = line.find('"', i + 1);
    return end == std::string::npos ? std::string{} : line.substr(i + 1, end - i - 1);
}

struct FolderOwners {
    std::set<std::string> libraries;
    std::set<std::string> executables;

    // The one target the folder's headers belong to: its library, else its one executable.
    const std::string* owner() const {
        if (libraries.size() == 1) {
            return &*libraries.begin();
        }
        // Executables count only when no library claims the folder, and two of them leave it
        // without an owner. The returned pointer refers into the set, so the set must not change
        // while it is used.
        if (libraries.empty() && executables.size() == 1) {
            return &*executables.begin();
        }
        return nullptr;
    }
};

// Depth-first search with three marks: Open while a target is on the current path, Done once its
// links are followed. Meeting an Open target closes a cycle, and a Done one is not entered again.
// This relies on target.name being equal to its map key, as readLibraryGraph sets it.
void findCycles(const LibraryGraph& graph, std::vector<std::string>& problems) {
    enum class Mark { None, Open, Done };
    std::map<std::string, Mark> marks;
    std::vector<std::string> path;
    std::function<void(const Target&)> visit = [&](const Target& target) {
        marks[target.name] = Mark::Open;
        path.push_back(target.name);
        for (const std::string& next : target.links) {
            const auto it = graph.find(next);
            if (it == graph.end()) {
                continue;
            }
            if (marks[next] == Mark::Open) {
                std::string cycle = "the library graph has a cycle:";
                // The path may begin before the cycle, so names are left out until next turns up.
                // With path a, b, c and c linking b, the line ends in "b -> c -> b".
                bool inCycle = false;
                for (const std::string& name : path) {
                    inCycle = inCycle || name == next;
                    if (inCycle) {
                        cycle += " " + name + " ->";
                    }
                }
                problems.push_back(cycle + " " + next);
            } else if (marks[next] == Mark::None) {
                visit(it->second);
            }
        }
        path.pop_back();
        marks[target.name] = Mark::Done;
    };
    for (const auto& [name, target] : graph) {
        if (marks[name] == Mark::None) {
            visit(target);
        }
    }
}

} // namespace

bool readLibraryGraph(const fs::path& file, LibraryGraph& graph, std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    Target* current = nullptr;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty()) {
            continue;
        }
        std::istringstream words(line);
        std::string key;
        std::string value;
        words >> key;
        // The value is the rest of the line, so a path with spaces stays whole. A key with nothing
        // after it leaves value empty and ends at the error below.
        std::getline(words >> std::ws, value);
        if (key == "target") {
            std::istringstream parts(value);
            std::string name;
            std::string kind;
            parts >> name >> kind;
            if (!name.empty() && !kind.empty()) {
                // std::map does not move its elements, so current stays valid while later targets
                // are added. A second block of the same name adds to the first and replaces its
                // kind.
                current = &graph[name];
                current->name = name;
                current->kind = kind;
                continue;
            }
        } else if (current != nullptr && !value.empty()) {
            if (key == "source") {
                current->sources.insert(value);
                continue;
            }
            if (key == "folder") {
                current->folders.insert(value);
                continue;
            }
            if (key == "link") {
                current->links.insert(value);
                continue;
            }
        }
        // Reached by an unknown key, a target without a kind and an entry before the first target.
        // The graph keeps what was read up to then.
        error = file.string() + ":" + std::to_string(number) + ": not a line of a library graph";
        return false;
    }
    return true;
}

std::vector<std::string> checkLayering(const fs::path& sourceRoot, const LibraryGraph& graph,
                                       const std::vector<std::string>& roots) {
    std::vector<std::string> problems;
    std::error_code ec;
    // Headers are made canonical below, so the root must be too before one can be taken relative
    // to the other. ec just selects the non-throwing overloads; its value is not read.
    const fs::path root = fs::weakly_canonical(sourceRoot, ec);

    std::map<std::string, FolderOwners> folders;
    std::map<std::string, std::vector<std::string>> fileOwners;
    for (const auto& [name, target] : graph) {
        for (const std::string& folder : target.folders) {
            (target.isLibrary() ? folders[folder].libraries : folders[folder].executables).insert(name);
        }
        for (const std::string& source : target.sources) {
            fileOwners[source].push_back(name);
        }
    }
    auto checked = [&roots](const std::string& folder) {
        for (const std::string& top : roots) {
            // The added slash keeps "tools" from also matching "toolset/x".
            if (folder == top || folder.starts_with(top + "/")) {
                return true;
            }
        }
        return false;
    };
    for (const auto& [folder, owners] : folders) {
        if (owners.libraries.size() > 1 && checked(folder)) {
            std::string line = folder + ": one folder holds the libraries";
            for (const std::string& name : owners.libraries) {
                line += " " + name;
            }
            problems.push_back(line);
        }
    }
    findCycles(graph, problems);

    for (const std::string& top : roots) {
        if (!fs::is_directory(root / top, ec)) {
            continue;
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / top, ec)) {
            if (!entry.is_regular_file(ec) || !kSourceExtensions.count(entry.path().extension().string())) {
                continue;
            }
            const std::string file = entry.path().lexically_relative(root).generic_string();
            const std::string folder = folderOf(file);
            std::vector<std::string> including;
            // A file listed as a source is checked once for each target that compiles it, since
            // each needs its own link. Others, such as unlisted headers, are checked for the owner
            // of their folder.
            if (const auto owned = fileOwners.find(file); owned != fileOwners.end()) {
                including = owned->second;
            } else if (const auto owners = folders.find(folder);
                       owners != folders.end() && owners->second.owner()) {
                including.push_back(*owners->second.owner());
            } else {
                continue; // neither built nor beside anything built
            }

            std::ifstream in(entry.path());
            std::string line;
            for (int number = 1; std::getline(in, line); ++number) {
                const std::string include = quotedInclude(line);
                if (include.empty()) {
                    continue;
                }
                fs::path resolved = root / include;
                if (!fs::exists(resolved, ec)) {
                    resolved = entry.path().parent_path() / include;
                    if (!fs::exists(resolved, ec)) {
                        continue; // not a file of this tree
                    }
                }
                // Resolving ".." first gives the header's real folder: "../core/a.h" included from
                // game/ui becomes "game/core/a.h". A result that still starts with ".." lies
                // outside the root.
                const std::string header =
                    fs::weakly_canonical(resolved, ec).lexically_relative(root).generic_string();
                const std::string headerFolder = folderOf(header);
                if (headerFolder == folder || header.starts_with("..")) {
                    continue;
                }
                const auto owners = folders.find(headerFolder);
                if (owners != folders.end() && owners->second.libraries.size() > 1) {
                    continue; // reported with its folder
                }
                const std::string* owner = owners != folders.end() ? owners->second.owner() : nullptr;
                const std::string where = file + ":" + std::to_string(number) + ": ";
                if (owner == nullptr) {
                    problems.push_back(where + "includes \"" + include + "\", which belongs to no library");
                    continue;
                }
                for (const std::string& name : including) {
                    // Names in including are keys of graph, so at() finds them. Links are not
                    // followed further: if a links b and b links c, a header of c included by a is
                    // reported.
                    if (name != *owner && !graph.at(name).links.count(*owner)) {
                        problems.push_back(where + name + " includes \"" + include + "\" of " + *owner +
                                           ", which " + name + " does not link");
                    }
                }
            }
        }
    }
    // Directory iteration has no fixed order, so sorting makes the output repeatable. The order is
    // textual, which puts ":10:" before ":9:".
    std::sort(problems.begin(), problems.end());
    return problems;
}

} // namespace nxr::layering
