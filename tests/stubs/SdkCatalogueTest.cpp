/*
 * Checks how SDK function names are turned into host handlers, from the raw name tables through
 * lookup to a slot in a guest function table. The first tests walk both tables and compare the
 * lookup results with the entries themselves, and the spelling test sends hand-picked names
 * through the same lookup. The last test binds handlers by name into a four-slot table and reads
 * the outcome from the slots and from stderr.
 */
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/stubs/CLibraryStubs.h"
#include "nxrRuntime/stubs/KernelLibraryStubs.h"
#include "nxrRuntime/stubs/SdkNameCatalogue.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"
#include "tests/stubs/StubTestSupport.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ps2_stubs::test {
namespace {

TEST(SdkNameCatalogue, HoldsTheSdkNamesOnce) {
    EXPECT_EQ(syscallNameTable().size(), 121u);
    EXPECT_EQ(stubNameTable().size(), 551u);
    std::set<std::string_view> syscalls;
    std::set<std::string_view> stubs;
    for (const SdkNameEntry& e : syscallNameTable()) {
        EXPECT_TRUE(syscalls.insert(e.name).second) << e.name;
        EXPECT_FALSE(e.reportsOnly) << e.name;
    }
    size_t reportsOnly = 0;
    for (const SdkNameEntry& e : stubNameTable()) {
        EXPECT_TRUE(stubs.insert(e.name).second) << e.name;
        reportsOnly += e.reportsOnly;
    }
    EXPECT_EQ(reportsOnly, 126u);
    // The size of the union measures the overlap: 121 + 551 = 672 entries shrink to 667 distinct
    // names, so five are shared. A name added to either table changes these totals.
    std::set<std::string_view> all = syscalls;
    all.insert(stubs.begin(), stubs.end());
    EXPECT_EQ(all.size(), 667u) << "five SIF names stand in both tables";
}

// Every name resolves to its own entry's handler (kernel calls first) and is its own spelling.
TEST(SdkNameCatalogue, ResolvesEveryName) {
    size_t bound = 0;
    for (const auto& [table, space] :
         {std::pair{syscallNameTable(), "ps2_syscalls"}, {stubNameTable(), "ps2_stubs"}}) {
        for (const SdkNameEntry& e : table) {
            const SdkNameQuery query = querySdkName(e.name);
            // A stub entry whose name the kernel table also answers to resolves to the kernel
            // entry. Its own handler would be the wrong thing to compare with, so just the name
            // space is checked.
            const bool shadowed =
                space == std::string_view("ps2_stubs") && !canonicalSyscallName(e.name).empty();
            if (shadowed) {
                EXPECT_EQ(query.nameSpace, "ps2_syscalls") << e.name;
                continue;
            }
            EXPECT_EQ(query.name, e.name);
            EXPECT_EQ(query.name.data(), e.name.data()) << "a view into the table";
            EXPECT_EQ(query.nameSpace, space);
            EXPECT_EQ(query.handler, e.handler) << e.name;
            EXPECT_EQ(query.kind, e.handler ? SdkNameKind::Implemented : SdkNameKind::WithoutImplementation);
            // An empty result becomes nullptr, which is also the handler of an entry without
            // implementation, so one comparison serves both kinds of entry.
            EXPECT_EQ(resolveStubHandler(e.name).value_or(nullptr), e.handler) << e.name;
            bound += e.handler != nullptr;
        }
    }
    // A lower bound, so binding more handlers keeps the test passing. Shadowed stub names are
    // skipped before the count.
    EXPECT_GE(bound, 180u) << "the C library, kernel library and kernel calls are bound";
}

TEST(SdkNameCatalogue, SpellingRules) {
    using nxr::GuestFunction;
    struct Case {
        const char* name;
        GuestFunction expected;
    };
    const Case cases[] = {
        {"FlushCache", ps2_syscalls::FlushCache},
        {"_FlushCache", ps2_syscalls::FlushCache},
        {"__divdi3", __divdi3},
        {"___divdi3", __divdi3},
        {"_divdi3", nullptr}, // only one underscore may be added or dropped
        {"divdi3", nullptr},
        {"_kernel_cosf", nullptr}, // a leading underscore is only ever dropped
        {"memcpy", memcpy},
        {"_memcpy", memcpy},
        {"printf_r", printf_r},
        {"Deci2Call", ps2_syscalls::Deci2Call},
        {"sceDeci2Open", sceDeci2Open},
        {"scecdread", nullptr},
        {"", nullptr},
        {"_", nullptr},
        {"notAnSdkName", nullptr},
    };
    // A null expectation fits an unknown name as well as a known one without a handler; the kind
    // checks below tell the two apart.
    for (const Case& c : cases) {
        EXPECT_EQ(resolveStubHandler(c.name).value_or(nullptr), c.expected) << c.name;
    }
    EXPECT_EQ(canonicalStubName("___divdi3"), "__divdi3");
    EXPECT_EQ(canonicalSyscallName("memcpy"), "");
    EXPECT_EQ(querySdkName("sceSifSendCmd").nameSpace, "ps2_syscalls");
    EXPECT_EQ(querySdkName("sceCdRead").kind, SdkNameKind::WithoutImplementation);
    EXPECT_EQ(querySdkName("nope").kind, SdkNameKind::NotAnSdkName);
    EXPECT_TRUE(querySdkName("sceTtyWrite").reportsOnly);
}

class SdkHandlerBinding : public StubTest {
protected:
    // One slot for every 4 guest bytes from 0x100000 up to 0x100010: 0x100004 is slot 1 and
    // 0x10000C is slot 3. The array is static, so its entries outlive a fixture object.
    static inline nxr::GuestFunction slots[4] = {};
    nxr::test::ScopedGuestFunctionTable scoped{nxr::GuestFunctionTable(0x100000, 0x100010, 4, slots)};
};

TEST_F(SdkHandlerBinding, InstallsTheNamedHandler) {
    ASSERT_TRUE(bindGuestHandlerByName(*runtime, 0x100004, "_memset"));
    EXPECT_EQ(slots[1], memset);
    ASSERT_TRUE(bindGuestHandlerByName(*runtime, 0x100008, "sceDeci2Open"));
    // Binding this name succeeds; the error comes when the installed handler is called.
    EXPECT_THROW(runtime->lookupGuestFunction(0x100008)(rdram, &ctx, runtime.get()), FatalStubError);

    ::testing::internal::CaptureStderr();
    // 0x1000 lies outside the table, yet the message is about the name, so the name is resolved
    // first.
    EXPECT_FALSE(bindGuestHandlerByName(*runtime, 0x1000, "noSuchFunction"));
    EXPECT_FALSE(bindGuestHandlerByName(*runtime, 0x10000C, "sceSSyn_SetChPriority"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[game_overrides] unresolved handler 'noSuchFunction' for address 0x1000\n"
              "[game_overrides] unresolved handler 'sceSSyn_SetChPriority' for address 0x10000c\n");
    EXPECT_EQ(slots[3], nullptr);

    ::testing::internal::CaptureStderr();
    // The name resolves here, so the refusal comes from the table: the address is in range but
    // falls between slots 0 and 1.
    EXPECT_FALSE(bindGuestHandlerByName(*runtime, 0x100002, "memset")) << "not 4-aligned";
    EXPECT_NE(
        ::testing::internal::GetCapturedStderr().find("[function-table] cannot replace guest PC 0x100002"),
        std::string::npos);
}

} // namespace
} // namespace ps2_stubs::test
