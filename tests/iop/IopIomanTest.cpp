// The I/O manager's device table: registration with the driver's guest initialisation, deletion by
// name with its de-initialisation, and the limits of the table; the file calls through a driver's
// guest operations and through the built-in read-only host device.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopIoman.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tests/iop/IopEmulatorRig.h"
#include "tests/iop/ModuleTestHost.h"

namespace nxr::test {
namespace {

using namespace r3000;

using iop::detail::IopDriverOperation;

struct IomanRig {
    ModuleTestHost host;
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

// A driver whose every operation stores its four arguments at kArgs + 16 * operation and answers
// the word at kResults + 4 * operation.
struct FileRig : IomanRig {
    static constexpr uint32_t kArgs = 0x8100;
    static constexpr uint32_t kResults = 0x8400;
    static constexpr uint32_t kUnset = 0xDEADBEEF;
    static constexpr uint32_t kText = 0x7000;
    uint32_t nextText = kText;

    // The operations of `present` (by table slot) get code; the others stay 0.
    uint32_t driver(uint32_t at, const std::string& name, uint32_t present = 0x1FFFC) {
        device(at, name, 0, 0);
        // The full table reaches past where device() puts the name.
        memory.writeBlock(at + 0x80, name.c_str(), name.size() + 1);
        memory.write32(at, at + 0x80);
        const uint32_t code = at + 0x1000;
        for (uint32_t op = 2; op < 17; ++op) {
            if ((present >> op & 1) == 0) {
                continue;
            }
            IopAsm a{memory, code + op * 0x40};
            a.li(t1, kArgs + op * 16);
            a.emit(SW(a0, 0, t1)).emit(SW(a1, 4, t1)).emit(SW(a2, 8, t1)).emit(SW(a3, 12, t1));
            a.li(t1, kResults + op * 4).emit(LW(v0, 0, t1)).emit(NOP).ret();
            memory.write32(at + 0x20 + op * 4, code + op * 0x40);
        }
        return at;
    }
    void answer(IopDriverOperation op, int32_t value) {
        memory.write32(kResults + uint32_t(op) * 4, uint32_t(value));
    }
    std::array<uint32_t, 4> args(IopDriverOperation op) {
        const uint32_t at = kArgs + uint32_t(op) * 16;
        return {memory.read32(at), memory.read32(at + 4), memory.read32(at + 8), memory.read32(at + 12)};
    }
    void forget() {
        for (uint32_t i = 0; i < 17 * 4; ++i) {
            memory.write32(kArgs + i * 4, kUnset);
        }
    }
    uint32_t text(const std::string& value) {
        const uint32_t at = nextText;
        memory.writeBlock(at, value.c_str(), value.size() + 1);
        nextText += uint32_t(value.size() + 16) & ~15u;
        return at;
    }
    int32_t call(uint16_t index, uint32_t a0v, uint32_t a1v = 0, uint32_t a2v = 0) {
        iop::IopCpuState cpu;
        cpu.gpr[iop::kIopA0] = a0v;
        cpu.gpr[iop::kIopA1] = a1v;
        cpu.gpr[iop::kIopA2] = a2v;
        EXPECT_TRUE(ioman.dispatchImport(index, cpu, emu.executor()));
        return int32_t(cpu.gpr[iop::kIopV0]);
    }
};

TEST(IopIoman, FileCallsReachTheOperationsOfTheDriverThePathNames) {
    FileRig rig;
    const uint32_t descriptor = rig.driver(0x20000, "ram");
    ASSERT_EQ(rig.add(descriptor), 0);
    for (uint32_t op = 2; op < 17; ++op) {
        rig.answer(IopDriverOperation(op), int32_t(0x40 + op));
    }
    rig.answer(IopDriverOperation::Open, 0);
    rig.answer(IopDriverOperation::Dopen, 0);
    rig.forget();

    // The record the driver receives: flags, unit, descriptor; the name after the ':' is the
    // caller's own text.
    const uint32_t path = rig.text("ram3:dir/f");
    const int32_t fd = rig.call(4, path, 0x603, 0644);
    ASSERT_EQ(fd, 0);
    const uint32_t record = rig.args(IopDriverOperation::Open)[0];
    EXPECT_EQ(rig.args(IopDriverOperation::Open), (std::array<uint32_t, 4>{record, path + 5, 0x603, 0644}));
    EXPECT_EQ(rig.memory.read32(record), 0x603u);
    EXPECT_EQ(rig.memory.read32(record + 4), 3u);
    EXPECT_EQ(rig.memory.read32(record + 8), descriptor);

    struct Row {
        uint16_t index;
        uint32_t a1, a2;
        IopDriverOperation op;
    };
    const Row onFile[] = {
        {6, 0x9000, 12, IopDriverOperation::Read},
        {7, 0x9000, 12, IopDriverOperation::Write},
        {8, uint32_t(-4), 2, IopDriverOperation::Lseek},
        {9, 0x1234, 0x5678, IopDriverOperation::Ioctl},
    };
    for (const Row& row : onFile) {
        EXPECT_EQ(rig.call(row.index, uint32_t(fd), row.a1, row.a2), int32_t(0x40 + uint32_t(row.op)))
            << row.index;
        EXPECT_EQ(rig.args(row.op), (std::array<uint32_t, 4>{record, row.a1, row.a2, 0})) << row.index;
    }

    // Path calls get a record of their own, given back afterwards.
    const Row onPath[] = {
        {10, 0, 0, IopDriverOperation::Remove},      {11, 0777, 0, IopDriverOperation::Mkdir},
        {12, 0, 0, IopDriverOperation::Rmdir},       {16, 0x9100, 0, IopDriverOperation::Getstat},
        {17, 0x9100, 3, IopDriverOperation::Chstat}, {18, 0, 0, IopDriverOperation::Format},
    };
    for (const Row& row : onPath) {
        const uint32_t name = rig.text("ram1:d/e");
        EXPECT_EQ(rig.call(row.index, name, row.a1, row.a2), int32_t(0x40 + uint32_t(row.op))) << row.index;
        const std::array<uint32_t, 4> got = rig.args(row.op);
        EXPECT_NE(got[0], record) << row.index;
        EXPECT_EQ(got[1], name + 5) << row.index;
        EXPECT_EQ(got[2], row.a1) << row.index;
        EXPECT_EQ(got[3], row.a2) << row.index;
        EXPECT_EQ(rig.ioman.openFileCount(), 1u) << row.index;
    }

    // A folder descriptor serves only the folder calls, a file descriptor only the file calls.
    const int32_t folder = rig.call(13, rig.text("ram:d"));
    ASSERT_EQ(folder, 1);
    const uint32_t folderRecord = rig.args(IopDriverOperation::Dopen)[0];
    EXPECT_EQ(rig.memory.read32(folderRecord), uint32_t(iop::detail::kIopOpenDirectory));
    EXPECT_EQ(rig.call(6, uint32_t(folder), 0x9000, 4), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.call(15, uint32_t(fd), 0x9200), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.call(15, uint32_t(folder), 0x9200), 0x40 + 14);
    EXPECT_EQ(rig.args(IopDriverOperation::Dread), (std::array<uint32_t, 4>{folderRecord, 0x9200, 0, 0}));
    EXPECT_EQ(rig.call(5, uint32_t(folder)), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.call(14, uint32_t(folder)), 0x40 + 13);
    EXPECT_EQ(rig.call(14, uint32_t(folder)), iop::detail::kIopIoBadDescriptor);

    EXPECT_EQ(rig.call(5, uint32_t(fd)), 0x40 + 4);
    EXPECT_EQ(rig.args(IopDriverOperation::Close)[0], record);
    EXPECT_EQ(rig.memory.read32(record + 8), 0u);
    EXPECT_EQ(rig.call(5, uint32_t(fd)), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.ioman.openFileCount(), 0u);
}

TEST(IopIoman, FileCallsRefuseWhatTheyCannotServe) {
    FileRig rig;
    ASSERT_EQ(rig.add(rig.driver(0x20000, "ram")), 0);
    // Open and close only: the other operations are missing.
    ASSERT_EQ(rig.add(rig.driver(0x22000, "bare", 1u << 3)), 0);
    rig.answer(IopDriverOperation::Open, 0);
    for (const char* path : {"nodev0:x", "no colon", "0:x", "", "RAM0:x"}) {
        EXPECT_EQ(rig.call(4, rig.text(path), 1), iop::detail::kIopIoNoDevice) << path;
    }
    // Access the descriptor was not opened for.
    const int32_t readOnly = rig.call(4, rig.text("ram:f"), 1);
    const int32_t writeOnly = rig.call(4, rig.text("ram:f"), 2);
    rig.forget();
    EXPECT_EQ(rig.call(7, uint32_t(readOnly), 0x9000, 1), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.call(6, uint32_t(writeOnly), 0x9000, 1), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.args(IopDriverOperation::Read)[0], FileRig::kUnset);
    EXPECT_EQ(rig.args(IopDriverOperation::Write)[0], FileRig::kUnset);
    for (const int32_t fd : {-1, 32, 7}) {
        EXPECT_EQ(rig.call(5, uint32_t(fd)), iop::detail::kIopIoBadDescriptor) << fd;
        EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 1), iop::detail::kIopIoBadDescriptor) << fd;
        EXPECT_EQ(rig.call(8, uint32_t(fd), 0, 0), iop::detail::kIopIoBadDescriptor) << fd;
    }
    // A missing operation answers an I/O error; a missing close still closes.
    const int32_t bare = rig.call(4, rig.text("bare:f"), 3);
    ASSERT_GE(bare, 0);
    EXPECT_EQ(rig.call(6, uint32_t(bare), 0x9000, 1), iop::detail::kIopIoError);
    EXPECT_EQ(rig.call(10, rig.text("bare:f")), iop::detail::kIopIoError);
    EXPECT_EQ(rig.call(13, rig.text("bare:d")), iop::detail::kIopIoError);
    EXPECT_EQ(rig.call(5, uint32_t(bare)), 0);
    EXPECT_EQ(rig.ioman.openFileCount(), 2u);

