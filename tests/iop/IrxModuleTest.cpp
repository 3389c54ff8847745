// Test modules built from source in the IRX form (guest/tests/irx), loaded from their files,
// started with arguments, and unloaded.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopIoman.h"
#include "nxrRuntime/iop/IopLinker.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tests/iop/ModuleTestHost.h"
#include "tests/iop/TestElfImage.h"

namespace nxr::test {
namespace {

std::string modulePath(const char* name) {
    return std::string(IRX_MODULE_DIR) + "/irx_" + name + ".irx";
}

// The emulator is constructed from the host, so host stays declared first; it is then also
// destroyed last.
struct ModuleRig {
    ModuleTestHost host;
    iop::detail::IopEmulator emu{host};
};

TEST(IrxModules, HelloStartsWithItsArgumentsPrintsAndUnloads) {
    ModuleRig rig;
    const std::string path = modulePath("hello");
    const char arguments[] = "one\0two"; // two arguments, the last without its NUL
    // The length 7 covers "one", its NUL and "two" but not the literal's final NUL. With the path
    // as argv[0] the guest sees argc=3.
    const iop::IopModuleLoadResult r = rig.emu.loadModule(path, arguments, 7);
    ASSERT_TRUE(r.handled);
    ASSERT_EQ(r.moduleId, 1);
    EXPECT_EQ(r.startResult, 0);
    EXPECT_TRUE(rig.host.has("[IOP printf] hello from the IOP: argc=3\n"));
    EXPECT_TRUE(rig.host.has("[IOP printf] argv[1]=one\n"));
    EXPECT_TRUE(rig.host.has("[IOP printf] argv[2]=two\n"));
    EXPECT_TRUE(rig.host.has("[IOP puts] hello done"));
    EXPECT_TRUE(rig.host.has("[IOP] loaded IRX id=1 entry=0x10000 base=0x10000 start=0"));
    EXPECT_EQ(rig.host.closes, 1);

    const iop::detail::IopModuleRecord& record = rig.emu.modules().at(1);
    EXPECT_EQ(record.name, "irx_hello.irx");
    EXPECT_EQ(record.path, path);
    EXPECT_EQ(record.loadBase, 0x10000u);
    EXPECT_TRUE(record.resident);
    // The argument vector stays for the module's life.
    ASSERT_NE(record.argumentBlock, 0u);
    // The block starts with the pointer array: word 0 points to the path, the word at +8 to the
    // third argument, and the one at +12 is the null that ends the list. The address is copied so
    // that it can still be looked up after the unload.
    const uint32_t argv = record.argumentBlock;
    EXPECT_EQ(rig.emu.memory().readString(rig.emu.memory().read32(argv), 256), path);
    EXPECT_EQ(rig.emu.memory().readString(rig.emu.memory().read32(argv + 8), 16), "two");
    EXPECT_EQ(rig.emu.memory().read32(argv + 12), 0u);

    // The same file again: the next id, after the first in the arena.
    const iop::IopModuleLoadResult again = rig.emu.loadModule(path, nullptr, 0);
    EXPECT_EQ(again.moduleId, 2);
    EXPECT_EQ(rig.emu.modules().at(2).loadBase, record.loadBase + record.imageSize);
    EXPECT_TRUE(rig.host.has("[IOP printf] hello from the IOP: argc=1\n"));
    EXPECT_EQ(rig.emu.loadedModuleCount(), 2);

    // The value -5 is a marker. A successful unload overwrites it with 0, while the second unload
    // of the same id fails and must leave it alone.
    int32_t result = -5;
    EXPECT_TRUE(rig.emu.unloadModule(1, &result));
    EXPECT_EQ(result, 0);
    // Unloading also frees the argument block, so the address no longer belongs to a sysmem block.
    EXPECT_FALSE(rig.emu.memory().findSysMemoryBlock(argv).has_value());
    result = -5;
    EXPECT_FALSE(rig.emu.unloadModule(1, &result));
    EXPECT_EQ(result, -5);
    EXPECT_EQ(rig.emu.loadedModuleCount(), 1);

    rig.emu.reset();
    EXPECT_EQ(rig.emu.loadedModuleCount(), 0);
    // A reset starts the module ids again at 1.
    EXPECT_EQ(rig.emu.loadModule(path, nullptr, 0).moduleId, 1);
}

TEST(IrxModules, ModuleImagesLoadFromEeMemory) {
    ModuleRig rig;
    std::ifstream in(modulePath("hello"), std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 52u);
    // Ensures that the copy to 0x1000 stays inside the host's EE memory.
    ASSERT_LT(image.size(), rig.host.ee.size() - 0x1000);
    std::memcpy(rig.host.ee.data() + 0x1000, image.data(), image.size());
    const iop::IopModuleLoadResult r = rig.emu.loadModuleBuffer(0x1000, nullptr, 0);
    ASSERT_EQ(r.moduleId, 1);
    // A module from memory has no file path, so its record gets a name made from the address.
    EXPECT_EQ(rig.emu.modules().at(1).path, "buffer@0x1000");
    EXPECT_TRUE(rig.host.has("[IOP printf] hello from the IOP: argc=1\n"));
}

TEST(IrxModules, FailedLoadsAreReportedAndConsumeNoId) {
    ModuleRig rig;
    const iop::IopModuleLoadResult missing = rig.emu.loadModule("/nonexistent/x.irx", nullptr, 0);
    // The load counts as handled even though it failed; the failure shows in the id and the start
    // result, both -1.
    EXPECT_TRUE(missing.handled);
    EXPECT_EQ(missing.moduleId, -1);
    EXPECT_EQ(missing.startResult, -1);
    EXPECT_TRUE(rig.host.has("[IOP] failed to open IRX '/nonexistent/x.irx'"));

    const std::string notElf = ::testing::TempDir() + "/irx_not_elf.irx";
    // With 64 bytes the file is longer than the 52-byte ELF header, so it is refused for its
    // contents and not for its length.
    std::ofstream(notElf) << std::string(64, 'x');
    EXPECT_EQ(rig.emu.loadModule(notElf, nullptr, 0).moduleId, -1);
    EXPECT_TRUE(rig.host.has("[IOP] rejected invalid/non-MIPS IRX ELF"));
    EXPECT_EQ(rig.emu.loadModuleBuffer(0x80000000, nullptr, 0).moduleId, -1);
    // Three failed loads came before, and the first good one still gets id 1.
    EXPECT_EQ(rig.emu.loadModule(modulePath("hello"), nullptr, 0).moduleId, 1);
}

} // namespace
} // namespace nxr::test

