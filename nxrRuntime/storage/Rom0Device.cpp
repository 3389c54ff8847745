/*
 * Keeps the guest's rom0 files in a map keyed by normalized name, so lookups and installs must
 * agree on normalizeRom0Name's form. Profiles gather in one process-wide list behind a mutex.
 * Selecting one resets the device, scores a copy of that list against the loaded ELF and installs
 * the files of the single best match. The device itself takes no lock; only the profile list is
 * guarded.
 */
#include "nxrRuntime/storage/Rom0Device.h"

#include "nxrRuntime/storage/CaseInsensitivePath.h"

#include <algorithm>
#include <mutex>

namespace ps2_storage {
namespace {

constexpr std::string_view kDefaultRomver = "0200AC20040614";

struct RomProfileRegistry {
    std::mutex mutex;
    std::vector<RomProfile> profiles;
};

// The function-local static is built on first use, so a registration made during static
// initialization still finds a live registry.
RomProfileRegistry& romProfileRegistry() {
    static RomProfileRegistry registry;
    return registry;
}

} // namespace

// "ROM0:\Dir\File" becomes "\Dir\File", then "Dir\File", "Dir/File" and at last "dir/file". The
// prefix is dropped only once.
std::string normalizeRom0Name(std::string_view name) {
    if (name.size() > 4 && asciiLower(name.substr(0, 5)) == "rom0:") {
        name.remove_prefix(5);
    }
    while (!name.empty() && (name.front() == '/' || name.front() == '\\')) {
        name.remove_prefix(1);
    }
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return asciiLower(normal);
}

bool Rom0Device::readFile(std::string_view name, std::vector<uint8_t>& bytes) const {
    const auto it = files_.find(normalizeRom0Name(name));
    if (it == files_.end()) {
        bytes.clear();
        return false;
    }
    bytes = it->second;
    return true;
}

bool Rom0Device::fileSize(std::string_view name, uint64_t& size) const {
    const auto it = files_.find(normalizeRom0Name(name));
    size = it == files_.end() ? 0 : it->second.size();
    return it != files_.end();
}

void Rom0Device::installDefaultRomver() {
    // This key skips normalizeRom0Name, so it must be spelled in normalized form or no lookup
    // would find it.
    files_["romver"] = std::vector<uint8_t>(kDefaultRomver.begin(), kDefaultRomver.end());
}

void Rom0Device::installFiles(const Rom0Files& files) {
    for (const auto& [name, bytes] : files) {
        // A file whose name normalizes to an existing key replaces it, so a profile can supply its
        // own "ROMVER".
        files_[normalizeRom0Name(name)] = bytes;
    }
}

void Rom0Device::reset() {
    files_.clear();
    activeProfileId_.clear();
    activeProfileLabel_.clear();
    installDefaultRomver();
}

void Rom0Device::setActiveProfile(std::string id, std::string label) {
    activeProfileId_ = std::move(id);
    activeProfileLabel_ = std::move(label);
}

void registerRomProfile(RomProfile profile) {
    RomProfileRegistry& registry = romProfileRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.profiles.push_back(std::move(profile));
}

int romProfileMatchScore(const RomProfileMatch& selector, const RomProfileMatch& query) {
    int score = 0;
    if (!selector.elfName.empty()) {
        if (asciiLower(selector.elfName) != asciiLower(query.elfName)) {
            return -1;
        }
        ++score;
    }
    if (selector.entry != 0) {
        if (selector.entry != query.entry) {
            return -1;
        }
        ++score;
    }
    if (selector.crc != 0) {
        if (selector.crc != query.crc) {
            return -1;
        }
        ++score;
    }
    return score;
}

bool selectRomProfile(Rom0Device& device, const RomProfileMatch& query, std::string* error) {
    device.reset();
    std::vector<RomProfile> profiles;
    {
        RomProfileRegistry& registry = romProfileRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        // The copy lets scoring run unlocked; best and tie point into it.
        profiles = registry.profiles;
    }
    const RomProfile* best = nullptr;
    const RomProfile* tie = nullptr;
    int bestScore = -1;
    for (const RomProfile& profile : profiles) {
        const int score = romProfileMatchScore(profile.match, query);
        if (score < 0) {
            continue;
        }
        if (score > bestScore) {
            best = &profile;
            bestScore = score;
            // A higher score cancels an earlier tie: scores 1, 1, 2 select the third profile
            // without an error.
            tie = nullptr;
        } else if (score == bestScore) {
            tie = &profile;
        }
    }
    if (best == nullptr) {
        // No match counts as success and leaves the freshly reset device.
        return true;
    }
    if (tie != nullptr) {
        if (error != nullptr) {
            *error = "ambiguous ROM profiles '" + best->label + ":" + best->id + "' and '" + tie->label +
                     ":" + tie->id + "'";
        }
        return false;
    }
    device.installFiles(best->files);
    device.setActiveProfile(best->id, best->label);
    return true;
}

} // namespace ps2_storage
