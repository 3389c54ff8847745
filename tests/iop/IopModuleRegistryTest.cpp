// Module names, HLE provision with shared ids and references, physical records and activity.

#include <gtest/gtest.h>

#include "nxrRuntime/iop/IopModuleRegistry.h"

namespace nxr::test {
namespace {

using iop::IopModuleRegistry;
using iop::kFirstHleModuleId;

// These names come on top of a built-in set: padman and mcman are provided without being listed
// here.
const std::vector<std::string> kServiceNames = {"mcserv", "xmcserv", "dbcman", "dbcm", "dbcmserv", "libsd"};

TEST(IopModuleRegistry, ModuleNames) {
    // The name is what follows the last slash, backslash or colon, in lower case. One .irx ending
    // is removed unless nothing would remain. The ;1 goes from the cdrom0 paths but stays on the
    // C: path, which also keeps its .irx from being at the end.
    const std::pair<const char*, const char*> cases[] = {
        {"cdrom0:\\MODULES\\SIO2MAN.IRX;1", "sio2man"},
        {"host0:irx/Sio2Man.irx", "sio2man"},
        {"rom0:XSIO2MAN", "xsio2man"},
        {".irx", ".irx"},
        {"a.irx", "a"},
        {"x.IRX.irx", "x.irx"},
        {"C:\\mods\\Lib.IRX;1", "lib.irx;1"},
        {"mc1:/x", ""},
        {"cdrom0:\\MODULES\\", ""},
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(iop::moduleNameFromPath(path), name) << path;
    }
}

TEST(IopModuleRegistry, HleProvisionSharesOneIdPerName) {
    IopModuleRegistry r;
    r.setServiceModules(kServiceNames);
    const auto first = r.provideHleModule("cdrom0:\\MODULES\\MCSERV.IRX;1");
    // Another device and spelling lead to the same name, so the existing record gains a reference
    // instead of a new id.
    const auto second = r.provideHleModule("host0:mcserv.irx");
    EXPECT_TRUE(first.handled);
    EXPECT_EQ(first.moduleId, kFirstHleModuleId);
    EXPECT_EQ(first.startResult, 0);
    EXPECT_EQ(second.moduleId, first.moduleId);
    EXPECT_EQ(r.modules().at(first.moduleId).references, 2u);
    EXPECT_EQ(r.loadedCount("mcserv"), 2u);

    int32_t result = 5;
    EXPECT_TRUE(r.releaseHleModule(first.moduleId, &result));
    EXPECT_EQ(result, 0);
    // The first release just lowers the count from 2 to 1; the record goes with the second, which
    // also shows that the result pointer may be null.
    EXPECT_TRUE(r.anyModuleLoaded({"mcserv"}));
    EXPECT_TRUE(r.releaseHleModule(first.moduleId, nullptr));
    EXPECT_FALSE(r.anyModuleLoaded({"mcserv"}));
    EXPECT_TRUE(r.modules().empty());
    EXPECT_FALSE(r.releaseHleModule(first.moduleId, &result));

    // Ids go up from the first and are not reused before a reset.
    EXPECT_EQ(r.provideHleModule("padman").moduleId, kFirstHleModuleId + 1);
    EXPECT_EQ(r.provideHleModule("mcman").moduleId, kFirstHleModuleId + 2);
    EXPECT_EQ(r.provideHleModule("libsd").moduleId, kFirstHleModuleId + 3);
    // padman is still loaded under this name, so its id comes back and no new one is used up.
    EXPECT_EQ(r.provideHleModule("rom0:PADMAN").moduleId, kFirstHleModuleId + 1);
    r.reset();
    EXPECT_EQ(r.provideHleModule("padman").moduleId, kFirstHleModuleId);
    EXPECT_EQ(r.provideHleModule("mcman").moduleId, kFirstHleModuleId + 1);
    EXPECT_EQ(r.provideHleModule("xmcserv").moduleId, kFirstHleModuleId + 2) << "service names survive reset";
}

TEST(IopModuleRegistry, RefusedProvisions) {
    IopModuleRegistry r;
    r.setServiceModules(kServiceNames);
    for (const char* path : {"cdrom0:\\MODULES\\FOO.IRX;1", "", "mc1:/x", ".irx", "C:\\mods\\Lib.IRX;1"}) {
        const auto res = r.provideHleModule(path);
        // A refusal still counts as handled; the failure shows in the module id and start result,
        // both -1.
        EXPECT_TRUE(res.handled) << path;
        EXPECT_EQ(res.moduleId, -1) << path;
        EXPECT_EQ(res.startResult, -1) << path;
    }
    EXPECT_TRUE(r.modules().empty());
    r.setServiceModules({});
    EXPECT_EQ(r.provideHleModule("dbcmserv").moduleId, -1) << "only the built-in names remain";
    EXPECT_GT(r.provideHleModule("dbcman").moduleId, 0);
}

TEST(IopModuleRegistry, PhysicalModulesAndActivity) {
    IopModuleRegistry r;
    r.setServiceModules(kServiceNames);
    // An empty list of names is satisfied even when nothing is loaded.
    EXPECT_TRUE(r.anyModuleLoaded({}));
    EXPECT_FALSE(r.anyModuleLoaded({"mcserv", "xmcserv"}));
    // Ids of zero or below are ignored, and so is a path that yields an empty name, whatever its
    // id.
    r.markLoaded(0, "cdrom0:\\MODULES\\XMCSERV.IRX;1");
    r.markLoaded(-3, "cdrom0:\\MODULES\\XMCSERV.IRX;1");
    r.markLoaded(7, "mc1:/bad");
    EXPECT_TRUE(r.modules().empty());
    r.markLoaded(7, "cdrom0:\\MODULES\\XMCSERV.IRX;1");
    // Queried names go through the same path reduction, and one loaded match is enough.
    EXPECT_TRUE(r.anyModuleLoaded({"mcserv", "host0:XMCSERV.irx"}));

    int32_t result = 9;
    EXPECT_FALSE(r.releaseHleModule(7, &result)) << "a physical module";
    // A failed release leaves the caller's result untouched.
    EXPECT_EQ(result, 9);
    const int32_t hle = r.provideHleModule("xmcserv").moduleId;
    // The physical module 7 and the HLE module share a name but keep separate records, and the
    // count adds both.
    EXPECT_EQ(r.loadedCount("xmcserv"), 2u);
    r.forgetModule(hle); // an HLE id: nothing
    EXPECT_EQ(r.loadedCount("xmcserv"), 2u);
    r.forgetModule(7);
    EXPECT_EQ(r.loadedCount("xmcserv"), 1u);
    EXPECT_TRUE(r.releaseHleModule(hle, &result));
    EXPECT_FALSE(r.anyModuleLoaded({"xmcserv"}));
    // Forgetting an id that was never recorded does nothing.
    r.forgetModule(12345);
}

} // namespace
} // namespace nxr::test