    // The driver's refusal is the answer, and no descriptor is kept.
    rig.answer(IopDriverOperation::Open, -2);
    EXPECT_EQ(rig.call(4, rig.text("ram:missing"), 1), -2);
    EXPECT_EQ(rig.ioman.openFileCount(), 2u);

    // 32 descriptors at most.
    rig.answer(IopDriverOperation::Open, 0);
    for (int i = 2; i < 32; ++i) {
        EXPECT_EQ(rig.call(4, rig.text("ram:f"), 1), i);
    }
    EXPECT_EQ(rig.call(4, rig.text("ram:f"), 1), iop::detail::kIopIoTooManyFiles);
    EXPECT_EQ(rig.call(10, rig.text("ram:f")), iop::detail::kIopIoTooManyFiles);

    // An operation that never returns is an I/O error, not its stale v0.
    rig.call(5, 0);
    IopAsm spin{rig.memory, 0x30000};
    spin.emit(BEQ(zero, zero, -1)).emit(NOP);
    rig.memory.write32(0x20000 + 0x20 + uint32_t(IopDriverOperation::Open) * 4, 0x30000);
    EXPECT_EQ(rig.call(4, rig.text("ram:f"), 1), iop::detail::kIopIoError);
    EXPECT_TRUE(rig.host.has("[IOP] ioman: device operation 3 at 0x30000 did not return"));
    EXPECT_EQ(rig.ioman.openFileCount(), 31u);
}

TEST(IopIoman, DescriptorsOfADriverThatIsGoneAreDropped) {
    FileRig rig;
    const uint32_t descriptor = rig.driver(0x20000, "ram");
    rig.answer(IopDriverOperation::Open, 0);
    rig.answer(IopDriverOperation::Read, 1);

    ASSERT_EQ(rig.add(descriptor), 0);
    const int32_t fd = rig.call(4, rig.text("ram:f"), 1);
    EXPECT_EQ(rig.remove("ram"), 0);
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 1), iop::detail::kIopIoBadDescriptor);

    // The same descriptor registered twice: its files stay while one entry is left.
    ASSERT_EQ(rig.add(descriptor), 0);
    ASSERT_EQ(rig.add(descriptor), 0);
    const int32_t again = rig.call(4, rig.text("ram:f"), 1);
    EXPECT_EQ(rig.remove("ram"), 0);
    EXPECT_EQ(rig.call(6, uint32_t(again), 0x9000, 1), 1);

    // An unloaded module's drivers take their files with them; a reset forgets every descriptor.
    rig.ioman.removeDriversInRange(0x20000, 0x100);
    EXPECT_EQ(rig.ioman.openFileCount(), 0u);
    ASSERT_EQ(rig.add(descriptor), 0);
    EXPECT_EQ(rig.call(4, rig.text("ram:f"), 1), 0);
    rig.emu.reset();
    EXPECT_EQ(rig.ioman.openFileCount(), 0u);
}

