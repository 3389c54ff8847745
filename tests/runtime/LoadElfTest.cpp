/*
 * Loads small ELF files built on the fly and checks what a load leaves in the runtime: entry
 * point, heap bounds, stack arena, code ranges and applied game overrides. The order of the steps
 * shows in the failure cases: the entry is set once the header passes, then segments are mapped,
 * and heap placement and overrides follow a successful load. The return value, not pc, therefore
 * tells whether a program is ready to run.
 */
#include <gtest/gtest.h>

#include <string>

#include "nxrRuntime/common/FileCrc32.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/stubs/GameOverrides.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

using test::ElfBuilder;
using test::segmentAt;

// Gives each test a fresh runtime with RDRAM in place, which the segments are copied into, and a
// temporary folder for the program files.
class LoadElf : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(rt.memory.initialize(kRdramSize)); }

    // loadELF with its standard error captured into `log`.
    bool load(const std::string& path, std::string& log) {
        ::testing::internal::CaptureStderr();
        const bool ok = rt.loadELF(path);
        log = ::testing::internal::GetCapturedStderr();
        return ok;
    }

    // A program whose RDRAM segments end at `end`.
    std::string programEndingAt(uint32_t end) {
        // The end must lie above 0x180000, because the data segment's size is the difference.
        // Flags 6 mean readable and writable but not executable. Each call writes the same file
        // name, so a new program replaces the previous one.
        ElfBuilder elf;
        elf.entry = 0x100010;
        elf.add(segmentAt(0x100000, "code"))
            .add(segmentAt(0x180000, "data").withMemsz(end - 0x180000).withFlags(6));
        return dir.write("SLUS_990.17", elf.build()).string();
    }

    test::TempFolder dir;
    PS2Runtime rt;
};

TEST_F(LoadElf, SetsEntryHeapAndStackArena) {
    // A value the load must replace: the arena top goes back to 0xFF000.
    rt.heap.stackArenaTop = 0xA0000;
    std::string log;
    ASSERT_TRUE(load(programEndingAt(0x1A3F2C), log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(rt.mainContext.pc, 0x100010u);
    // 0x1A3F2C + 0x1000 is 0x1A4F2C, rounded up to 16. With the heap still untouched, hint, base
    // and high-water mark all take this value.
    EXPECT_EQ(rt.heap.heapBaseHint, 0x1A4F30u);
    EXPECT_EQ(rt.heap.heapBase, 0x1A4F30u);
    EXPECT_EQ(rt.heap.heapHighWater, 0x1A4F30u);
    EXPECT_EQ(rt.heap.heapLimit, 0x1F00000u);
    EXPECT_EQ(rt.heap.stackArenaTop, 0xFF000u);
    EXPECT_EQ(rt.heap.stackArenaLow, 0x90000u);
    EXPECT_TRUE(rt.memory.isCodeAddress(0x100000));

    // Segments ending high leave the heap at its clamp.
    ASSERT_TRUE(load(programEndingAt(0x1FFF800), log)) << log;
    EXPECT_EQ(rt.heap.heapBase, 0x1F00000u);
}

// At namespace scope so that the override callback can count without capturing anything and stays
// valid after the test body ends.
int overridesApplied = 0;

TEST_F(LoadElf, AppliesTheOverridesThatMatchTheLoadedProgram) {
    const std::string path = programEndingAt(0x190000);
    uint32_t crc = 0;
    ASSERT_TRUE(computeFileCrc32(path, crc));
    auto count = [](PS2Runtime&) { ++overridesApplied; };
    // The name matches without regard to case. In these entries a null name, a zero entry or a
    // zero checksum means that the field is not compared.
    registerGameOverride({"by name and entry", "slus_990.17", 0x100010, 0, count});
    registerGameOverride({"by checksum", nullptr, 0, crc, count});
    registerGameOverride({"other entry", "SLUS_990.17", 0x100008, 0, count});

    overridesApplied = 0;
    std::string log;
    ASSERT_TRUE(load(path, log)) << log;
    EXPECT_EQ(overridesApplied, 2);

    // A load that fails applies none.
    overridesApplied = 0;
    // The name still matches, but ten bytes are too short for an ELF header.
    EXPECT_FALSE(load(dir.write("SLUS_990.17", std::string(10, '\0')).string(), log));
    EXPECT_EQ(overridesApplied, 0);
}

TEST_F(LoadElf, HeapTheGameSetUpIsKept) {
    // Marks the heap as already in use. The load must then keep its base and leave the hint at its
    // default, since moving the heap would orphan live blocks; the stack arena is reset all the
    // same.
    rt.heap.heapReady = true;
    rt.heap.heapBase = 0x400000;
    rt.heap.stackArenaTop = 0xA0000;
    std::string log;
    ASSERT_TRUE(load(programEndingAt(0x1A3F2C), log)) << log;
    EXPECT_EQ(rt.heap.heapBase, 0x400000u);
    EXPECT_EQ(rt.heap.heapBaseHint, 0x100000u);
    EXPECT_EQ(rt.heap.stackArenaTop, 0xFF000u);
}

TEST_F(LoadElf, FailuresAreLoggedAndReturnFalse) {
    std::string log;
    const std::string missing = (dir.path() / "missing.elf").string();
    EXPECT_FALSE(load(missing, log));
    EXPECT_EQ(log, "Failed to open ELF file: " + missing + "\n");
    EXPECT_EQ(rt.mainContext.pc, 0u);

    // The skipped empty segment is logged before the failure of the next one.
    ElfBuilder elf;
    elf.entry = 0x100020;
    // The first segment has no file bytes, so lying outside RDRAM is tolerated. The second has
    // contents to place, but its address needs a TLB mapping that does not exist, and this ends
    // the load.
    elf.add(segmentAt(0x3000000).withMemsz(0x10)).add(segmentAt(0xC0000000u, "code"));
    EXPECT_FALSE(load(dir.write("bad.elf", elf.build()).string(), log));
    EXPECT_EQ(
        log,
        "ELF segment 0 is empty and outside RDRAM (vaddr=0x3000000 memsz=0x10), skipping.\n"
        "Failed to translate ELF segment 1 virtual address 0xc0000000: TLB miss for address: 0xc0000000\n");
    EXPECT_EQ(rt.mainContext.pc, 0x100020u); // set once the header passed
    // Still the default, because the load failed before it placed the heap.
    EXPECT_EQ(rt.heap.heapBaseHint, 0x100000u);
}

} // namespace
} // namespace nxr
