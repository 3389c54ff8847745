// Loading programs and modules through the SIF, and the file calls: guest paths confined to their
// device's root, the ELF checks and their reasons, segments in RDRAM and the scratchpad, the gp of
// the register-information block, module images, and status records from the files themselves.

#include <gtest/gtest.h>

#include <fstream>

#include "nxrRuntime/sif/SifElfStubs.h"
#include "nxrRuntime/sif/SifFileStubs.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/StorageFolderTree.h"

namespace ps2_stubs {
namespace {

using namespace ps2_syscalls;
using nxr::test::ElfBuilder;
using nxr::test::segmentAt;

// The guest path string goes to kPath and the 16-byte record that the load calls fill goes to
// kRecord. They lie 0x1000 apart, so a long path or the section name at kPath + 0x100 cannot run
// into the record.
constexpr uint32_t kPath = 0x10000;
constexpr uint32_t kRecord = 0x11000;

class SifElfTest : public test::StubTest {
protected:
    // Paths on cdrom0: resolve below tree.disc(), so a file that writeElf stores as X.ELF is what
    // the guest opens as cdrom0:\X.ELF;1.
    nxr::test::StorageFolderTree tree;

    void writeElf(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a stub opens the file.
        std::ofstream(tree.disc() / name, std::ios::binary) << bytes;
    }
    // sceSifLoadElf of a disc file: v0 and the failure line, if any.
    std::string loadElf(const std::string& guestPath) {
        putString(kPath, guestPath);
        testing::internal::CaptureStderr();
        call(sceSifLoadElf, {kPath, kRecord});
        return testing::internal::GetCapturedStderr();
    }
    uint32_t word(uint32_t address) { return *reinterpret_cast<uint32_t*>(at(address)); }
};

TEST_F(SifElfTest, GuestPathsStayInsideTheirDevicesRoot) {
    // The leading separator goes, backslashes become slashes, and a version suffix is cut only
    // when the semicolon is followed by digits alone. That is why a bare "A.BIN;" and "A;1x" come
    // back unchanged below.
    EXPECT_EQ(nxr::sif::normalizeSifPath("\\DATA\\A.BIN;1"), "DATA/A.BIN");
    EXPECT_EQ(nxr::sif::normalizeSifPath("A.BIN;"), "A.BIN;");
    EXPECT_EQ(nxr::sif::normalizeSifPath("A;1x"), "A;1x");
    EXPECT_EQ(nxr::sif::resolveSifHostPath("cdrom0:\\SYSTEM.CNF;1"), (tree.disc() / "SYSTEM.CNF").string());
    // None of these gets a host path: climbing above the root, a host drive letter, a device
    // without a folder here, no path at all, a way out below the root, and an unknown device.
    for (const char* path : {"cdrom0:\\..\\outside\\SECRET.TXT", "C:\\Windows\\x.elf", "rom0:OSDSYS", "",
                             "cdrom0:Data/OutLink/SECRET.TXT", "nosuch9:x"}) {
        EXPECT_EQ(nxr::sif::resolveSifHostPath(path), "") << path;
    }
}

// Each file breaks one check, so the reason in the log shows which check stopped the load.
TEST_F(SifElfTest, FailuresNameTheGuestPathTheHostPathAndTheReason) {
    writeElf("TYPE3.ELF", [] {
        ElfBuilder b;
        b.type = 3;
        return b.add(segmentAt(0x200000, "x")).build();
    }());
    // 40 bytes is less than the 52-byte header of a 32-bit ELF, so the read of the header itself
    // comes up short.
    writeElf("SHORT.ELF", std::string(40, 'E'));
    // A segment that takes no memory does not count as loadable, even though the program header is
    // there.
    writeElf("EMPTY.ELF", ElfBuilder().add(segmentAt(0x200000).withMemsz(0)).build());
    // 0x70003F00 + 0x200 = 0x70004100, which is 0x100 past the end of the 16 KB scratchpad window.
    writeElf("SPAD.ELF", ElfBuilder().add(segmentAt(0x70003F00, "x").withMemsz(0x200)).build());
    // 0x01FFFF00 + 0x101 = 0x02000001, one byte past the 32 MB of RDRAM.
    writeElf("RDRAM.ELF", ElfBuilder().add(segmentAt(0x01FFFF00, "x").withMemsz(0x101)).build());
    // In 32 bits 0x01FFFF00 + 0xFFFFFF00 wraps to 0x01FFFE00, which looks like an address inside
    // RDRAM. The range check must therefore not rely on a 32-bit sum.
    writeElf("WRAP.ELF", ElfBuilder().add(segmentAt(0x01FFFF00, "x").withMemsz(0xFFFFFF00)).build());
    writeElf("TLB.ELF", ElfBuilder().add(segmentAt(0xC0000000, "x")).build());
    struct Case {
        const char* path;
        const char* reason;
    } cases[] = {
        {"cdrom0:\\X.ELF;1", "failed to open ELF"},
        {"cdrom0:\\TYPE3.ELF;1", "not a MIPS executable ELF"},
        {"cdrom0:\\SHORT.ELF", "failed to read ELF header"},
        {"cdrom0:\\EMPTY.ELF", "ELF has no loadable segments"},
        {"cdrom0:\\SPAD.ELF", "ELF scratchpad segment out of range"},
        {"cdrom0:\\RDRAM.ELF", "ELF RDRAM segment out of range"},
        {"cdrom0:\\WRAP.ELF", "ELF RDRAM segment out of range"},
        {"cdrom0:\\TLB.ELF", "ELF segment address not mapped"},
    };
    for (const Case& c : cases) {
        const std::string err = loadElf(c.path);
        EXPECT_EQ(v0s(), -1) << c.path;
        // The log keeps the guest path exactly as passed, with backslashes and version suffix,
        // while the host path checked after the loop is the resolved one.
        EXPECT_NE(err.find(std::string("path=\"") + c.path + "\""), std::string::npos) << err;
        EXPECT_NE(err.find(std::string("reason=") + c.reason), std::string::npos) << err;
    }
    const std::string err = loadElf("cdrom0:\\X.ELF;1");
    EXPECT_NE(err.find("host=\"" + (tree.disc() / "X.ELF").string() + "\""), std::string::npos) << err;
    EXPECT_EQ(loadElf("cdrom0:\\..\\X.ELF"), ""); // no host path: silent
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifElfTest, SegmentsLoadWithTheirTailZeroedAndTheRecordFilled) {
    // The 0xEE fill makes the zero checks below meaningful: a zero there can only have been
    // written by the loader.
    std::memset(at(0x200000), 0xEE, 0x40);
    std::memset(at(0x1FFFF00), 0xEE, 0x100);
    ElfBuilder b;
    b.entry = 0x200010;
    // 16 bytes come from the file and 0x40 are occupied, so 0x20000F holds the last file byte and
    // 0x200010 to 0x20003F must be cleared.
    b.add(segmentAt(0x200000, std::string(16, 'p')).withMemsz(0x40));
    b.add(segmentAt(0x70003F00, "spad").withMemsz(0x100)); // ends exactly at the window's end
    // 0x01FFFF00 + 0x100 = 0x02000000, exactly the end of RDRAM, which is still allowed. One byte
    // more is the RDRAM.ELF case above.
    b.add(segmentAt(0x01FFFF00, "end").withMemsz(0x100));
    writeElf("GOOD.ELF", b.build());
    ctx.setGpr32(nxr::kRegGp, 0x300000);
    // A non-zero value here shows that the loader writes the record's fourth word as well.
    putWord(kRecord + 12, 0x99);
    loadElf("cdrom0:\\GOOD.ELF;1");
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(*at(0x20000F), 'p');
    EXPECT_EQ(*at(0x200010), 0);
    EXPECT_EQ(*at(0x20003F), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(scratchpad + 0x3F00), 4), "spad");
    EXPECT_EQ(*at(0x1FFFFFF), 0);
    // The record's four words are the entry point, gp, the stack pointer and zero.
    EXPECT_EQ(word(kRecord), 0x200010u);
    EXPECT_EQ(word(kRecord + 4), 0x300000u); // no register-information block: the caller's gp
    EXPECT_EQ(word(kRecord + 8), kStackTop);
    EXPECT_EQ(word(kRecord + 12), 0u);

