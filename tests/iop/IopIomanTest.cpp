// The I/O manager's device table: registration with the driver's guest initialisation, deletion by
// name with its de-initialisation, and the limits of the table.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopIoman.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tests/iop/IopEmulatorRig.h"
#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {
namespace {

using namespace r3000;

struct IomanRig {
    RecordingIopHost host;
    iop::detail::IopEmulator emu{host};
    iop::IopMemory& memory = emu.memory();
    iop::detail::IopIoman& ioman = emu.ioman();
    static constexpr uint32_t kCalls = 0x8000; // counts the initialisations run

    // An operation that counts its calls in a word and answers `result`.
    uint32_t operation(uint32_t at, uint32_t counter, int32_t result) {
        IopAsm a{memory, at};
        a.increment(counter).li(v0, uint32_t(result)).ret();
        return at;
    }
    // A descriptor with its name and operations table.
    uint32_t device(uint32_t at, const std::string& name, uint32_t init, uint32_t deinit) {
        memory.writeBlock(at + 0x40, name.c_str(), name.size() + 1);
        memory.write32(at, at + 0x40);
        memory.write32(at + 16, at + 0x20);
        memory.write32(at + 0x20, init);
        memory.write32(at + 0x24, deinit);
        return at;
    }
    int32_t add(uint32_t descriptor) {
        iop::IopCpuState cpu;
        cpu.gpr[iop::kIopA0] = descriptor;
        EXPECT_TRUE(ioman.dispatchImport(20, cpu, emu.executor()));
        return int32_t(cpu.gpr[iop::kIopV0]);
    }
    int32_t remove(const std::string& name) {
        memory.writeBlock(0x7F00, name.c_str(), name.size() + 1);
        iop::IopCpuState cpu;
        cpu.gpr[iop::kIopA0] = 0x7F00;
        EXPECT_TRUE(ioman.dispatchImport(21, cpu, emu.executor()));
        return int32_t(cpu.gpr[iop::kIopV0]);
    }
};

TEST(IopIoman, RegistersUpToSixteenDriversAndRunsTheirInitialisation) {
    IomanRig rig;
    const uint32_t init = rig.operation(0x10000, IomanRig::kCalls, 0);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(rig.add(rig.device(0x20000 + 0x100 * i, "dev" + std::to_string(i), init, 0)), 0);
    }
    EXPECT_EQ(rig.memory.read32(IomanRig::kCalls), 16u);
    EXPECT_EQ(rig.add(rig.device(0x21000, "dev16", init, 0)), -1);
    EXPECT_EQ(rig.memory.read32(IomanRig::kCalls), 16u); // the 17th init never ran
    rig.emu.reset();
    EXPECT_TRUE(rig.ioman.drivers().empty());
}

TEST(IopIoman, ADriverWhoseInitialisationFailsIsNotKept) {
    IomanRig rig;
    EXPECT_EQ(rig.add(rig.device(0x20000, "bad", rig.operation(0x10000, IomanRig::kCalls, -5), 0)), -1);
    EXPECT_TRUE(rig.ioman.drivers().empty());
    EXPECT_EQ(rig.add(rig.device(0x20100, "fine", rig.operation(0x10100, IomanRig::kCalls, 3), 0)), 0);
    EXPECT_EQ(rig.add(rig.device(0x20200, "noinit", 0, 0)), 0);
    EXPECT_EQ(rig.ioman.drivers().size(), 2u);

    // Null descriptor, null name or operations, empty name.
    EXPECT_EQ(rig.add(0), -1);
    rig.device(0x20300, "x", 0, 0);
    rig.memory.write32(0x20300 + 16, 0);
    EXPECT_EQ(rig.add(0x20300), -1);
    EXPECT_EQ(rig.add(rig.device(0x20400, "", 0, 0)), -1);
}

TEST(IopIoman, DeletionFindsTheFirstDriverOfThatExactName) {
    IomanRig rig;
    const uint32_t deinit = rig.operation(0x10000, IomanRig::kCalls, 0);
    rig.add(rig.device(0x20000, "cdrom", 0, deinit));
    rig.add(rig.device(0x20100, "cdrom", 0, deinit));
    EXPECT_EQ(rig.remove("CDROM"), -1);
    EXPECT_EQ(rig.remove("cdrom"), 0);
    EXPECT_EQ(rig.memory.read32(IomanRig::kCalls), 1u);
    ASSERT_EQ(rig.ioman.drivers().size(), 1u);
    EXPECT_EQ(rig.ioman.drivers()[0].device, 0x20100u);

    // A name of 70 bytes is kept as its first 64.
    rig.add(rig.device(0x20200, std::string(70, 'n'), 0, 0));
    EXPECT_EQ(rig.ioman.drivers().back().name, std::string(64, 'n'));
    EXPECT_EQ(rig.remove(std::string(64, 'n')), 0);
}

} // namespace
} // namespace nxr::test
