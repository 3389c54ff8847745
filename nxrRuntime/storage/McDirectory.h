#pragma once

// The card directory listing behind sceMcGetDir.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace ps2_storage {

// The guest's entry record, little-endian, 64 bytes. Both times are the entry's last write, as
// local time: byte 0 zero, then second, minute, hour, day, month (1-12) and a 16-bit year.
struct McDirEntry {
    uint8_t created[8];
    uint8_t modified[8];
    uint32_t size; // 0 for folders
    uint16_t attributes;
    uint8_t reserved[10];
    char name[32]; // at most 31 bytes and a NUL
};
static_assert(sizeof(McDirEntry) == 64);

void toMcDateTime(std::time_t seconds, uint8_t out[8]);
// '?' any one byte, '*' any run; bytes compare exactly (letter case counts).
bool mcWildcardMatch(std::string_view pattern, std::string_view name);
// Ascending by ASCII lower-case name, a prefix first.
bool mcDirEntryNameLess(std::string_view a, std::string_view b);

// The records for a card pattern (a folder, or a folder and a name pattern), "." and ".." first
// where they match; a card result code. Caller holds the card lock and has checked the port.
int32_t listMcDirectory(int port, const std::string& pattern, std::vector<McDirEntry>& records);

} // namespace ps2_storage
