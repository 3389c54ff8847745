#pragma once

// Host folders searched the way the console's own host searched them: names match whatever their
// letter case. Guest path bytes become host path bytes unchanged (the one rule: '\' and '/' both
// separate, every other byte is kept as it is); a component that exists with the guest's spelling
// wins, else the first name of the folder's sorted listing that equals it in ASCII lower case, so
// the result never depends on the order in which the file system lists a folder.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ps2_storage {

// ASCII lower case, byte by byte.
std::string asciiLower(std::string_view text);

class CaseInsensitiveResolver {
public:
    CaseInsensitiveResolver() = default;
    // The cache is the resolver's own: a copy starts empty, an assignment empties it.
    CaseInsensitiveResolver(const CaseInsensitiveResolver&) {}
    CaseInsensitiveResolver& operator=(const CaseInsensitiveResolver& other);

    // root / relative with each component matched case-insensitively, when every component exists.
    // `relative` holds plain names only (no "..", no root). The path is not made canonical.
    std::optional<std::filesystem::path> findExisting(const std::filesystem::path& root,
                                                      const std::filesystem::path& relative);
    // The same for a path that is about to be made: components that exist are matched as above, the
    // first missing one and all after it keep the guest's spelling.
    std::filesystem::path resolveForCreate(const std::filesystem::path& root,
                                           const std::filesystem::path& relative);

private:
    using Listing = std::vector<std::pair<std::string, std::string>>; // (lower-case name, name)

    // The folder's entry whose lower-case name is `lowerName`; the cached listing is read again
    // once when it has no such entry or its entry has gone, so that new files are found.
    std::optional<std::string> matchInFolder(const std::filesystem::path& folder,
                                             const std::string& lowerName);
    static Listing listFolder(const std::filesystem::path& folder);
    static std::optional<std::string> lookup(const Listing& listing, const std::string& lowerName);

    std::mutex mutex_;
    std::unordered_map<std::string, Listing> listings_; // by folder path
};

} // namespace ps2_storage