    ElfBuilder withGp;
    // In the 24-byte register-information block the gp value is the last word, at offset 20, after
    // five words of register masks.
    std::string reginfo(24, '\0');
    const uint32_t gp = 0x123456;
    std::memcpy(reginfo.data() + 20, &gp, 4);
    withGp.add(segmentAt(0x200000, "x"));
    // 0x70000000 is the MIPS register-information segment type. It is not a loadable segment, so
    // its address 0 is no load target.
    withGp.add(segmentAt(0, reginfo).withType(0x70000000));
    writeElf("GP.ELF", withGp.build());
    putString(kPath, "cdrom0:\\GP.ELF");
    putString(kPath + 0x100, "section.text");
    testing::internal::CaptureStderr();
    // The section name does not narrow the load: the stub logs that and loads the whole file, so
    // the record is filled as for sceSifLoadElf.
    call(SifLoadElfPart, {kPath, kPath + 0x100, kRecord});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("loading the whole file"), std::string::npos);
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(kRecord + 4), gp);
    call(SifLoadElfPart, {kPath, 0, 0x01FFFFF8}); // a record that would cross the end of RDRAM
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifElfTest, ModuleImagesNeedAnImageAndReadableArguments) {
    call(sceSifLoadModuleBuffer, {0, 0, 0});
    EXPECT_EQ(v0s(), -1);
    // 0x10001 is one byte over the 64 KB allowed for arguments. The next calls give four argument
    // bytes at address 0, then at 0x01FFFFFE, where they would end two bytes past RDRAM.
    call(sceSifLoadModuleBuffer, {0x100000, 0x10001, 0x20000});
    EXPECT_EQ(v0s(), -1);
    call(sceSifLoadModuleBuffer, {0x100000, 4, 0});
    EXPECT_EQ(v0s(), -1);
    call(sceSifLoadModuleBuffer, {0x100000, 4, 0x01FFFFFE});
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifElfTest, StatusRecordsComeFromTheFiles) {
    constexpr uint32_t kStat = 0x12000;
    // The record is 128 bytes long. With this fill, the zero at byte 127 shows that it was written
    // to its very end.
    std::memset(at(kStat), 0xEE, 128);
    putString(kPath, "cdrom0:\\Data\\READme.txt");
    call(stat, {kPath, kStat});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(kStat + 8), 5u); // its size
    EXPECT_EQ(*at(kStat + 127), 0);
    putString(kPath, "cdrom0:\\Data\\NONE.txt");
    call(stat, {kPath, kStat});
    EXPECT_EQ(v0s(), -1);

    putString(kPath, "cdrom0:\\Data\\Sub01\\File001.BIN");
    call(open, {kPath, 1});
    const uint32_t fd = v0u();
    // Descriptors start at 3, which leaves 0 to 2 to the standard streams.
    ASSERT_GE(static_cast<int32_t>(fd), 3);
    call(fstat, {fd, kStat});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(kStat + 8), 5000u);
    // A descriptor from open works with sceRead and sceClose too, so both families of names share
    // one descriptor table.
    call(sceRead, {fd, 0x13000, 4});
    EXPECT_EQ(v0s(), 4);
    call(sceClose, {fd});
    EXPECT_EQ(v0s(), 0);
    call(fstat, {fd, kStat});
    EXPECT_EQ(v0s(), -1);
    call(fstat, {fd, 0x01FFFFF0}); // the record would cross the end of RDRAM
    EXPECT_EQ(v0s(), -1);
}

TEST_F(SifElfTest, IoctlWritesItsWordOnlyForRequestOne) {
    putWord(0x14000, 0x77);
    // Request 2 succeeds without touching the word, so 0x77 survives. Request 1 clears it, accepts
    // a null pointer as nothing to write, and fails only for 0x50000000, which is no guest memory.
    call(sceIoctl, {3, 2, 0x14000});
    EXPECT_EQ(v0s(), 0);
    EXPECT_EQ(word(0x14000), 0x77u);
    call(sceIoctl, {3, 1, 0x14000});
    EXPECT_EQ(word(0x14000), 0u);
    call(sceIoctl, {3, 1, 0});
    EXPECT_EQ(v0s(), 0);
    call(sceIoctl, {3, 1, 0x50000000});
    EXPECT_EQ(v0s(), -1);
    call(sceFsInit, {});
    EXPECT_EQ(v0s(), 0);
}

} // namespace
} // namespace ps2_stubs
