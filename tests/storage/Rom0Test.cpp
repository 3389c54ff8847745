// The rom0 device's names and the choice of a ROM profile for a loaded ELF.

#include "nxrRuntime/storage/Rom0Device.h"

#include <gtest/gtest.h>

namespace ps2_storage::test {
namespace {

// Gives a marker for a name the device refuses, so a failed read differs from a file that is
// present but empty, which would give "".
std::string textOf(const Rom0Device& device, const char* name) {
    std::vector<uint8_t> bytes;
    return device.readFile(name, bytes) ? std::string(bytes.begin(), bytes.end()) : "<missing>";
}

TEST(Rom0Device, NamesNormaliseToOneFile) {
    const Rom0Device device;
    // The spellings vary the prefix, the case and the separator after the prefix; "romver" alone
    // shows that the prefix may be left out.
    for (const char* name : {"rom0:ROMVER", "ROM0:/RomVer", "\\romver", "romver"}) {
        EXPECT_EQ(textOf(device, name), "0200AC20040614") << name;
    }
    for (const char* name : {"rom0:", "ROM0:", "", "OSDSYS"}) {
        EXPECT_EQ(textOf(device, name), "<missing>") << name;
        // Starts at 1 so that the 0 checked below must have been written by the failing call.
        uint64_t size = 1;
        EXPECT_FALSE(device.fileSize(name, size));
        EXPECT_EQ(size, 0u);
    }
}

TEST(Rom0Device, MatchScores) {
    // Each selector field that is set and equal adds one to the score; a zero or empty field
    // matches anything and adds nothing. One set field that differs gives -1 whatever the others
    // say, as in the last row, where name and entry agree but checksum 1 does not.
    const RomProfileMatch query{"SLUS_990.17", 0x100008, 0xCAFEF00D};
    struct Case {
        RomProfileMatch selector;
        int score;
    } cases[] = {
        {{}, 0},
        {{"slus_990.17", 0, 0}, 1},
        {{"SLUS_990.17", 0x100008, 0}, 2},
        {{"SLUS_990.17", 0x100008, 0xCAFEF00D}, 3},
        {{"OTHER.ELF", 0, 0}, -1},
        {{"", 0x100000, 0}, -1},
        {{"SLUS_990.17", 0x100008, 1}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(romProfileMatchScore(c.selector, query), c.score) << c.selector.elfName << c.selector.entry;
    }
    EXPECT_EQ(romProfileMatchScore({"", 0, 0x1234}, {"X", 1, 0}), -1); // no checksum computed
}

// One process-wide registry: the cases build on each other in order.
TEST(Rom0Device, SelectionInstallsTheBestProfileAndRefusesATie) {
    Rom0Device device;
    // Installed by hand first, to show that a selection which finds no profile still succeeds and
    // clears the files installed before it.
    device.installFiles({{"EXTRA", {'x'}}});
    const RomProfileMatch query{"KESTRUNE.ELF", 0x100008, 0x1234};
    std::string error;
    EXPECT_TRUE(selectRomProfile(device, query, &error));
    EXPECT_EQ(textOf(device, "EXTRA"), "<missing>");
    EXPECT_TRUE(device.activeProfileId().empty());

    // An empty selector scores 0, which is enough to win while nothing scores higher. Its file is
    // installed with the prefix and read back without it.
    registerRomProfile({"any", "Any game", {}, {{"rom0:OSDVER", {'1'}}}});
    EXPECT_TRUE(selectRomProfile(device, query, &error));
    EXPECT_EQ(textOf(device, "OSDVER"), "1");
    EXPECT_EQ(device.activeProfileId(), "any");

    registerRomProfile({"k1", "Kestrune", {"kestrune.elf", 0, 0}, {{"ROMVER", {'A'}}}});
    registerRomProfile({"k2", "Kestrune copy", {"KESTRUNE.ELF", 0, 0}, {}});
    // All three new profiles score 1 against the query, k1 and k2 by name and k3 by entry, so they
    // beat "any" but tie with each other.
    registerRomProfile({"k3", "Kestrune third", {"", 0x100008, 0}, {}});
    EXPECT_FALSE(selectRomProfile(device, query, &error));
    EXPECT_EQ(error, "ambiguous ROM profiles 'Kestrune:k1' and 'Kestrune third:k3'");
    // A refused selection falls back to the built-in files: neither the ROMVER of k1 nor the
    // OSDVER left by "any" remains.
    EXPECT_EQ(textOf(device, "ROMVER"), "0200AC20040614");
    EXPECT_EQ(textOf(device, "OSDVER"), "<missing>");

    // Name and entry together score 2, so the tie at 1 below it no longer matters.
    registerRomProfile({"k4", "Kestrune exact", {"KESTRUNE.ELF", 0x100008, 0}, {{"\\RomVer", {'B'}}}});
    EXPECT_TRUE(selectRomProfile(device, query, &error));
    EXPECT_EQ(textOf(device, "ROMVER"), "B");
    EXPECT_EQ(device.activeProfileLabel(), "Kestrune exact");
}

} // namespace
} // namespace ps2_storage::test
