// Real IRX modules through the runtime's facade: read from the disc folder through the path
// confinement of the guest file table, or taken from EE memory, and loaded before any high-level
// service is considered; the module's own RPC server then answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nxrRuntime/common/HostPathSet.h"
#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/sif/IopCore.h"
#include "nxrRuntime/sif/IopHleServices.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kModuleSid = 0x4E585201; // what the test module registers
constexpr uint32_t kSend = 0x30000;
constexpr uint32_t kReceive = 0x40000;

std::string moduleBytes() {
    std::ifstream in(std::string(IRX_MODULE_DIR) + "/irx_rpc_server.irx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class IrxModuleLoadTest : public ps2_stubs::test::StubTest {
protected:
    void SetUp() override {
        StubTest::SetUp();
        savedPaths = hostPathSet();
        bytes = moduleBytes();
        ASSERT_FALSE(bytes.empty());
        HostPathSet paths = savedPaths;
        paths.cdrom0Root = folder.makeFolder("disc");
        hostPathSet() = paths;
    }
    void TearDown() override { hostPathSet() = savedPaths; }

    iop::IopModuleLoadResult load(const std::string& path, std::string& log) {
        testing::internal::CaptureStderr();
        const iop::IopModuleLoadResult r = runtime->loadIopModule(path, nullptr, 0);
        log = testing::internal::GetCapturedStderr();
        return r;
    }
    // Lets the module's server thread run, as EE time passing would.
    void runIopAWhile() {
        for (int i = 0; i < 64 && !runtime->hasIopRpcServer(kModuleSid); ++i) {
            runtime->advanceIop(1u << 16);
        }
    }
    iop::IopRpcReply callModule() {
        putBytes(kSend, "abcde", 5);
        std::memset(at(kReceive), 0, 16);
        iop::IopRpcRequest request;
        request.sid = kModuleSid;
        request.rpcNumber = 9;
        request.sendAddress = kSend;
        request.sendSize = 5;
        request.receiveAddress = kReceive;
        request.receiveSize = 16;
        return runtime->callIopRpc(rdram, &ctx, request);
    }

    test::TempFolder folder;
    HostPathSet savedPaths;
    std::string bytes;
};

TEST_F(IrxModuleLoadTest, AModuleFileOnTheDiscLoadsBeforeItsService) {
    // The file carries a service's module name, yet it is the file that loads and serves.
    folder.write("disc/MODULES/DBCMAN.IRX", bytes);
    std::string log;
    const iop::IopModuleLoadResult r = load("cdrom0:\\MODULES\\DBCMAN.IRX;1", log);
    ASSERT_EQ(r.moduleId, 1) << log;
    EXPECT_EQ(r.startResult, 0);
    EXPECT_NE(log.find("[nxrIOP] [IOP] loaded IRX id=1 "), std::string::npos) << log;
    EXPECT_EQ(log.find("[IOP:HLE] fallback"), std::string::npos) << log;

    runIopAWhile();
    ASSERT_TRUE(runtime->hasIopRpcServer(kModuleSid));
    const iop::IopRpcReply reply = callModule();
    EXPECT_TRUE(reply.handled);
    EXPECT_EQ(reply.iopServerRan, 1u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(kReceive)), 9u);
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(at(kReceive + 4)), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kReceive + 8)), 5), "edcba"); // reversed on the IOP

    // Loaded under the service's name, the module still lets the service stand for its SIDs.
    EXPECT_TRUE(runtime->hasIopRpcServer(iop::detail::kDbcmanSid));
    int32_t result = -1;
    EXPECT_TRUE(runtime->stopIopModule(r.moduleId, &result));
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(runtime->hasIopRpcServer(kModuleSid));
    EXPECT_FALSE(runtime->hasIopRpcServer(iop::detail::kDbcmanSid));
}

TEST_F(IrxModuleLoadTest, PathsLeavingTheDiscFolderAreNeverOpened) {
    folder.write("outside/DBCMAN.IRX", bytes);
    folder.write("disc/MODULES/DBCMAN.IRX", std::string(64, 'x')); // a file, but no ELF
    struct Case {
        const char* path;
        const char* failure; // the loader's line for a path it could not use
    } cases[] = {
        {"cdrom0:\\..\\outside\\DBCMAN.IRX;1", "failed to open IRX"},
        {"cdrom0:\\MODULES\\..\\..\\outside\\DBCMAN.IRX", "failed to open IRX"},
        {"cdrom0:\\MODULES\\DBCMAN.IRX;1", "rejected invalid/non-MIPS IRX ELF"},
    };
    for (const Case& c : cases) {
        runtime->resetIop();
        std::string log;
        const iop::IopModuleLoadResult r = load(c.path, log);
        // The service stands in, as for a missing file; nothing of the IOP's own runs.
        EXPECT_GE(r.moduleId, iop::kFirstHleModuleId) << c.path;
        EXPECT_NE(log.find(c.failure), std::string::npos) << log;
        EXPECT_NE(log.find("[IOP:HLE] fallback module='" + std::string(c.path) + "'"), std::string::npos)
            << log;
        runIopAWhile();
        EXPECT_FALSE(runtime->hasIopRpcServer(kModuleSid)) << c.path;
    }
}

TEST_F(IrxModuleLoadTest, AModuleImageInEeMemoryLoadsWithoutActivatingAService) {
    constexpr uint32_t kImage = 0x200000;
    putBytes(kImage, bytes.data(), bytes.size());
    testing::internal::CaptureStderr();
    const iop::IopModuleLoadResult r = runtime->loadIopModuleBuffer(kImage, nullptr, 0);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(r.moduleId, 1) << log;
    EXPECT_EQ(runtime->iopCore->emulator().modules().at(1).path, "buffer@0x200000");
    runIopAWhile();
    EXPECT_TRUE(callModule().handled);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(at(kReceive + 8)), 5), "edcba");
    EXPECT_FALSE(runtime->hasIopRpcServer(iop::detail::kDbcmanSid));

    putWord(kImage, 0); // no ELF there any more
    EXPECT_EQ(runtime->loadIopModuleBuffer(kImage, nullptr, 0).moduleId, -1);
}

} // namespace
} // namespace nxr
