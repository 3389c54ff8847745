// The census files: every image as raw bytes, "manifest.json" listing the images and their start
// addresses, and "brevane_census.json" with the per-address counters, jumps, hazards, VI-branch
// backups and XGKICK store races. Each write rewrites every file whole; the layout is printed by
// hand, so spaces and line breaks are part of the format.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "nxrRuntime/common/HostPathConfine.h"
#include "nxrRuntime/vu/Vu1Census.h"

namespace nxr {

namespace {

// A byte offset into the image, the start of pair 0x36E.
constexpr uint32_t kLower1b70Offset = 0x1B70;
// Indexed by Vu1HazardKind, so the order must follow the enum.
constexpr const char* kHazardNames[4] = {"q", "p", "clip", "mac"};

// Also printed in the manifest's "image" field, so the listing and the file on disk agree. The
// name takes 24 characters and a terminator, within the 32 available.
std::string imageName(uint64_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "vu1_%016llx.bin", static_cast<unsigned long long>(crc));
    return name;
}

// A file of the census folder, opened for rewriting; null when it cannot be, or when the name
// would lead out of the folder (a link planted there).
FILE* openCensusFile(const std::filesystem::path& folder, const std::string& name) {
    const auto path = confineGuestPath(folder, name);
    if (!path) {
        return nullptr;
    }
    // Binary mode keeps image bytes and line ends unchanged on every host. The caller closes the
    // file.
    return std::fopen(path->c_str(), "wb");
}

// uint64_t is unsigned long on some platforms, while %llu needs exactly unsigned long long.
unsigned long long ull(uint64_t value) {
    return static_cast<unsigned long long>(value);
}

// The caller says which entry is last because JSON allows no trailing comma.
void writeManifestEntry(FILE* f, const Vu1CensusProgram& p, bool last) {
    std::fprintf(f,
                 "    {\n      \"crc\": \"%016llx\",\n      \"image\": \"%s\",\n      \"bytes\": %zu,\n"
                 "      \"code_lo\": %u,\n      \"code_hi\": %u,\n      \"activations\": %llu,\n"
                 "      \"instructions\": %llu,\n      \"xgkicks\": %llu,\n      \"entries\": [",
                 ull(p.crc), imageName(p.crc).c_str(), p.image.size(), p.codeLo, p.codeHi, ull(p.activations),
                 ull(p.instructions), ull(p.xgkicks));
    // Empty before the first element and a comma afterwards, so an empty list also stays valid.
    // The loops in writeSummary work the same way.
    const char* separator = "";
    for (const auto& [pc, entry] : p.entries) {
        std::fprintf(f, "%s\n        {\"pc\": %u, \"count\": %llu}", separator, pc, ull(entry.activations));
        separator = ",";
    }
    std::fprintf(f, "\n      ]\n    }%s\n", last ? "" : ",");
}

uint32_t lower1b70(const std::vector<uint8_t>& image) {
    // Asks for the whole 8-byte pair although only its first half, the lower instruction, is
    // returned. A shorter image gives 0, the same as a zero word.
    if (image.size() < kLower1b70Offset + 8) {
        return 0;
    }
    uint32_t word;
    std::memcpy(&word, image.data() + kLower1b70Offset, 4);
    return word;
}

void writeSummary(FILE* f, const Vu1CensusState& s) {
    std::fputs("{\n  \"images\": [\n", f);
    for (size_t i = 0; i < s.programs.size(); ++i) {
        const Vu1CensusProgram& p = s.programs[i];
        std::fprintf(f, "    {\"crc\": \"%016llx\", \"lower_1b70\": %u, \"cycles\": %llu, \"entries\": {",
                     ull(p.crc), lower1b70(p.image), ull(p.cycles));
        const char* separator = "";
        for (const auto& [pc, e] : p.entries) {
            // The three numbers have no names in the file: activations, instructions, cycles, in
            // that order.
            std::fprintf(f, "%s\"%u\": [%llu, %llu, %llu]", separator, pc, ull(e.activations),
                         ull(e.instructions), ull(e.cycles));
            separator = ", ";
        }
        std::fputs("},\n     \"pc_count\": {", f);
        separator = "";
        for (uint32_t index = 0; index < p.pcCount.size(); ++index) {
            if (p.pcCount[index] != 0) {
                // Unexecuted pairs are left out to keep the file small. The index becomes a byte
                // address, so pair 3 is listed as "24".
                std::fprintf(f, "%s\"%u\": %llu", separator, index * 8, ull(p.pcCount[index]));
                separator = ", ";
            }
        }
        // printf gives braces no special meaning: the first closes pc_count and the second the
        // image's object.
        std::fprintf(f, "}}%s\n", i + 1 < s.programs.size() ? "," : "");
    }
    std::fputs("  ],\n  \"image_jumps\": [", f);
    const char* separator = "";
    for (const auto& [key, count] : s.imageJumps) {
        const auto& [index, pc, target] = key;
        // A jump recorded with no current program has index -1 and is listed under a hash of 0.
        // The sign is tested before the cast, which would turn -1 into a huge index.
        const uint64_t crc = index >= 0 && static_cast<size_t>(index) < s.programs.size()
                                 ? s.programs[static_cast<size_t>(index)].crc
                                 : 0;
        std::fprintf(f, "%s[\"%016llx\", %u, %u, %llu]", separator, ull(crc), pc, target, ull(count));
        separator = ", ";
    }
    std::fputs("  ],\n  \"jumps\": [", f);
    separator = "";
    for (const auto& [key, count] : s.jumps) {
        std::fprintf(f, "%s[%u, %u, %llu]", separator, key.first, key.second, ull(count));
        separator = ", ";
    }
    std::fputs("],\n  \"hazards\": [", f);
    separator = "";
    for (const auto& [key, h] : s.hazards) {
        // The mask keeps the name lookup inside the four-entry table.
        std::fprintf(f,
                     "%s\n    {\"pc\": %u, \"kind\": \"%s\", \"reads\": %llu, \"instr_pending\": %llu, "
                     "\"cycle_pending\": %llu, \"disagree\": %llu}",
                     separator, key.first, kHazardNames[key.second & 3], ull(h.reads), ull(h.instrPending),
                     ull(h.cyclePending), ull(h.disagree));
        separator = ",";
    }
    std::fputs("\n  ],\n  \"vi_branch_backup\": {", f);
    separator = "";
    for (const auto& [pc, count] : s.viBranchBackups) {
        // The address is quoted because JSON object keys must be strings.
        std::fprintf(f, "%s\"%u\": %llu", separator, pc, ull(count));
        separator = ", ";
    }
    std::fputs("},\n  \"xgkick_store_races\": {", f);
    separator = "";
    for (const auto& [pc, count] : s.xgkickStoreRaces) {
        std::fprintf(f, "%s\"%u\": %llu", separator, pc, ull(count));
        separator = ", ";
    }
    std::fputs("}\n}\n", f);
}

} // namespace

