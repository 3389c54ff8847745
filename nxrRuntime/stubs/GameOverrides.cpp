/*
 * Keeps one process-wide list of descriptors and runs the callbacks of those that fit the loaded
 * executable. Registration appends under a mutex; application copies the list under that mutex,
 * then tests name, entry and CRC and calls back with the lock released. A criterion left unset
 * counts as met, so a descriptor with none set applies to every executable.
 */
#include "nxrRuntime/stubs/GameOverrides.h"

#include <iostream>
#include <mutex>

namespace nxr {
namespace {

struct GameOverrideRegistry {
    std::mutex mutex;
    std::vector<GameOverrideDescriptor> descriptors;
};

// Built at the first call, so a descriptor may be registered from another file's static
// initialiser whatever the initialisation order.
GameOverrideRegistry& gameOverrideRegistry() {
    static GameOverrideRegistry registry;
    return registry;
}

// tolower of the C locale on the byte's unsigned value: ASCII letters only.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

bool matches(const GameOverrideDescriptor& d, const std::string& fileName, uint32_t entry, uint32_t crc,
             bool crcKnown) {
    if (d.elfName != nullptr && d.elfName[0] != '\0' && !sameNameIgnoringCase(d.elfName, fileName)) {
        return false;
    }
    if (d.entryMatch != 0 && d.entryMatch != entry) {
        return false;
    }
    return d.crcMatch == 0 || (crcKnown && d.crcMatch == crc);
}

} // namespace

void registerGameOverride(const GameOverrideDescriptor& descriptor) {
    if (descriptor.apply == nullptr) {
        std::cerr << "[game_overrides] ignoring descriptor with null apply callback." << std::endl;
        return;
    }
    GameOverrideRegistry& registry = gameOverrideRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.descriptors.push_back(descriptor);
}

std::vector<GameOverrideDescriptor> registeredGameOverrides() {
    GameOverrideRegistry& registry = gameOverrideRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    return registry.descriptors;
}

void applyGameOverrides(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc,
                        bool crcKnown) {
    // The lock is gone before the first callback runs; std::mutex is not recursive, so a callback
    // that registers a descriptor would otherwise deadlock.
    const std::vector<GameOverrideDescriptor> descriptors = registeredGameOverrides();
    if (descriptors.empty()) {
        return;
    }
    const std::string fileName = elfFileNameOf(elfPath);
    for (const GameOverrideDescriptor& d : descriptors) {
        if (d.apply != nullptr && matches(d, fileName, entry, crc, crcKnown)) {
            d.apply(runtime);
        }
    }
}

std::string elfFileNameOf(const std::string& path) {
    size_t start = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        start = 2;
    }
    const size_t separator = path.find_last_of("/\\");
    // The npos test matters because npos + 1 wraps to 0 and would bring a skipped drive back:
    // "c:GAME.ELF" has to give "GAME.ELF".
    if (separator != std::string::npos && separator >= start) {
        start = separator + 1;
    }
    const std::string name = path.substr(start);
    // A path that ends in a separator, such as "dir/", has no name part and comes back whole.
    return name.empty() ? path : name;
}

} // namespace nxr
