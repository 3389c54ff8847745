#pragma once

// A fresh card state over the storage folder tree's card root (port 0 "mc0", port 1 "mc1"), with
// helpers that call a card stub and take its result through sceMcSync.

#include "nxrRuntime/storage/McState.h"
#include "tests/storage/StorageTestSupport.h"

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace ps2_storage::test {

class McTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        mcState() = McState{};
        mcFileSelectCursor() = 0;
        call(ps2_stubs::sceMcInit, {});
    }
    void TearDown() override {
        mcState() = McState{};
        StorageTest::TearDown();
    }

    std::filesystem::path port0() const { return tree.disc() / "mc0"; }
    std::filesystem::path port1() const { return tree.disc() / "mc1"; }

    // Calls a card stub and returns the result sceMcSync reports for it.
    template <typename Stub>
    int32_t mc(Stub stub, std::initializer_list<uint32_t> args) {
        call(stub, args);
        EXPECT_EQ(v0(), 0u);
        call(ps2_stubs::sceMcSync, {0, kSyncCommand, kSyncResult});
        EXPECT_EQ(v0(), 1u);
        uint32_t result;
        std::memcpy(&result, at(kSyncResult), 4);
        return static_cast<int32_t>(result);
    }
    // A card path placed in guest memory, for the name arguments.
    uint32_t name(const std::string& text, int slot = 0) {
        const uint32_t address = kNames + 0x400 * static_cast<uint32_t>(slot);
        putString(address, text);
        return address;
    }
    int32_t open(const std::string& path, uint32_t flags, uint32_t port = 0) {
        return mc(ps2_stubs::sceMcOpen, {port, 0, name(path), flags});
    }

    static constexpr uint32_t kSyncCommand = 0x00180000;
    static constexpr uint32_t kSyncResult = 0x00180004;
    static constexpr uint32_t kNames = 0x00181000;
    static constexpr uint32_t kData = 0x00200000;
};

// Seconds since 1970 of a local date and time.
inline std::time_t localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = hour;
    when.tm_min = minute;
    when.tm_sec = second;
    when.tm_isdst = -1;
    return std::mktime(&when);
}

} // namespace ps2_storage::test
