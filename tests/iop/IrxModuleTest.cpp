// Test modules built from source in the IRX form (guest/tests/irx), loaded from their files,
// started with arguments, and unloaded.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tests/iop/ModuleTestHost.h"

namespace nxr::test {
namespace {

std::string modulePath(const char* name) {
    return std::string(IRX_MODULE_DIR) + "/irx_" + name + ".irx";
}

struct ModuleRig {
    ModuleTestHost host;
    iop::detail::IopEmulator emu{host};
};

TEST(IrxModules, HelloStartsWithItsArgumentsPrintsAndUnloads) {
    ModuleRig rig;
    const std::string path = modulePath("hello");
    const char arguments[] = "one\0two"; // two arguments, the last without its NUL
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

    int32_t result = -5;
    EXPECT_TRUE(rig.emu.unloadModule(1, &result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(rig.emu.memory().findSysMemoryBlock(argv).has_value());
    result = -5;
    EXPECT_FALSE(rig.emu.unloadModule(1, &result));
    EXPECT_EQ(result, -5);
    EXPECT_EQ(rig.emu.loadedModuleCount(), 1);

    rig.emu.reset();
    EXPECT_EQ(rig.emu.loadedModuleCount(), 0);
    EXPECT_EQ(rig.emu.loadModule(path, nullptr, 0).moduleId, 1);
}

TEST(IrxModules, ModuleImagesLoadFromEeMemory) {
    ModuleRig rig;
    std::ifstream in(modulePath("hello"), std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(image.size(), 52u);
    ASSERT_LT(image.size(), rig.host.ee.size() - 0x1000);
    std::memcpy(rig.host.ee.data() + 0x1000, image.data(), image.size());
    const iop::IopModuleLoadResult r = rig.emu.loadModuleBuffer(0x1000, nullptr, 0);
    ASSERT_EQ(r.moduleId, 1);
    EXPECT_EQ(rig.emu.modules().at(1).path, "buffer@0x1000");
    EXPECT_TRUE(rig.host.has("[IOP printf] hello from the IOP: argc=1\n"));
}

TEST(IrxModules, FailedLoadsAreReportedAndConsumeNoId) {
    ModuleRig rig;
    const iop::IopModuleLoadResult missing = rig.emu.loadModule("/nonexistent/x.irx", nullptr, 0);
    EXPECT_TRUE(missing.handled);
    EXPECT_EQ(missing.moduleId, -1);
    EXPECT_EQ(missing.startResult, -1);
    EXPECT_TRUE(rig.host.has("[IOP] failed to open IRX '/nonexistent/x.irx'"));

    const std::string notElf = ::testing::TempDir() + "/irx_not_elf.irx";
    std::ofstream(notElf) << std::string(64, 'x');
    EXPECT_EQ(rig.emu.loadModule(notElf, nullptr, 0).moduleId, -1);
    EXPECT_TRUE(rig.host.has("[IOP] rejected invalid/non-MIPS IRX ELF"));
    EXPECT_EQ(rig.emu.loadModuleBuffer(0x80000000, nullptr, 0).moduleId, -1);
    EXPECT_EQ(rig.emu.loadModule(modulePath("hello"), nullptr, 0).moduleId, 1);
}

} // namespace
} // namespace nxr::test
