// The VU1 lifter: the census folder it reads, the block heads it chooses, and the images it refuses
// with a message naming the instruction and its address.

#include <gtest/gtest.h>

#include <fstream>

#include "nxrRuntime/vu/Vu1Census.h"
#include "tests/support/TempFolder.h"
#include "tests/support/VuAssembler.h"
#include "tools/vulifter/CensusManifest.h"
#include "tools/vulifter/VuLifter.h"

namespace nxr::test {
namespace {

using vulifter::CensusImage;
using vulifter::LiftedProgram;

// Assembles the source at offset 0 of a zeroed 16 KB image and fills in the fields the lifter
// takes, so no census folder is needed. The name is a fixed placeholder, not a hash of the bytes.
CensusImage imageOf(const char* source, std::vector<uint32_t> entries) {
    CensusImage image;
    image.bytes.assign(0x4000, 0);
    storeVuProgram(assembleVu(source), image.bytes.data());
    // Scans in steps of 8 bytes, one instruction pair, and leaves codeHi just past the last pair
    // holding a nonzero byte. Zero pairs between code do not end the scan, and an image of zeros
    // leaves codeHi as it was.
    for (uint32_t offset = 0; offset < image.bytes.size(); offset += 8) {
        for (uint32_t b = 0; b < 8; ++b) {
            if (image.bytes[offset + b] != 0) {
                image.codeHi = offset + 8;
            }
        }
    }
    image.name = "0123456789abcdef";
    image.entries = std::move(entries);
    return image;
}

TEST(VuLifter, BlockHeadsAreStartsTargetsAndReturnPoints) {
    const CensusImage image = imageOf("nop | iaddiu vi1, vi0, 3\n"
                                      "loop:\n"
                                      "nop | isubiu vi1, vi1, 1\n"
                                      "nop | bal vi15, sub\n"
                                      "nop | nop\n"
                                      "nop | ibne vi1, vi0, loop\n" // 32
                                      "nop | nop\n"
                                      "nop | nop [e]\n"
                                      "nop | nop\n"
                                      "sub:\n"
                                      "nop | jr vi15\n" // 64
                                      "nop | nop\n",
                                      {0, 48});
    LiftedProgram program;
    std::string error;
    ASSERT_TRUE(vulifter::liftImage(image, program, error)) << error;
    // With 8 bytes a pair, 0 and 48 are the given entries, 8 is loop and 64 is sub. The bal at 16
    // has its delay slot at 24, so its return point is 32. The ibne at 32 also falls through to
    // 48, so this list does not show whether a fall-through alone makes a head.
    EXPECT_EQ(program.heads, (std::vector<uint32_t>{0, 8, 32, 48, 64}));
    EXPECT_NE(program.code.find("liftHandOff"), std::string::npos);
}

TEST(VuLifter, RefusedImages) {
    struct Case {
        const char* name;
        const char* source;
        const char* message;
    };
    // The first two messages stop at "(0x" because the text after it depends on the instruction.
    // In the last case the ibne at 0 goes to 8, its own delay slot, so that pair would have to be
    // both a delay slot and a block head.
    const Case cases[] = {
        {"an elementary function", "nop | nop\nnop | esin p, vf1.x\nnop | nop [e]\nnop | nop\n",
         "instruction esin (0x"},
        {"an upper form outside the list", "nop | nop\nmsub.xyzw vf1, vf2, vf3 | nop [e]\nnop | nop\n",
         "instruction msub (0x"},
        {"a branch in a delay slot", "nop | b 24\nnop | b 24\nnop | nop\nnop | nop [e]\nnop | nop\n",
         "the delay slot at 0x0008 holds a branch"},
        {"code past the image", "nop | nop\nnop | nop\n", "code runs past the end of the image"},
        {"a jump into a delay slot", "nop | ibne vi1, vi0, 8\nnop | nop\nnop | nop [e]\nnop | nop\n",
         "is also a block head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiftedProgram program;
        std::string error;
        EXPECT_FALSE(vulifter::liftImage(imageOf(c.source, {0}), program, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    LiftedProgram program;
    std::string error;
    // The loop above leaves the address unchecked. Here esin is in the second pair, so the message
    // must give 0x0008.
    EXPECT_FALSE(vulifter::liftImage(
        imageOf("nop | nop\nnop | esin p, vf1.x\nnop | nop [e]\nnop | nop\n", {0}), program, error));
    EXPECT_NE(error.find(") at 0x0008 is outside the lifted scheme"), std::string::npos) << error;
}

TEST(VuLifter, ReadsWhatTheCensusWrote) {
    TempFolder folder;
    armVu1Census(folder.path().string());
    std::vector<uint8_t> micro(0x4000, 0);
    storeVuProgram(assembleVu("nop | iaddiu vi1, vi0, 1 [e]\nnop | nop\nnop | nop [e]\nnop | nop\n"),
                   micro.data());
    // Both runs pass the same pointer and the same 1, so they count as one image with two entries.
    // The second program starts at 16, after the first one's [e] pair and its delay slot.
    vu1CensusRecordRun(micro.data(), 0x4000, 1, 0);
    vu1CensusRecordRun(micro.data(), 0x4000, 1, 16);
    writeVu1CensusManifest();
    // The reset must follow the write, which draws on the recorded runs. From here on the reader
    // has only the folder to go by.
    vu1CensusState() = Vu1CensusState{};
    vu1CensusState().envRead = true;

    std::vector<CensusImage> images;
    std::string error;
    ASSERT_TRUE(vulifter::readCensusManifest(folder.path(), images, error)) << error;
    // Stops the test here on a wrong count, since the checks below index images[0].
    ASSERT_EQ(images.size(), 1u);
    char name[17];
    // The name is the hash of all 0x4000 bytes as 16 zero-padded hex digits; the 17th char holds
    // the terminator.
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(vu1ImageHash(micro.data(), micro.size())));
    EXPECT_EQ(images[0].name, name);
    EXPECT_EQ(images[0].entries, (std::vector<uint32_t>{0, 16}));
    // Four pairs of 8 bytes end at 32, and the rest of the image is zero.
    EXPECT_EQ(images[0].codeHi, 32u);
    EXPECT_EQ(images[0].bytes, micro);
}

TEST(VuLifter, BadCensusFolders) {
    struct Case {
        const char* name;
        const char* manifest; // null: none
        const char* message;
    };
    const Case cases[] = {
        {"no manifest", nullptr, "cannot read"},
        {"not JSON", "{", "is not valid JSON"},
        {"no programs", "{}", "has no \"programs\" array"},
        {"a crc that is no name", R"({"programs": [{"crc": "../../etc/passwd", "entries": []}]})",
         "16-digit"},
        {"an image that is missing", R"({"programs": [{"crc": "0123456789abcdef", "entries": []}]})",
         "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.manifest != nullptr) {
            // The temporary stream closes at the end of this statement, so the manifest is fully
            // written before the reader opens it.
            std::ofstream(folder.path() / "manifest.json") << c.manifest;
        }
        std::vector<CensusImage> images;
        std::string error;
        EXPECT_FALSE(vulifter::readCensusManifest(folder.path(), images, error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    TempFolder folder;
    std::ofstream(folder.path() / "manifest.json")
        << R"({"programs": [{"crc": "0123456789abcdef", "entries": [{"pc": 12, "count": 1}]}]})";
    // The image file exists, so a missing file cannot be the cause of the refusal. The pc of 12
    // lies inside its 16 bytes, but 12 % 8 is 4, the middle of a pair.
    std::ofstream(folder.path() / "vu1_0123456789abcdef.bin", std::ios::binary) << std::string(16, '\1');
    std::vector<CensusImage> images;
    std::string error;
    EXPECT_FALSE(vulifter::readCensusManifest(folder.path(), images, error));
    EXPECT_NE(error.find("not a pair"), std::string::npos) << error;
}

} // namespace
} // namespace nxr::test