TEST(IopIoman, TheHostDeviceReadsHostFilesOnlyBelowItsFolder) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("nxr-ioman-host-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "host" / "sub");
    std::ofstream(root / "host" / "sub" / "data.bin") << "abcdefgh";
    FileRig rig;
    // A resolver that follows whatever it is given: the refusals are the I/O manager's own.
    std::vector<std::string> asked;
    rig.host.resolver = [&](std::string_view path) {
        asked.emplace_back(path);
        return path.starts_with("host0:") ? (root / "host" / std::string(path.substr(6))).string()
                                          : std::string();
    };

    const int32_t fd = rig.call(4, rig.text("host:sub\\data.bin"), 1);
    ASSERT_EQ(fd, 0);
    EXPECT_EQ(asked, std::vector<std::string>{"host0:sub/data.bin"});
    char bytes[9] = {};
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 3), 3);
    rig.memory.readBlock(0x9000, bytes, 3);
    EXPECT_STREQ(bytes, "abc");
    EXPECT_EQ(rig.call(8, uint32_t(fd), uint32_t(-2), 2), 6);
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 100), 2);
    rig.memory.readBlock(0x9000, bytes, 2);
    EXPECT_EQ(std::string(bytes, 2), "gh");
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 100), 0);
    EXPECT_EQ(rig.call(8, uint32_t(fd), 0, 3), iop::detail::kIopIoInvalid);
    EXPECT_EQ(rig.call(8, uint32_t(fd), uint32_t(-100), 1), iop::detail::kIopIoInvalid);
    EXPECT_EQ(rig.call(8, uint32_t(fd), 20, 0), 20); // past the end reads nothing
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x9000, 1), 0);
    EXPECT_EQ(rig.call(8, uint32_t(fd), 0, 0), 0);
    EXPECT_EQ(rig.call(6, uint32_t(fd), 0x1FFFFC, 8), iop::detail::kIopIoFault); // leaves IOP RAM
    EXPECT_EQ(rig.call(7, uint32_t(fd), 0x9000, 1), iop::detail::kIopIoBadDescriptor);
    EXPECT_EQ(rig.call(9, uint32_t(fd), 1, 0), iop::detail::kIopIoError);
    EXPECT_EQ(rig.call(5, uint32_t(fd)), 0);
    EXPECT_TRUE(rig.host.open.empty());

    asked.clear();
    struct Refusal {
        const char* path;
        uint32_t flags;
        int32_t result;
    };
    const Refusal refusals[] = {
        {"host0:../host/sub/data.bin", 1, iop::detail::kIopIoAccessDenied},
        {"host0:sub/../../host/sub/data.bin", 1, iop::detail::kIopIoAccessDenied},
        {"host0:/etc/passwd", 1, iop::detail::kIopIoAccessDenied},
        {"host0:\\sub\\data.bin", 1, iop::detail::kIopIoAccessDenied},
        {"host0:C:/sub/data.bin", 1, iop::detail::kIopIoAccessDenied},
        {"host0:", 1, iop::detail::kIopIoAccessDenied},
        {"host0:sub/data.bin", 2, iop::detail::kIopIoReadOnly},
        {"host0:sub/data.bin", 3, iop::detail::kIopIoReadOnly},
        {"host0:sub/data.bin", 1 | 0x200, iop::detail::kIopIoReadOnly},
        {"host0:sub/data.bin", 1 | 0x400, iop::detail::kIopIoReadOnly},
        {"host0:sub/data.bin", 0, iop::detail::kIopIoInvalid},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(rig.call(4, rig.text(r.path), r.flags), r.result) << r.path << " " << r.flags;
    }
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(rig.call(4, rig.text("host0:sub/none.bin"), 1), iop::detail::kIopIoNotFound);
    EXPECT_EQ(rig.call(10, rig.text("host0:sub/data.bin")), iop::detail::kIopIoReadOnly);
    EXPECT_EQ(rig.call(11, rig.text("host0:new"), 0777), iop::detail::kIopIoReadOnly);
    EXPECT_EQ(rig.call(13, rig.text("host0:sub")), iop::detail::kIopIoError);
    EXPECT_EQ(rig.ioman.openFileCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(root / "host" / "sub" / "data.bin"));

    // A reset closes the host files still open; a driver a module registers as "host" is used
    // before the built-in device.
    EXPECT_EQ(rig.call(4, rig.text("host0:sub/data.bin"), 1), 0);
    rig.emu.reset();
    EXPECT_TRUE(rig.host.open.empty());
    EXPECT_EQ(rig.add(rig.driver(0x20000, "host")), 0);
    rig.answer(IopDriverOperation::Open, 0);
    rig.forget();
    EXPECT_EQ(rig.call(4, rig.text("host0:../anything"), 1), 0);
    EXPECT_NE(rig.args(IopDriverOperation::Open)[0], FileRig::kUnset);
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace nxr::test
