// The IopCore facade: EE-to-IOP time, module loads that fall back to the high-level services and
// the load log, stops, RPC routing by active service, and the IOP address test.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/IopHleServices.h"
#include "tests/sif/MemoryIopHost.h"

namespace nxr::iop {
namespace {

using detail::kDbcmanSid;
using detail::kMcservSid;
using detail::kXmcservSid;

// The host is declared before the core because the core is built from it, and members are
// constructed in the order they are declared. A test drives the core directly and then reads the
// effects back from the host's lines and memory.
class IopCoreTest : public ::testing::Test {
protected:
    test::MemoryIopHost host;
    IopCore core{host};

    // The facade's own lines; the module loader adds its "[IOP] failed to open IRX" warning before a
    // fallback, which these tests do not count.
    std::vector<std::string> coreLines() const {
        // The match must sit at position 0 and include the colon. A line starting "[IOP:HLE]" is
        // kept, while "[IOP] failed to open" has a bracket in that place and is dropped.
        std::vector<std::string> out;
        for (const std::string& line : host.lines) {
            if (line.rfind("[IOP:", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Sends no data, since the send fields are left as they are constructed. The default reply
    // area is 16 bytes at 0x100, so its last word is at 0x10C.
    IopRpcReply rpc(uint32_t sid, uint32_t number, uint32_t receive = 0x100, uint32_t receiveSize = 16) {
        IopRpcRequest request;
        request.sid = sid;
        request.rpcNumber = number;
        request.receiveAddress = receive;
        request.receiveSize = receiveSize;
        return core.callRpc(request);
    }
};

TEST_F(IopCoreTest, EeTimeReachesTheIopInStepsOfAnEighth) {
    // Below 2048 pending EE cycles nothing moves and the whole amount stays as carry. From there
    // on, every whole eighth is passed on and only the remainder is kept: 5000 gives 625 and carry
    // 0, 2053 gives 256 and carry 5, and another 2043 on top makes 4096, which is 512 in all.
    struct Case {
        std::vector<uint64_t> calls;
        uint64_t iopCycles;
        uint64_t carry;
    } cases[] = {
        {{2047}, 0, 2047}, {{2047, 1}, 256, 0}, {{2049}, 256, 1},
        {{5000}, 625, 0},  {{2053}, 256, 5},    {{2053, 2043}, 512, 0},
    };
    for (const Case& c : cases) {
        core.reset();
        // Taken after the reset, so the check measures only this case's cycles and does not depend
        // on where the counter starts.
        const uint64_t before = core.emulator().cycles();
        for (uint64_t eeCycles : c.calls) {
            core.advanceEeCycles(eeCycles);
        }
        EXPECT_EQ(core.emulator().cycles() - before, c.iopCycles) << c.calls.front();
        EXPECT_EQ(core.eeCycleCarry(), c.carry) << c.calls.front();
    }
    // 100 is below the 2048 that the IOP needs before it moves, so all of it is still carry when
    // the reset comes.
    core.advanceEeCycles(100);
    core.reset();
    EXPECT_EQ(core.eeCycleCarry(), 0u); // charged before the reset, never reaches the new IOP
}

TEST_F(IopCoreTest, AMissingModuleFileFallsBackToItsServiceOnceLogged) {
    const std::string path = "cdrom0:\\MODULES\\MCSERV.IRX;1";
    EXPECT_FALSE(core.hasRpcServer(kMcservSid));
    EXPECT_FALSE(rpc(kMcservSid, 254).handled); // no memory-card module yet

    const IopModuleLoadResult first = core.loadModule(path, nullptr, 0);
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.moduleId, kFirstHleModuleId);
    EXPECT_EQ(first.startResult, 0);
    EXPECT_TRUE(core.hasRpcServer(kMcservSid));
    EXPECT_TRUE(core.hasRpcServer(kXmcservSid));
    ASSERT_EQ(coreLines().size(), 1u);
    EXPECT_EQ(host.count("[IOP] failed to open IRX '" + path + "'"), 1);
    EXPECT_EQ(coreLines()[0], "[IOP:HLE] fallback module='" + path +
                                  "' physical IRX unavailable; using registered HLE provider");

    // The same path again gives the id already handed out and no second fallback line, yet it
    // still counts as a load.
    EXPECT_EQ(core.loadModule(path, nullptr, 0).moduleId, first.moduleId);
    EXPECT_EQ(coreLines().size(), 1u);
    EXPECT_TRUE(rpc(kMcservSid, 254).handled);

    // Two loads, two stops: the service stays until the last one.
    EXPECT_TRUE(core.stopModule(first.moduleId, nullptr));
    EXPECT_TRUE(core.hasRpcServer(kMcservSid));
    // Starts at a value no stop should report, so the 0 below proves that the stop wrote it. The
    // stop before this one passes null, which is allowed when the result is not wanted.
    int32_t result = -7;
    EXPECT_TRUE(core.stopModule(first.moduleId, &result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(core.hasRpcServer(kMcservSid));
    // An id that no load returned is refused.
    EXPECT_FALSE(core.stopModule(0x1234, &result));
}

TEST_F(IopCoreTest, ModulePathsThatGiveNoModule) {
    struct Case {
        const char* path;
        bool loads;
        const char* line; // "" for none
    } cases[] = {
        {"rom0:SIO2MAN", true, ""},
        {"mc1:/X.IRX", false, ""},
        {"", false, ""},
        {"cdrom0:\\MODULES\\NOSUCH.IRX;1", false,
         "[IOP:load-failed] module='cdrom0:\\MODULES\\NOSUCH.IRX;1' no HLE provider accepted the module; "
         "physical IRX was not loaded"},
    };
    for (const Case& c : cases) {
        host.lines.clear();
        const IopModuleLoadResult r = core.loadModule(c.path, nullptr, 0);
        // The handled flag says that the core answered the request, not that a module was loaded.
        // Callers have to look at the sign of the module id, and a failed load also carries a
        // start result of -1.
        EXPECT_TRUE(r.handled) << c.path;
        EXPECT_EQ(r.moduleId > 0, c.loads) << c.path;
        if (!c.loads) {
            EXPECT_EQ(r.startResult, -1) << c.path;
        }
        const std::vector<std::string> lines = coreLines();
        EXPECT_EQ(lines.size(), *c.line ? 1u : 0u) << c.path;
        // A failed EXPECT does not end the test, so the list is checked for being empty before its
        // first element is read.
        if (*c.line && !lines.empty()) {
            EXPECT_EQ(lines[0], c.line);
        }
    }
}

TEST_F(IopCoreTest, TheLoadLogHoldsThirtyTwoLinesUntilAReset) {
    // Each name is different and matches no service, so each load would log one failure. The first
    // 32 do, and the last 8 fail without a line.
    for (int i = 0; i < 40; ++i) {
        core.loadModule("cdrom0:\\M" + std::to_string(i) + ".IRX", nullptr, 0);
    }
    EXPECT_EQ(coreLines().size(), kIopLoadLogCap);
    EXPECT_EQ(core.statusSnapshot().messages.size(), kIopLoadLogCap);
    // A full log only silences the message. The load itself goes the normal way and still returns
    // a positive id.
    EXPECT_EQ(core.loadModule("cdrom0:\\DBCMAN.IRX", nullptr, 0).moduleId > 0, true); // still loads
    EXPECT_EQ(coreLines().size(), kIopLoadLogCap);

    core.reset();
    // The lines belong to the host, which the core's reset does not touch, so they are cleared by
    // hand before counting again.
    host.lines.clear();
    EXPECT_EQ(core.loadModule("cdrom0:\\M0.IRX", nullptr, 0).moduleId, -1);
    EXPECT_EQ(coreLines().size(), 1u);
    // Ids start over after a reset: this load gets the first id although another module was loaded
    // before the reset. The failed load just above uses up no id.
    EXPECT_EQ(core.loadModule("host0:libsd.irx", nullptr, 0).moduleId, kFirstHleModuleId);
}

TEST_F(IopCoreTest, RpcsGoToTheServiceOfTheSidOnlyWhileActive) {
    core.loadModule("host0:dbcman.irx", nullptr, 0);
    const IopRpcReply version = rpc(kDbcmanSid, detail::kDbcmanVersionQuery);
    EXPECT_TRUE(version.handled);
    EXPECT_EQ(version.replyAddress, 0x100u);
    // The fourth and last word of the 16-byte reply at 0x100, so the version has been written
    // right to the end of the buffer.
    EXPECT_EQ(host.word(0x10C), detail::kDbcmanVersion);
    EXPECT_FALSE(rpc(kMcservSid, 254).handled);

    const IopStatus status = core.statusSnapshot();
    // The snapshot lists inactive services too, in a fixed order, so a reader must check the
    // active flag and not mere presence.
    ASSERT_EQ(status.services.size(), 3u);
    EXPECT_EQ(status.services[0].name, "MCSERV");
    EXPECT_FALSE(status.services[0].active);
    EXPECT_EQ(status.services[1].name, "dbcman");
    EXPECT_TRUE(status.services[1].active);
    EXPECT_EQ(status.services[1].counters[1].name, "version_queries");
    EXPECT_EQ(status.services[1].counters[1].value, 1u);
}

TEST_F(IopCoreTest, IopRangesLieInOneWindowOfRam) {
    // The start must lie inside the 2 MiB of RAM even for length 0, which is why 0x00200000 fails
    // and 0x001FFFFF passes. The end may touch the limit but not cross it: 0x801FFFF0 has room for
    // exactly 16 bytes.
    struct Case {
        uint32_t address;
        uint64_t length;
        bool valid;
    } cases[] = {
        {0x801FFFF0, 16, true},       {0x801FFFF0, 17, false}, {0x00200000, 0, false}, {0xBFC00180, 4, false},
        {0xA0000000, 0x200000, true}, {0x001FFFFF, 0, true},   {0x40000000, 4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IopCore::isValidIopRange(c.address, c.length), c.valid) << std::hex << c.address;
    }
    const uint8_t bytes[4] = {1, 2, 3, 4};
    // Written through one window and read back through another: 0x80001000 and 0x00001000 name the
    // same RAM byte.
    EXPECT_TRUE(core.writeIopMemory(0x80001000, bytes, 4));
    uint8_t back[4] = {};
    EXPECT_TRUE(core.readIopMemory(0x00001000, back, 4));
    EXPECT_EQ(back[3], 4);
    // Only two bytes are left before the end of RAM, so a write of four is refused.
    EXPECT_FALSE(core.writeIopMemory(0x001FFFFE, bytes, 4));
    const uint32_t block = core.allocIopHeap(256, 64);
    EXPECT_NE(block, 0u);
    EXPECT_EQ(block % 64, 0u);
    EXPECT_TRUE(core.freeIopHeap(block));
    // The block was given back on the line before, so a second free finds nothing to release and
    // reports false.
    EXPECT_FALSE(core.freeIopHeap(block));
}

} // namespace
} // namespace nxr::iop
