/*
 * Checks how a guest address becomes a slot index, and that look-up, coverage and storing agree on
 * which addresses have a slot. The tables are views over slot arrays that the tests own, so a
 * store through a table can be checked in the array itself. Registration fills such a table from a
 * list of functions and makes it the active one for the process, so the test that registers puts
 * the earlier table back at its end. The last test pins the numbers, names and call property of
 * the branch kinds.
 */
#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/ee/GuestBranchKind.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

namespace nxr {
namespace {

// Only the addresses of these two matter: the tests compare them as slot contents and do not call
// them.
void fnA(uint8_t*, R5900Context*, PS2Runtime*) {}
void fnB(uint8_t*, R5900Context*, PS2Runtime*) {}

// The game's bounds: 1,447,895 slots in static storage.
constinit GuestFunctionTableStorage<0x100008u, 0x685F64u> gameStorage;

// The count is (0x685F64 - 0x100008) / 4 = 1447895, so the last slot is 1447894 and belongs to
// 0x685F60. The storage outlives the test, which is why both stored entries are cleared again
// before it ends.
TEST(GuestFunctionTable, GameBoundsMapFirstAndLastSlotAndRejectEverythingElse) {
    static_assert(decltype(gameStorage)::kSlotCount == 1447895u);
    const GuestFunctionTable table = gameStorage.table();
    ASSERT_TRUE(table.store(0x100008u, fnA));
    ASSERT_TRUE(table.store(0x685F60u, fnB));
    EXPECT_EQ(gameStorage.slots[0], fnA);
    EXPECT_EQ(gameStorage.slots[1447894], fnB);
    EXPECT_EQ(table.find(0x100008u), fnA);
    EXPECT_EQ(table.find(0x685F60u), fnB);

    struct Case {
        uint32_t address;
        const char* why;
    };
    for (const Case& c : {Case{0x685F64u, "end is exclusive"}, Case{0x100004u, "below base"},
                          Case{0x10000Au, "not a multiple of 4"}, Case{0x685F62u, "unaligned near end"},
                          Case{0u, "zero"}, Case{0xFFFFFFFCu, "top of the address space"}}) {
        EXPECT_EQ(table.find(c.address), nullptr) << c.why;
        EXPECT_FALSE(table.covers(c.address)) << c.why;
        EXPECT_FALSE(table.store(c.address, fnA)) << c.why;
    }
    // A covered address whose slot the registration left empty has no function either.
    EXPECT_TRUE(table.covers(0x100010u));
    EXPECT_EQ(table.find(0x100010u), nullptr);
    // (0x100010 - 0x100008) / 4 = 2.
    EXPECT_EQ(gameStorage.slots[2], nullptr);

    // Replacing and clearing go through the same index rule as the look-up.
    EXPECT_TRUE(table.store(0x100008u, fnB));
    EXPECT_EQ(table.find(0x100008u), fnB);
    EXPECT_TRUE(table.store(0x100008u, nullptr));
    EXPECT_EQ(table.find(0x100008u), nullptr);
    table.store(0x685F60u, nullptr);
}

TEST(GuestFunctionTable, EverySeparateBoundTakesPart) {
    GuestFunction slots[8] = {fnA, fnA, fnA, fnA, fnA, fnA, fnA, fnA};
    // A slot count below (end - base) / 4 cuts the table short; a zero count empties it.
    const GuestFunctionTable shortTable(0x1000u, 0x1020u, 4, slots);
    // Four slots reach from 0x1000 to 0x100F, so 0x1010 would be index 4: below the end address,
    // but past the count. The array does have a fifth element, which lets the test see that the
    // refused store left it alone.
    EXPECT_EQ(shortTable.find(0x100Cu), fnA);
    EXPECT_EQ(shortTable.find(0x1010u), nullptr);
    EXPECT_FALSE(shortTable.store(0x1010u, fnB));
    EXPECT_EQ(slots[4], fnA);

    const GuestFunctionTable noSlots(0x1000u, 0x1020u, 0, slots);
    EXPECT_EQ(noSlots.find(0x1000u), nullptr);
    EXPECT_FALSE(noSlots.store(0x1000u, fnB));

    const GuestFunctionTable empty;
    // Address 0 is the telling case: it must be refused although no base lies above it.
    EXPECT_EQ(empty.find(0u), nullptr);
    EXPECT_FALSE(empty.covers(0u));

    // Every combination of bounds, against the index rule taken literally: a multiple of 4, a
    // non-empty table, base <= address < end, (address - base) / 4 below the count.
    struct Bounds {
        uint32_t base, end, count;
    };
    // Mixed entries let a wrong index show up as the wrong function, which the eight equal ones
    // above could not do.
    void (*const distinct[8])(uint8_t*, R5900Context*, PS2Runtime*) = {fnA, fnB, fnA, fnB,
                                                                       fnB, fnA, fnB, fnA};
    std::copy(std::begin(distinct), std::end(distinct), slots);
    // The odd bounds include unaligned bases, an end below its base and ranges at both ends of the
    // address space. With base 0x1002, address 0x1004 is slot 0, since 2 >> 2 is 0, and 0x1010 is
    // slot 3. Between 0xFFFFFFFE and 0xFFFFFFFF there is no multiple of 4, so nothing is covered.
    for (const Bounds& b :
         {Bounds{0x1000u, 0x1020u, 8}, Bounds{0x1002u, 0x1012u, 8}, Bounds{0x1003u, 0x1020u, 3},
          Bounds{0x1000u, 0x1011u, 8}, Bounds{0x1020u, 0x1000u, 8}, Bounds{0xFFFFFFF0u, 0xFFFFFFFFu, 8},
          Bounds{0xFFFFFFFEu, 0xFFFFFFFFu, 8}, Bounds{0u, 0x10u, 8}}) {
        const GuestFunctionTable table(b.base, b.end, b.count, slots);
        for (uint32_t offset = 0; offset < 0x40u; ++offset) {
            // The sweep starts 16 bytes below the base and goes byte by byte. Unsigned wrap is
            // intended: for base 0 it starts at 0xFFFFFFF0, and for base 0xFFFFFFF0 it runs on
            // through 0.
            const uint32_t a = b.base - 0x10u + offset;
            const bool expected =
                (a & 3u) == 0 && b.count != 0 && a >= b.base && a < b.end && ((a - b.base) >> 2) < b.count;
            EXPECT_EQ(table.covers(a), expected) << std::hex << b.base << " " << b.end << " " << a;
            // The array is indexed only when the address is expected to be covered; for the others
            // the index could lie outside the eight slots.
            EXPECT_EQ(table.find(a), expected ? slots[(a - b.base) >> 2] : nullptr) << std::hex << a;
        }
    }
}

TEST(GuestFunctionTable, RegistrationInstallsTheTableAndSkipsAddressesWithoutASlot) {
    static constinit GuestFunctionTableStorage<0x100000u, 0x100040u> storage;
    // fnA: its entry and the words at offsets 2 and 3; fnB: every word from 0x100030 to its end,
    // which passes the table's end; fnA again at an unaligned entry and at 0x100040.
    const GuestFunctionResumes functions[] = {{fnA, 0x100000u, 0, 2},
                                              {fnB, 0x100030u, 0x100048u, 0},
                                              {fnA, 0x100002u, 0, 0},
                                              {fnA, 0x100040u, 0, 1}};
    // One list shared by all functions and used up in order: the first entry takes 2 and 3, the
    // last takes 1. Offsets count words, so 2 and 3 from 0x100000 are 0x100008 and 0x10000C.
    const uint32_t offsets[] = {2, 3, 1};

    testing::internal::CaptureStderr();
    // Taken before registration replaces the active table. The checks below are EXPECT, not
    // ASSERT, because an early return would skip the restore and leave this table active for later
    // tests.
    const GuestFunctionTable before = activeGuestFunctionTable();
    const size_t skipped = registerGuestFunctionTable(storage.table(), functions, offsets);
    const std::string err = testing::internal::GetCapturedStderr();

    // fnB loses 0x100040 and 0x100044, the unaligned entry is one more, and the last function
    // loses both its entry 0x100040 and its resume point 0x100044: 2 + 1 + 2 = 5.
    EXPECT_EQ(skipped, 5u);
    EXPECT_EQ(err, "[function-table] registration skipped 5 entries outside generated dense table "
                   "[0x100000, 0x100040)\n");
    for (uint32_t a = 0x100000u; a < 0x100040u; a += 4) {
        const GuestFunction expected = a == 0x100000u || a == 0x100008u || a == 0x10000Cu ? fnA
                                       : a >= 0x100030u                                   ? fnB
                                                                                          : nullptr;
        EXPECT_EQ(activeGuestFunctionTable().find(a), expected) << std::hex << a;
    }
    EXPECT_EQ(activeGuestFunctionTable().base(), 0x100000u);
    EXPECT_EQ(activeGuestFunctionTable().find(0x100008u), fnA);
    EXPECT_EQ(activeGuestFunctionTable().find(0x10003Cu), fnB);
    EXPECT_EQ(activeGuestFunctionTable().find(0x100004u), nullptr);

    // A test's scoped table hides the registered one and gives it back.
    GuestFunction testSlots[1] = {fnB};
    {
        // The inner block sets the lifetime: the look-up after it needs the scoped table to be
        // gone already.
        test::ScopedGuestFunctionTable scoped(GuestFunctionTable(0x200000u, 0x200004u, 1, testSlots));
        EXPECT_EQ(activeGuestFunctionTable().find(0x200000u), fnB);
        EXPECT_EQ(activeGuestFunctionTable().find(0x100008u), nullptr);
    }
    EXPECT_EQ(activeGuestFunctionTable().find(0x100008u), fnA);
    installGuestFunctionTable(before);
}

TEST(GuestBranchKind, NamesAndCallKinds) {
    struct Case {
        uint32_t value;
        const char* name;
        bool call;
    };
    // Values 7 and 0xFFFFFFFF are odd like the two call kinds, so a test of the low bit alone
    // would wrongly take them for calls.
    for (const Case& c :
         {Case{0, "DirectJump", false}, Case{1, "DirectCall", true}, Case{2, "IndirectJump", false},
          Case{3, "IndirectCall", true}, Case{4, "Return", false}, Case{7, "Unknown", false},
          Case{0xFFFFFFFFu, "Unknown", false}}) {
        const auto kind = static_cast<GuestBranchKind>(c.value);
        EXPECT_STREQ(guestBranchKindName(kind), c.name) << c.value;
        EXPECT_EQ(isGuestCallKind(kind), c.call) << c.value;
    }
}

} // namespace
} // namespace nxr
