#pragma once

// The console's boot ROM as the guest's "rom0:" device: a few named files held in memory, by
// default only "ROMVER". ROM profiles chosen per boot ELF (by file name, entry and checksum) may
// install more; the system registers none of its own.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ps2_storage {

using Rom0Files = std::unordered_map<std::string, std::vector<uint8_t>>;

// "rom0:" prefix and leading separators dropped, '\' made '/', lower case.
std::string normalizeRom0Name(std::string_view name);

class Rom0Device {
public:
    Rom0Device() { installDefaultRomver(); }

    bool readFile(std::string_view name, std::vector<uint8_t>& bytes) const;
    bool fileSize(std::string_view name, uint64_t& size) const;
    void installDefaultRomver();
    void installFiles(const Rom0Files& files);
    // Back to "ROMVER" alone, with no active profile.
    void reset();

    const std::string& activeProfileId() const { return activeProfileId_; }
    const std::string& activeProfileLabel() const { return activeProfileLabel_; }
    void setActiveProfile(std::string id, std::string label);

private:
    Rom0Files files_;
    std::string activeProfileId_;
    std::string activeProfileLabel_;
};

// A profile's selector (empty name, entry 0 and crc 0 match anything), or the loaded ELF's query.
struct RomProfileMatch {
    std::string elfName;
    uint32_t entry = 0;
    uint32_t crc = 0;
};

struct RomProfile {
    std::string id;
    std::string label;
    RomProfileMatch match;
    Rom0Files files;
};

void registerRomProfile(RomProfile profile);
// -1 when the selector rules the query out, else how many of its fields match (0 to 3).
int romProfileMatchScore(const RomProfileMatch& selector, const RomProfileMatch& query);
// Rebuilds the device for a loaded ELF: "ROMVER", then the files of the best-scoring profile. False
// with the reason in `error` (when given) when two profiles share the best score.
bool selectRomProfile(Rom0Device& device, const RomProfileMatch& query, std::string* error);

} // namespace ps2_storage