namespace nxr::test {
namespace {

// Loads a test module that must start with result 0.
int32_t loadStarted(ModuleRig& rig, const char* name) {
    // These checks are not fatal, because the function returns a value: after a failed load the
    // caller goes on with the id -1.
    const iop::IopModuleLoadResult r = rig.emu.loadModule(modulePath(name), nullptr, 0);
    EXPECT_GT(r.moduleId, 0) << name;
    EXPECT_EQ(r.startResult, 0) << name;
    return r.moduleId;
}

TEST(IrxModules, ALibraryModuleServesItsExportsToAClientUntilUnloaded) {
    ModuleRig rig;
    const int32_t library = loadStarted(rig, "library");
    EXPECT_TRUE(rig.host.has("[IOP printf] mathlib registered\n"));
    // The lookup needs the library's name and a version. It is repeated after the unload, where it
    // has to find nothing.
    ASSERT_NE(rig.emu.linker().findLibrary("mathlib", 0x0101), nullptr);
    loadStarted(rig, "client");
    EXPECT_TRUE(rig.host.has("[IOP printf] client: add(2, 3)=5 triple(7)=21\n"));

    ASSERT_TRUE(rig.emu.unloadModule(library, nullptr));
    EXPECT_EQ(rig.emu.linker().findLibrary("mathlib", 0x0101), nullptr);
    // A client loaded now finds no export: its calls are reported and answer 0.
    loadStarted(rig, "client");
    // The host keeps earlier output, so this check works only because the results differ from the
    // first client's 5 and 21.
    EXPECT_TRUE(rig.host.has("[IOP printf] client: add(2, 3)=0 triple(7)=0\n"));
    EXPECT_TRUE(rig.host.has("[IOP] unhandled import mathlib:4"));
}

TEST(IrxModules, AThreadsModulesWorkerRunsAfterTheStartAndGoesWithTheModule) {
    ModuleRig rig;
    const int32_t id = loadStarted(rig, "threads");
    // The start created the worker but gave it no time to run, so the thread exists while none of
    // its output does.
    EXPECT_EQ(rig.emu.threadCount(), 1);
    EXPECT_FALSE(rig.host.has("worker round"));
    // Time advances in small slices until the last line appears; the 100 rounds keep the test from
    // hanging if the worker never finishes.
    for (int i = 0; i < 100 && !rig.host.has("worker done"); ++i) {
        rig.emu.advance(100'000);
    }
    EXPECT_TRUE(rig.host.has("[IOP printf] worker round 101\n"));
    EXPECT_TRUE(rig.host.has("[IOP printf] worker round 103\n"));
    EXPECT_TRUE(rig.host.has("[IOP printf] worker done\n"));
    ASSERT_TRUE(rig.emu.unloadModule(id, nullptr));
    EXPECT_EQ(rig.emu.threadCount(), 0);
}

TEST(IrxModules, AnRpcServerRoundTripsBytesThroughTheEeMemory) {
    ModuleRig rig;
    constexpr uint32_t kSid = 0x4E585201;
    const int32_t id = loadStarted(rig, "rpc_server");
    EXPECT_FALSE(rig.emu.hasRpcServer(kSid)); // its thread has not run yet
    rig.emu.advance(50'000);
    ASSERT_TRUE(rig.host.has("[IOP printf] rpc server ready\n"));
    ASSERT_TRUE(rig.emu.hasRpcServer(kSid));
    EXPECT_EQ(rig.emu.rpcServerCount(), 1);

    const uint8_t send[5] = {1, 2, 3, 4, 5};
    std::memcpy(rig.host.ee.data() + 0x1000, send, sizeof send);
    // The fill makes writes visible: whatever the reply does not reach still reads 0xEE.
    std::memset(rig.host.ee.data() + 0x2000, 0xEE, 32);
    iop::IopRpcRequest request;
    request.sid = kSid;
    request.rpcNumber = 7;
    request.sendAddress = 0x1000;
    request.sendSize = sizeof send;
    request.receiveAddress = 0x2000;
    // The reply may cover 0x2000 to 0x200F: two header words, then the payload from 0x2008. The
    // byte at 0x2010 is the first one outside.
    request.receiveSize = 16;
    const iop::IopRpcReply reply = rig.emu.callRpc(request);
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.replyAddress, 0x2000u);
    EXPECT_TRUE(reply.signalSemaphore);
    EXPECT_TRUE(reply.signalOnNoWait);
    EXPECT_EQ(reply.iopServerRan, 1u);
    uint32_t header[2];
    std::memcpy(header, rig.host.ee.data() + 0x2000, 8);
    // The server answers with the call number 7 and the byte count 5, followed by the bytes in
    // reverse order, which shows that data went both ways.
    EXPECT_EQ(header[0], 7u);
    EXPECT_EQ(header[1], 5u);
    const uint8_t reversed[5] = {5, 4, 3, 2, 1};
    EXPECT_EQ(std::memcmp(rig.host.ee.data() + 0x2008, reversed, 5), 0);
    EXPECT_EQ(rig.host.ee[0x2010], 0xEE); // past the receive size: untouched

    // Another SID is not served here.
    request.sid = kSid + 1;
    EXPECT_FALSE(rig.emu.callRpc(request).handled);

    ASSERT_TRUE(rig.emu.unloadModule(id, nullptr));
    EXPECT_FALSE(rig.emu.hasRpcServer(kSid));
    EXPECT_EQ(rig.emu.threadCount(), 0);
}

TEST(IrxModules, ATimersModulesHandlerRunsOnItsCompareUntilItStops) {
    ModuleRig rig;
    loadStarted(rig, "timers");
    // The wait is bounded at 20 slices of 0x10000, and ends as soon as the handler's message
    // appears.
    for (int i = 0; i < 20 && !rig.host.has("timer fired"); ++i) {
        rig.emu.advance(0x10000);
    }
    EXPECT_TRUE(rig.host.has("[IOP printf] timer fired 3 times\n"));
}

TEST(IrxModules, AnInterruptModulesHandlerRunsUntilTheModuleIsUnloaded) {
    ModuleRig rig;
    const int32_t id = loadStarted(rig, "interrupt");
    rig.emu.raiseInterruptNow(9);
    // The handler's output is checked only after the emulator has been given time following the
    // raise.
    rig.emu.advance(100);
    EXPECT_EQ(rig.host.count("[IOP printf] interrupt 9 argument=c0de\n"), 1);
    ASSERT_TRUE(rig.emu.unloadModule(id, nullptr));
    rig.emu.raiseInterruptNow(9);
    rig.emu.advance(100);
    // The count covers the whole test, so a total still at 1 means that the second interrupt did
    // not reach the unloaded module's handler.
    EXPECT_EQ(rig.host.count("[IOP printf] interrupt 9 argument=c0de\n"), 1);
}

TEST(IrxModules, ADeviceModuleRegistersItsDriverWithTheIoManager) {
    ModuleRig rig;
    const int32_t id = loadStarted(rig, "device");
    EXPECT_TRUE(rig.host.has("[IOP printf] tdev init\n"));
    EXPECT_TRUE(rig.host.has("[IOP printf] tdev AddDrv 0 -1\n"));
    ASSERT_EQ(rig.emu.ioman().drivers().size(), 1u);
    EXPECT_EQ(rig.emu.ioman().drivers()[0].name, "tdev");
    ASSERT_TRUE(rig.emu.unloadModule(id, nullptr));
    // The unload has to take the driver off the list, as its code and tables belong to the module.
    EXPECT_TRUE(rig.emu.ioman().drivers().empty());
    EXPECT_FALSE(rig.host.has("tdev deinit")); // unloading runs no guest code
}

} // namespace
} // namespace nxr::test

namespace nxr::test {
namespace {

// A one-segment image whose entry answers `startResult` (or spins when `spin`), with extra
// relocations when given.
std::vector<uint8_t> startImage(int16_t startResult, bool spin = false, uint32_t relocationType = 0) {
    TestElfImage elf;
    TestElfImage::Program code;
    // The normal code is jr ra with addiu v0, zero, startResult in the delay slot, so v0 is set
    // before the return takes effect. The cast to 16 bits keeps a negative result out of the
    // opcode: -1 gives 0x2402FFFF.
    code.data = spin ? words({0x1000FFFF, 0x00000000}) // b . ; nop
                     : words({0x03E00008, 0x24020000u | uint16_t(startResult)});
    elf.programs.push_back(code);
    if (relocationType != 0) {
        // The relocation needs a section to refer to, so the code is described a second time as
        // section 1, which rel.info names. With a relocationType of 0 both sections are left out.
        TestElfImage::Section text;
        text.flags = 6;
        text.data = code.data;
        elf.sections.push_back(text);
        TestElfImage::Section rel;
        rel.type = 9;
        rel.info = 1;
        addRelocation(rel.data, 0, 0, relocationType);
        elf.sections.push_back(rel);
    }
    return elf.build();
}

iop::IopModuleLoadResult loadFromEe(ModuleRig& rig, const std::vector<uint8_t>& image) {
    // Clears what a previous image left, so that a shorter one is not followed by old bytes. The
    // cleared area ends at 0x10000, which leaves 0xF000 bytes for an image at 0x1000.
    std::fill(rig.host.ee.begin(), rig.host.ee.begin() + 0x10000, 0);
    std::copy(image.begin(), image.end(), rig.host.ee.begin() + 0x1000);
    return rig.emu.loadModuleBuffer(0x1000, nullptr, 0);
}

TEST(IrxModules, RefusedImagesAreReportedWithTheirMessages) {
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        const char* line; // null: no line
    };
    std::vector<uint8_t> notMips = startImage(0);
    // Offset 18 of the ELF header is the machine field. The patches below change the first program
    // header: +20 is its memory size, set larger than the arena can hold, and +4 its file offset,
    // set behind the end of the file.
    put16(notMips, 18, 10);
    std::vector<uint8_t> huge = startImage(0);
    put32(huge, TestElfImage::kProgramTable + 20, 0x120000);
    std::vector<uint8_t> pastFile = startImage(0);
    put32(pastFile, TestElfImage::kProgramTable + 4, 0x4000);
    const Case cases[] = {
        {"not MIPS", notMips, "[IOP] rejected invalid/non-MIPS IRX ELF"},
        {"arena exhausted", huge, "[IOP] module arena exhausted"},
        {"segment past the file", pastFile, nullptr},
    };
    for (const Case& c : cases) {
        ModuleRig rig;
        const std::string path = ::testing::TempDir() + "/irx_refused.irx";
        // Each case writes to the same path, so the old contents are truncated before the new
        // image goes in.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(c.image.data()), std::streamsize(c.image.size()));
        const iop::IopModuleLoadResult r = rig.emu.loadModule(path, nullptr, 0);
        EXPECT_TRUE(r.handled) << c.what;
        EXPECT_EQ(r.moduleId, -1) << c.what;
        EXPECT_EQ(r.startResult, -1) << c.what;
        if (c.line != nullptr) {
            EXPECT_EQ(rig.host.count(c.line), 1) << c.what;
        } else {
            // This refusal is silent: the result alone tells of it, so not a single host line may
            // appear.
            EXPECT_TRUE(rig.host.lines.empty())
                << c.what << ": " << (rig.host.lines.empty() ? "" : rig.host.lines[0]);
        }
        EXPECT_EQ(rig.emu.loadedModuleCount(), 0) << c.what;
    }
}

TEST(IrxModules, AnUnsupportedRelocationIsReportedAndTheModuleStillStarts) {
    ModuleRig rig;
    // The relocation of type 7 aims at the first instruction. It is left unpatched, so the entry
    // still returns 0 and the module counts as started.
    const iop::IopModuleLoadResult r = loadFromEe(rig, startImage(0, false, 7));
    EXPECT_EQ(r.moduleId, 1);
    EXPECT_EQ(r.startResult, 0);
    EXPECT_EQ(rig.host.count("[IOP] one or more IRX relocations were unsupported"), 1);
}

TEST(IrxModules, AModuleThatAsksNotToStayKeepsItsRecordButNothingRegistered) {
    ModuleRig rig;
    const iop::IopModuleLoadResult r = loadFromEe(rig, startImage(1));
    ASSERT_EQ(r.moduleId, 1);
    EXPECT_EQ(r.startResult, 1);
    EXPECT_EQ(rig.emu.loadedModuleCount(), 1);
    EXPECT_FALSE(rig.emu.modules().at(1).resident);
    // A start result of 1 leaves the module not resident. Its argument block is freed, but the
    // record still counts as loaded and keeps id 1.
    EXPECT_EQ(rig.emu.modules().at(1).argumentBlock, 0u);
    EXPECT_TRUE(rig.emu.memory().sysMemoryBlocks().empty());
    EXPECT_TRUE(rig.emu.modules().at(1).path == "buffer@0x1000");
    // A result of 2 does not mean the same: that module stays resident, and it gets the next id,
    // 2.
    EXPECT_TRUE(loadFromEe(rig, startImage(2)).moduleId == 2 && rig.emu.modules().at(2).resident);
}

TEST(IrxModules, AStartThatNeverReturnsIsAFailedLoad) {
    ModuleRig rig;
    // The entry branches to itself, so the load can end only because the emulator gives up on the
    // start. It then has to undo its work: no record and no sysmem block may remain.
    const iop::IopModuleLoadResult r = loadFromEe(rig, startImage(0, true));
    EXPECT_EQ(r.moduleId, -1);
    EXPECT_EQ(r.startResult, -1);
    EXPECT_TRUE(rig.host.has("[IOP] IRX start did not return"));
    EXPECT_EQ(rig.emu.loadedModuleCount(), 0);
    EXPECT_TRUE(rig.emu.memory().sysMemoryBlocks().empty());
    // No id was consumed.
    EXPECT_EQ(loadFromEe(rig, startImage(0)).moduleId, 1);
}

} // namespace
} // namespace nxr::test
