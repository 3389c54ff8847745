// The IOP side of SIF on its own: servers registered through sifcmd, RPCs served into a fake EE
// memory, commands and DMA towards the EE, and sifman's state.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopSif.h"
#include "tests/iop/IopEmulatorRig.h"
#include "tests/iop/ModuleTestHost.h"

namespace nxr::test {
namespace {

using namespace r3000;

struct SifRig {
    ModuleTestHost host;
    iop::detail::IopEmulator emu{host};
    iop::IopMemory& memory = emu.memory();
    iop::detail::IopSif& sif = emu.sif();
    iop::IopCpuState cpu;
    static constexpr uint32_t kStack = 0x1F000;

    SifRig() { cpu.gpr[iop::kIopSp] = kStack; }

    uint32_t sifcmd(uint16_t index, std::initializer_list<uint32_t> words) {
        uint32_t i = 0;
        for (uint32_t w : words) {
            if (i < 4) {
                cpu.gpr[iop::kIopA0 + i] = w;
            } else {
                memory.write32(kStack + 16 + 4 * (i - 4), w);
            }
            ++i;
        }
        EXPECT_TRUE(sif.dispatchSifcmdImport(index, cpu));
        return cpu.gpr[iop::kIopV0];
    }
    // A server function that answers the given reply address in v0.
    uint32_t serverAnswering(uint32_t at, uint32_t reply) {
        IopAsm a{memory, at};
        a.li(v0, reply).ret();
        return at;
    }
    void registerServer(uint32_t record, uint32_t sid, uint32_t function, uint32_t buffer) {
        EXPECT_EQ(sifcmd(17, {record, sid, function, buffer, 0, 0, 0x7000}), record);
    }
};

TEST(IopSif, RegisteringWritesTheServerRecordAndReplacesAnEarlierServer) {
    SifRig rig;
    rig.registerServer(0x6000, 0x80000001, 0x10000, 0x20000);
    EXPECT_EQ(rig.memory.read32(0x6000 + 32), 0x80000001u);
    EXPECT_EQ(rig.memory.read32(0x6000 + 40), 0x10000u);
    EXPECT_EQ(rig.memory.read32(0x6000 + 44), 0x20000u);
    EXPECT_TRUE(rig.sif.hasServer(0x80000001));
    rig.registerServer(0x6100, 0x80000001, 0x10100, 0x20000);
    EXPECT_EQ(rig.sif.serverCount(), 1);
    EXPECT_EQ(rig.sif.findServer(0x80000001)->function, 0x10100u);
    // The first record no longer names a server.
    rig.sifcmd(24, {0x6000});
    EXPECT_TRUE(rig.sif.hasServer(0x80000001));
    rig.sifcmd(24, {0x6100});
    EXPECT_FALSE(rig.sif.hasServer(0x80000001));

    // A server without a function is not served here.
    rig.registerServer(0x6000, 0x80000002, 0, 0x20000);
    EXPECT_FALSE(rig.sif.hasServer(0x80000002));
    EXPECT_FALSE(rig.emu.callRpc({0, 0x80000002, 1, 0, 0, 0, 0}).handled);

    // Binding writes the SID and the record's own address once the record exists in memory.
    rig.memory.zeroBlock(0x6200, 40);
    rig.sifcmd(15, {0x6200, 0x1234});
    EXPECT_EQ(rig.memory.read32(0x6204), 0x1234u);
    EXPECT_EQ(rig.memory.read32(0x6224), 0x6200u);
    rig.sifcmd(15, {0x6300, 0x1234});
    EXPECT_EQ(rig.memory.read32(0x6304), 0u);
}

TEST(IopSif, SendDataIsCappedAtTheEndOfRamAndTheReplyIsClampedAndZeroFilled) {
    SifRig rig;
    const uint32_t function = rig.serverAnswering(0x10000, 0x1FFFF0);
    rig.registerServer(0x6000, 0x77, function, 0x1FFF80);
    for (int i = 0; i < 0x100; ++i) {
        rig.host.ee[0x1000 + i] = uint8_t(i);
    }
    std::memset(rig.host.ee.data() + 0x3000, 0xEE, 80);
    const iop::IopRpcReply reply = rig.emu.callRpc({0, 0x77, 3, 0x1000, 0x100, 0x3000, 64});
    ASSERT_TRUE(reply.handled);
    EXPECT_EQ(rig.memory.read8(0x1FFF80), 0);
    EXPECT_EQ(rig.memory.read8(0x1FFF81), 1);
    EXPECT_EQ(rig.memory.read8(0x1FFFEF), 0x6F);
    // The reply at 0x1FFFF0 (send bytes 0x70 on) has 16 bytes below the end of RAM; the next 48 of
    // the receive buffer are zeroed.
    EXPECT_EQ(rig.host.ee[0x3000], 0x70);
    EXPECT_EQ(rig.host.ee[0x300F], 0x7F);
    EXPECT_EQ(rig.host.ee[0x3010], 0);
    EXPECT_EQ(rig.host.ee[0x303F], 0);
    EXPECT_EQ(rig.host.ee[0x3040], 0xEE);
}

TEST(IopSif, AZeroAnswerRepliesFromTheBufferAndAnAbandonedServerGivesZeros) {
    SifRig rig;
    rig.registerServer(0x6000, 0x78, rig.serverAnswering(0x10000, 0), 0x40000);
    rig.host.ee[0x1000] = 0x5A;
    rig.emu.callRpc({0, 0x78, 0, 0x1000, 4, 0x3000, 4});
    EXPECT_EQ(rig.host.ee[0x3000], 0x5A);

    // A server that spins until its budget runs out leaves a zeroed receive buffer.
    IopAsm spin{rig.memory, 0x10100};
    spin.li(v0, 0x40000).jumpTo(0x10108);
    rig.registerServer(0x6100, 0x79, 0x10100, 0x40000);
    std::memset(rig.host.ee.data() + 0x3000, 0xEE, 8);
    const iop::IopRpcReply reply = rig.emu.callRpc({0, 0x79, 0, 0, 0, 0x3000, 8});
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(rig.host.ee[0x3000], 0);
    EXPECT_EQ(rig.host.ee[0x3007], 0);
    EXPECT_EQ(rig.emu.faults().abandonedGuestCalls, 1u);
}

TEST(IopSif, SendCmdChecksThePacketAndOverwritesItsHeader) {
    SifRig rig;
    rig.memory.writeBlock(0x5000, std::vector<uint8_t>(112, 0x11).data(), 112);
    EXPECT_EQ(rig.sifcmd(12, {0x20, 0x5000, 15, 0, 0, 0}), 0u);
    EXPECT_EQ(rig.sifcmd(12, {0x20, 0x5000, 113, 0, 0, 0}), 0u);
    EXPECT_EQ(rig.sifcmd(12, {0x20, 0x9000, 16, 0, 0, 0}), 0u); // never written
    EXPECT_TRUE(rig.host.commands.empty());
    EXPECT_EQ(rig.sifcmd(12, {0x20, 0x5000, 16, 0, 0, 0}), 1u);
    ASSERT_EQ(rig.host.commands.size(), 1u);
    const auto& packet = rig.host.commands[0].packet;
    ASSERT_EQ(packet.size(), 16u);
    uint32_t header[4];
    std::memcpy(header, packet.data(), 16);
    EXPECT_EQ(header[0], 16u);
    EXPECT_EQ(header[1], 0u);
    EXPECT_EQ(header[2], 0x20u);
    EXPECT_EQ(header[3], 0x11111111u);

    // Extra data goes to the EE first; the ids count on.
    EXPECT_EQ(rig.sifcmd(12, {0x21, 0x5000, 32, 0x5040, 0x2000, 8}), 2u);
    std::memcpy(header, rig.host.commands[1].packet.data(), 16);
    EXPECT_EQ(header[0], 32u | 8u << 8);
    EXPECT_EQ(header[1], 0x2000u);
    EXPECT_EQ(rig.host.ee[0x2007], 0x11);
    // Extra data from memory never written is refused.
    EXPECT_EQ(rig.sifcmd(12, {0x21, 0x5000, 32, 0x9000, 0x2000, 8}), 0u);
}

TEST(IopSif, SetDmaChecksEveryEntryBeforeCopying) {
    SifRig rig;
    const auto entry = [&](uint32_t at, uint32_t source, uint32_t destination, uint32_t size) {
        rig.memory.write32(at, source);
        rig.memory.write32(at + 4, destination);
        rig.memory.write32(at + 8, size);
        rig.memory.write32(at + 12, 0);
    };
    rig.memory.writeBlock(0x5000, "abcdefgh", 8);
    entry(0x4000, 0x5000, 0x2000, 4);
    entry(0x4010, 0x9000, 0x2100, 4); // never written
    uint32_t* const r = rig.cpu.gpr;
    r[iop::kIopA0] = 0x4000;
    r[iop::kIopA1] = 2;
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(7, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 0u);
    EXPECT_EQ(rig.host.ee[0x2000], 0);

    entry(0x4010, 0x5004, 0x2100, 4);
    entry(0x4020, 0x5000, 0x2200, 0xFFFFFFFF); // negative size: skipped
    r[iop::kIopA1] = 3;
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(7, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 1u);
    EXPECT_EQ(rig.host.ee[0x2000], 'a');
    EXPECT_EQ(rig.host.ee[0x2103], 'h');

    // A destination outside EE memory stops the transfer before anything is written.
    entry(0x4000, 0x5000, 0x2300, 4);
    entry(0x4010, 0x5000, 0xFFFFFF00, 4);
    r[iop::kIopA1] = 2;
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(7, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 0u);
    EXPECT_EQ(rig.host.ee[0x2300], 0);
    r[iop::kIopA1] = 33;
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(7, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 0u);

    // Every transfer has completed; sifman reports initialisation after a reset.
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(8, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 0xFFFFFFFFu);
    ASSERT_TRUE(rig.sif.dispatchSifmanImport(29, rig.cpu));
    EXPECT_EQ(r[iop::kIopV0], 1u);
    EXPECT_FALSE(rig.sif.dispatchSifcmdImport(30, rig.cpu));
}

TEST(IopSif, RemoveServersInRangeDropsAnUnloadedModulesServers) {
    SifRig rig;
    rig.registerServer(0x6000, 1, 0x80010010, 0x20000);
    rig.registerServer(0x6100, 2, 0x30000, 0x20000);
    rig.sif.removeServersInRange(0x10000, 0x1000);
    EXPECT_FALSE(rig.sif.hasServer(1));
    EXPECT_TRUE(rig.sif.hasServer(2));
    rig.emu.reset();
    EXPECT_EQ(rig.emu.rpcServerCount(), 0);
}

} // namespace
} // namespace nxr::test
