// The VU1 census: the switch, image identity and its cache, counters per start address, hazards,
// VI-branch backups, jumps, XGKICK store races, and the files read back.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nxrRuntime/vu/Vu1Census.h"
#include "tests/support/TempFolder.h"
#include "tests/vu/VuTestRig.h"

namespace nxr::test {
namespace {

// Runs small assembled microprograms with the VU1 census armed, then checks the counters it
// gathered and the text of the files it writes. The fixture points the census at a temporary
// folder, and the tests load, execute and then read vu1CensusState(), which is shared by the whole
// process and so must be reset between tests. Files reach the folder when a new image first runs,
// at certain activation counts, or on an explicit write, so tests that compare text after several
// runs ask for a write first. The plain TEST cases check helper functions that need no rig.
std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Zero-padded to 16 digits, the form the census uses for hashes in file names and JSON. The cast
// makes the argument match %llx on platforms where uint64_t is unsigned long.
std::string hex16(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Arms the census on a fresh folder for one test and disarms it afterwards, so that the exit
// writer has nothing to write.
class Vu1Census : public ::testing::Test {
protected:
    TempFolder folder;
    VuTestRig rig;

    void SetUp() override {
        rig.usePs2Memory();
        armVu1Census(folder.path().string());
    }
    // The flag is set after the assignment because replacing the whole state would overwrite it.
    // HazardReadsOfResultsInFlight also calls this between its cases.
    void TearDown() override {
        vu1CensusState() = Vu1CensusState{};
        vu1CensusState().envRead = true;
    }
    // Needs at least one recorded program. The check is an EXPECT because an ASSERT can return
    // only from a void function. The reference points into the census state, so it does not
    // outlive a TearDown.
    const Vu1CensusProgram& onlyProgram() {
        EXPECT_EQ(vu1CensusState().programs.size(), 1u);
        return vu1CensusState().programs.front();
    }
    // Hashes the micro memory as it stands at the call, so after another load it names the new
    // image and not the earlier one.
    uint64_t microHash() const { return vu1ImageHash(rig.micro, rig.size); }
};

TEST(Vu1CensusSwitch, ValueRules) {
    using Value = std::optional<std::string>;
    // Only the exact text "0" switches the census off; "00" is taken as a directory name, while
    // "1" selects the default directory.
    const std::pair<Value, Value> cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"0", std::nullopt},
        {"1", "build/vu_census"},     {"00", "00"},       {"/tmp/census", "/tmp/census"},
    };
    for (const auto& [value, directory] : cases) {
        EXPECT_EQ(vu1CensusDirectoryFor(value), directory) << value.value_or("(unset)");
    }
}

TEST(Vu1CensusHash, IsFnv1a64) {
    // With no bytes the result is the FNV-1a offset basis, so the null pointer is not read.
    EXPECT_EQ(vu1ImageHash(nullptr, 0), 0xcbf29ce484222325ull);
    const uint8_t a = 'a';
    EXPECT_EQ(vu1ImageHash(&a, 1), 0xaf63dc4c8601ec8cull);
}

TEST_F(Vu1Census, ManifestListsEntriesAndImage) {
    rig.load("nop | iaddiu vi1, vi0, 1\nnop | nop [e]\nnop | nop\n");
    // Both loads come before the first run, so the census sees one image with two entry points.
    rig.load("nop | nop [e]\nnop | nop\n", 0x100);
    rig.execute(0);
    rig.execute(0);
    rig.execute(0x100);

    const Vu1CensusProgram& p = onlyProgram();
    EXPECT_EQ(p.activations, 3u);
    // The pair after the one with the E bit still runs, so the program at 0 counts three pairs and
    // the one at 0x100 counts two: 2 * 3 + 2 = 8.
    EXPECT_EQ(p.instructions, 3u * 2 + 2);
    EXPECT_EQ(p.entries.at(0).instructions, 6u);
    EXPECT_EQ(p.entries.at(0x100).activations, 1u);
    EXPECT_EQ(p.pcCount[0], 2u);
    // pcCount has one slot per 8-byte pair, hence the division; the JSON below lists byte
    // addresses instead.
    EXPECT_EQ(p.pcCount[0x100 / 8], 1u);
    EXPECT_GT(p.entries.at(0).cycles, 0u);

    // The manifest written when the image first ran predates the later activations, so it must be
    // written again. In the expected text code_hi is 272, the end of the second program: 0x100 + 2
    // * 8.
    writeVu1CensusManifest();
    const std::string name = "vu1_" + hex16(microHash()) + ".bin";
    const std::string expected =
        "{\n  \"programs\": [\n    {\n      \"crc\": \"" + hex16(microHash()) + "\",\n      \"image\": \"" +
        name +
        "\",\n      \"bytes\": 16384,\n      \"code_lo\": 0,\n      \"code_hi\": 272,\n"
        "      \"activations\": 3,\n      \"instructions\": 8,\n      \"xgkicks\": 0,\n"
        "      \"entries\": [\n        {\"pc\": 0, \"count\": 2},\n"
        "        {\"pc\": 256, \"count\": 1}\n      ]\n    }\n  ],\n  \"dropped\": 0\n}\n";
    EXPECT_EQ(readText(folder.path() / "manifest.json"), expected);
    const std::string image = readText(folder.path() / name);
    // The size is asserted first so that memcmp cannot read past the end of a short file.
    ASSERT_EQ(image.size(), 16384u);
    EXPECT_EQ(std::memcmp(image.data(), rig.micro, image.size()), 0);

    const std::string summary = readText(folder.path() / "brevane_census.json");
    EXPECT_NE(summary.find("\"lower_1b70\": 0, \"cycles\": "), std::string::npos);
    EXPECT_NE(summary.find("\"pc_count\": {\"0\": 2, \"8\": 2, \"16\": 2, \"256\": 1, \"264\": 1}}\n"),
              std::string::npos)
        << summary;
    EXPECT_NE(
        summary.find(
            "],\n  \"hazards\": [\n  ],\n  \"vi_branch_backup\": {},\n  \"xgkick_store_races\": {}\n}\n"),
        std::string::npos)
        << summary;
}

TEST_F(Vu1Census, IdentityFollowsGenerationAndBytes) {
    rig.load("nop | nop [e]\nnop | nop\n");
    rig.execute();
    // Bytes changed behind the generation's back: the cached identity stands.
    rig.micro[0x200] = 1;
    rig.execute();
    EXPECT_EQ(vu1CensusState().programs.size(), 1u);
    // An upload of the same bytes is the same program; other bytes make a second one.
    rig.micro[0x200] = 0;
    rig.load("nop | nop [e]\nnop | nop\n");
    rig.execute();
    // Counts the first run, the run with the changed byte and the run after the upload of the same
    // bytes.
    EXPECT_EQ(onlyProgram().activations, 3u);
    rig.load("nop | iaddiu vi1, vi0, 1 [e]\nnop | nop\n");
    rig.execute();
    ASSERT_EQ(vu1CensusState().programs.size(), 2u);
    EXPECT_EQ(vu1CensusState().programs[1].crc, microHash());
    EXPECT_EQ(vu1CensusState().currentIndex, 1);
}

TEST_F(Vu1Census, LiftedRunForgetsTheImage) {
    rig.load("nop | iaddiu vi1, vi0, 1\nnop | iaddiu vi1, vi0, 1\nnop | nop [e]\nnop | nop\n");
    rig.execute(0, 1); // stops for lack of budget
    const uint64_t before = onlyProgram().instructions;
    // Clears the current image while the microprogram is still unfinished, so the pairs that
    // resume() runs are credited to no program.
    vu1CensusLiftedRun();
    rig.resume();
    EXPECT_EQ(onlyProgram().instructions, before);
    EXPECT_EQ(vu1CensusState().currentIndex, -1);
}

TEST_F(Vu1Census, ZeroImageHasNoCodeRange) {
    // Nothing has been loaded, so no E bit would end the run and the budget of 4 does. The image
    // is still recorded, with an empty code range.
    rig.execute(0, 4);
    EXPECT_EQ(onlyProgram().codeLo, 0u);
    EXPECT_EQ(onlyProgram().codeHi, 0u);
}

TEST_F(Vu1Census, ManifestWrittenOnEvery4096thActivation) {
    rig.load("nop | nop [e]\nnop | nop\n");
    rig.execute(); // a new image writes at once
    const auto manifest = folder.path() / "manifest.json";
    ASSERT_TRUE(std::filesystem::exists(manifest));
    // Removing the file makes the next write visible: runs 2 to 4095 must leave it missing, and
    // the single run after the loop is number 4096.
    std::filesystem::remove(manifest);
    for (int run = 2; run <= 4095; ++run) {
        rig.execute();
    }
    EXPECT_FALSE(std::filesystem::exists(manifest));
    rig.execute();
    EXPECT_TRUE(std::filesystem::exists(manifest));
}

TEST_F(Vu1Census, HazardReadsOfResultsInFlight) {
    struct Case {
        const char* name;
        const char* program;
        uint32_t pc;
        uint8_t kind;
        uint64_t reads, instrPending;
    };
    // The DIV sits at pc 0 with a latency of 7. The ADDq at 16 is two pairs later, so its read
    // counts as pending; the one at 56 is seven pairs later, so it is counted as a read but not as
    // pending.
    const Case cases[] = {
        {"ADDq two pairs after DIV",
         "nop | div q, vf1.x, vf2.x\nnop | nop\naddq.x vf3, vf1, q | nop [e]\nnop | nop\n", 16, kVu1HazardQ,
         1, 1},
        {"ADDq long after DIV",
         "nop | div q, vf1.x, vf2.x\nnop | nop\nnop | nop\nnop | nop\nnop | nop\nnop | nop\n"
         "nop | nop\naddq.x vf3, vf1, q | nop [e]\nnop | nop\n",
         56, kVu1HazardQ, 1, 0},
        {"FCAND after CLIP", "clip vf1, vf2 | nop\nnop | fcand 1 [e]\nnop | nop\n", 8, kVu1HazardClip, 1, 1},
        {"FMAND after ADD", "add.xyzw vf3, vf1, vf2 | nop\nnop | fmand vi1, vi2 [e]\nnop | nop\n", 8,
         kVu1HazardMac, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hazard map would otherwise keep the entries of earlier cases and break the size
        // check, so the state is reset and armed again for each case.
        TearDown();
        armVu1Census(folder.path().string());
        rig.setVf(1, 1, 1, 1, 1);
        rig.setVf(2, 2, 2, 2, 2);
        rig.load(c.program);
        rig.execute();
        const auto& hazards = vu1CensusState().hazards;
        ASSERT_EQ(hazards.size(), 1u);
        const auto& [key, counts] = *hazards.begin();
        EXPECT_EQ(key.first, c.pc);
        EXPECT_EQ(key.second, c.kind);
        EXPECT_EQ(counts.reads, c.reads);
        EXPECT_EQ(counts.instrPending, c.instrPending);
    }
}

TEST_F(Vu1Census, WaitqClearsThePendingQ) {
    rig.setVf(2, 2, 2, 2, 2);
    // The same DIV and ADDq as in the hazard table, but the WAITQ between them leaves no read to
    // record.
    rig.load("nop | div q, vf1.x, vf2.x\nnop | waitq\naddq.x vf3, vf1, q | nop [e]\nnop | nop\n");
    rig.execute();
    EXPECT_TRUE(vu1CensusState().hazards.empty());
}

TEST_F(Vu1Census, BackupsJumpsAndStoreRaces) {
    rig.load("nop | iaddiu vi3, vi0, 0x20\n"
             "nop | ibne vi3, vi0, skip\n" // reads VI3 as it was before the add
             "nop | nop\n"
             "nop | nop\n"
             "skip:\n"
             "nop | iaddiu vi1, vi0, 0x100\n"
             "nop | xgkick vi1\n"
             "nop | sq.xyzw vf1, 1(vi1)\n" // into the packet before it has left
             "nop | iaddiu vi2, vi0, 9\n"
             "nop | jr vi2\n"
             "nop | nop\n"
             "nop | nop [e]\n"
             "nop | nop\n");
    // A packet of one tag with four quadwords of IMAGE data.
    const uint32_t tag[4] = {0x8004, 0x08000000, 0, 0};
    // VI1 holds 0x100 in quadwords, which is byte 0x1000. The tag has EOP and NLOOP 4, so the kick
    // covers (1 + 4) * 16 = 80 bytes, quadwords 0x100 to 0x104. The SQ at pc 48 writes 0x101,
    // inside that range.
    rig.storeQuad(0x1000, tag);
    rig.execute();
    const Vu1CensusState& s = vu1CensusState();
    EXPECT_EQ(s.viBranchBackups.at(8), 1u);
    EXPECT_EQ(s.viBranchBackups.at(64), 1u); // JR reads VI2 right after its add
    EXPECT_EQ(s.kickBytes, 80u);
    EXPECT_EQ(s.xgkickStoreRaces.at(48), 1u);
    // VI2 counts pairs, so 9 gives byte address 72, which is also the JR's delay slot.
    EXPECT_EQ(s.jumps.at({64, 72}), 1u);
    // The key starts with the program's index in the state; the file replaces it with the image
    // hash.
    EXPECT_EQ(s.imageJumps.at({0, 64, 72}), 1u);
    EXPECT_EQ(onlyProgram().xgkicks, 1u);

    writeVu1CensusManifest();
    const std::string summary = readText(folder.path() / "brevane_census.json");
    EXPECT_NE(summary.find("\"image_jumps\": [[\"" + hex16(microHash()) +
                           "\", 64, 72, 1]  ],\n  \"jumps\": [[64, 72, 1]],"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find(
                  "\"vi_branch_backup\": {\"8\": 1, \"64\": 1},\n  \"xgkick_store_races\": {\"48\": 1}\n}\n"),
              std::string::npos)
        << summary;
}

// A process that ends without static destructors writes the files through the entry's last step.
TEST_F(Vu1Census, FinishWritesTheFilesBeforeAQuickExit) {
    rig.load("nop | nop [e]\nnop | nop\n");
    rig.execute();
    rig.execute();
    // The first run already wrote a manifest, so it is removed to prove that the final step writes
    // one, including the second activation.
    std::filesystem::remove(folder.path() / "manifest.json");
    finishVu1Diagnostics();
    EXPECT_NE(readText(folder.path() / "manifest.json").find("\"activations\": 2,"), std::string::npos);
}

TEST_F(Vu1Census, JumpWithoutProgramIsListedUnderCrcZero) {
    vu1CensusJump(8, 16);
    writeVu1CensusManifest(); // no programs: the summary still lists the jump
    const std::string summary = readText(folder.path() / "brevane_census.json");
    EXPECT_NE(summary.find("[\"0000000000000000\", 8, 16, 1]"), std::string::npos) << summary;
}

TEST(Vu1CensusKick, PacketLengthWalksTags) {
    std::vector<uint8_t> data(256, 0);
    // Writes the low eight bytes of a tag: NLOOP from bit 0, EOP at bit 15, the format from bit 58
    // and NREG from bit 60.
    auto tagAt = [&](uint32_t quadword, uint64_t tag) { std::memcpy(data.data() + quadword * 16, &tag, 8); };
    // PACKED NLOOP 2 NREG 3, then REGLIST NLOOP 3 NREG 1 with EOP, wrapping past the end.
    tagAt(12, 2 | (uint64_t{3} << 60));
    // The PACKED tag at 12 takes 1 + 2 * 3 = 7 quadwords, and 12 + 7 = 19 wraps to 3 in a memory
    // of 16. REGLIST packs two registers to a quadword, so its three round up to two, plus the
    // tag.
    tagAt(3, 3 | (1u << 15) | (uint64_t{1} << 58) | (uint64_t{1} << 60));
    EXPECT_EQ(vu1CensusKickBytes(data.data(), 256, 12), (7 + 3) * 16u);
    // Without EOP the walk stops once it has gone round the memory.
    std::vector<uint8_t> empty(64, 0);
    // Zero tags have NLOOP 0 and no EOP, so each advances one quadword until all four have been
    // passed.
    EXPECT_EQ(vu1CensusKickBytes(empty.data(), 64, 0), 64u);
}

} // namespace
} // namespace nxr::test