// Runs in the middle of emulation as well as at exit, and its cost grows with the number of
// images, since each one is written out again.
void writeVu1CensusManifest() {
    const Vu1CensusState& s = vu1CensusState();
    const std::filesystem::path folder(s.directory);
    std::error_code ignored;
    // A failure here is not reported; it shows up as the manifest failing to open.
    std::filesystem::create_directories(folder, ignored);

    FILE* manifest = openCensusFile(folder, "manifest.json");
    // Without a manifest nothing else is written, neither the images nor the summary.
    if (manifest == nullptr) {
        return;
    }
    std::fputs("{\n  \"programs\": [\n", manifest);
    for (size_t i = 0; i < s.programs.size(); ++i) {
        const Vu1CensusProgram& p = s.programs[i];
        // An image that cannot be opened is skipped, but the manifest still lists it.
        if (FILE* image = openCensusFile(folder, imageName(p.crc))) {
            std::fwrite(p.image.data(), 1, p.image.size(), image);
            std::fclose(image);
        }
        writeManifestEntry(manifest, p, i + 1 == s.programs.size());
    }
    // A constant: the program list has no size limit, so no image is turned away.
    std::fputs("  ],\n  \"dropped\": 0\n}\n", manifest);
    std::fclose(manifest);

    // Opened only after the manifest is closed, and a failure here leaves the manifest and images
    // in place.
    if (FILE* summary = openCensusFile(folder, "brevane_census.json")) {
        writeSummary(summary, s);
        std::fclose(summary);
    }
}

} // namespace nxr
