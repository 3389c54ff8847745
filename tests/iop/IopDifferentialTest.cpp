// Plain C routines built for the IOP with the guest toolchain (-march=r3000) and run on the
// interpreter give what the same source built for the host gives.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "guest/tests/iop/routines.h"
#include "tests/iop/IopTestRig.h"
#include "tests/support/GuestElfImage.h"

namespace nxr::test {
namespace {

// Each test runs a routine twice, once as guest code on the interpreter and once as the host build
// called directly, and expects equal results. The fixture loads the guest ELF into the rig's
// memory, looks routines up by symbol name and passes their arguments as 32-bit words. Input
// reaches the guest through put, which has to come before the call that reads it. Routines that
// work in place are checked by reading the guest buffer back and comparing it with the host's
// copy.
constexpr uint32_t kBuffer = 0x100000; // data handed to the routines
constexpr uint32_t kSecondBuffer = 0x180000;

class IopDifferential : public testing::Test {
protected:
    void SetUp() override {
        image_ = std::make_unique<gen::ElfImage>(gen::ElfImage::fromFile(IOP_ROUTINES_ELF));
        loadIopProgram(*image_, rig_.memory);
    }
    uint32_t fn(const char* name) { return guestSymbol(*image_, name); }
    uint32_t call(const char* name, std::initializer_list<uint32_t> args) {
        return rig_.call(fn(name), args);
    }
    // A 64-bit result comes back in two registers, the low word in v0 and the high word in v1. v1
    // is read from the CPU state right after the call, before another call can overwrite it.
    uint64_t call64(const char* name, std::initializer_list<uint32_t> args) {
        const uint32_t lo = call(name, args);
        return uint64_t(rig_.state.gpr[r3000::v1]) << 32 | lo;
    }
    void put(uint32_t at, const void* data, size_t size) {
        ASSERT_TRUE(rig_.memory.writeBlock(at, data, size));
    }
    std::vector<uint8_t> get(uint32_t at, size_t size) {
        std::vector<uint8_t> out(size);
        EXPECT_TRUE(rig_.memory.readBlock(at, out.data(), size));
        return out;
    }

    IopRig rig_;
    std::unique_ptr<gen::ElfImage> image_;
    // The constant seed gives the same inputs on each run, so a failure can be reproduced. gtest
    // builds a new fixture for each test, so the sequence also starts afresh there.
    std::mt19937 random_{20261219};
};

TEST_F(IopDifferential, Crc32) {
    for (const size_t length : {0, 1, 7, 256, 4093}) {
        std::vector<uint8_t> bytes(length);
        for (uint8_t& b : bytes) {
            b = uint8_t(random_());
        }
        put(kBuffer, bytes.data(), bytes.size());
        EXPECT_EQ(call("iop_crc32", {kBuffer, uint32_t(length)}), iop_crc32(bytes.data(), uint32_t(length)))
            << length;
    }
}

TEST_F(IopDifferential, Sorting) {
    std::vector<std::vector<s32>> inputs;
    std::vector<s32> shuffled(300);
    for (s32& v : shuffled) {
        v = s32(random_()) >> 8;
    }
    inputs.push_back(shuffled);
    std::vector<s32> descending(100);
    for (size_t i = 0; i < descending.size(); ++i) {
        descending[i] = 1000 - s32(i) * 7;
    }
    inputs.push_back(descending);
    // Duplicates, both signs and the two extremes: a comparison done by subtraction would overflow
    // on INT32_MIN against INT32_MAX.
    inputs.push_back({5, -5, 5, 0, INT32_MIN, INT32_MAX, -1, 5, 0});
    inputs.push_back({42});
    for (std::vector<s32>& v : inputs) {
        // The guest gets its copy before the host sorts v in place; the other way round it would
        // be handed sorted input.
        put(kBuffer, v.data(), v.size() * 4);
        call("iop_sort", {kBuffer, uint32_t(v.size())});
        iop_sort(v.data(), s32(v.size()));
        const std::vector<uint8_t> sorted = get(kBuffer, v.size() * 4);
        EXPECT_EQ(std::memcmp(sorted.data(), v.data(), sorted.size()), 0) << v.size();
    }
}

TEST_F(IopDifferential, IntegerMaths) {
    const uint32_t values[] = {0,
                               1,
                               2,
                               3,
                               7,
                               10,
                               100,
                               12345,
                               65535,
                               65536,
                               0x7FFFFFFF,
                               0x80000000,
                               0x80000001,
                               0xFFFFFFFF,
                               0xFFFFFFFE,
                               0xDEADBEEF,
                               0x12345678,
                               0x00FF00FF,
                               uint32_t(-100),
                               uint32_t(-7)};
    for (const uint32_t a : values) {
        SCOPED_TRACE(testing::Message() << "a = " << a);
        EXPECT_EQ(call("iop_isqrt", {a}), iop_isqrt(a));
        EXPECT_EQ(call("iop_collatz", {a}), iop_collatz(a));
        EXPECT_EQ(call("iop_classify", {a}), iop_classify(a));
        for (const uint32_t b : values) {
            SCOPED_TRACE(testing::Message() << "b = " << b);
            EXPECT_EQ(call("iop_gcd", {a, b}), iop_gcd(a, b));
            EXPECT_EQ(call("iop_shifts", {a, b}), iop_shifts(a, b));
            EXPECT_EQ(call("iop_compare", {a, b}), iop_compare(s32(a), s32(b)));
            EXPECT_EQ(call64("iop_mul64", {a, b}), uint64_t(iop_mul64(s32(a), s32(b))));
            // Division by zero is undefined in C and can trap on the host, so these pairs are left
            // out.
            if (b != 0) {
                EXPECT_EQ(call("iop_udivmix", {a, b}), iop_udivmix(a, b));
                // 0x80000000 / -1 would be 2147483648, one more than an s32 holds, which is
                // undefined for the signed routine. The unsigned one still runs on this pair.
                if (!(a == 0x80000000 && b == 0xFFFFFFFF)) {
                    EXPECT_EQ(call("iop_divmix", {a, b}), uint32_t(iop_divmix(s32(a), s32(b))));
                }
            }
        }
    }
}

TEST_F(IopDifferential, Strings) {
    const char* texts[] = {"", "a", "IOP", "Kestrune: Ashen Quill", "cdrom0:\\MODULES\\SIO2MAN.IRX;1"};
    for (const char* a : texts) {
        SCOPED_TRACE(a);
        put(kBuffer, a, std::strlen(a) + 1);
        EXPECT_EQ(call("iop_strlen", {kBuffer}), iop_strlen(a));
        for (const char* b : texts) {
            // The terminator is copied too, because the buffer still holds the previous text: when
            // the inner loop starts again with "", that zero byte is what hides the long path left
            // there.
            put(kSecondBuffer, b, std::strlen(b) + 1);
            EXPECT_EQ(call("iop_strcmp", {kBuffer, kSecondBuffer}), uint32_t(iop_strcmp(a, b))) << b;
        }
        std::string reversed = a;
        iop_reverse(reversed.data());
        // Reversal works in place, so it comes after the comparisons that need the text in kBuffer
        // unchanged.
        call("iop_reverse", {kBuffer});
        EXPECT_EQ(rig_.memory.readString(kBuffer, 256), reversed);
    }
    for (const s32 v : {0, 7, -7, 1234567, INT32_MIN, INT32_MAX, -1}) {
        char host[16];
        const u32 length = iop_format(host, v);
        EXPECT_EQ(call("iop_format", {kBuffer, uint32_t(v)}), length);
        EXPECT_EQ(rig_.memory.readString(kBuffer, 16), host);
    }
}

TEST_F(IopDifferential, UnalignedWordsThroughLwlLwrAndSwlSwr) {
    // 61 is 15 words and one byte, so the length is not a whole number of words.
    std::vector<uint8_t> bytes(61);
    for (uint8_t& b : bytes) {
        b = uint8_t(random_());
    }
    // Offsets 0 to 3 put the data at each position within a word. The host sum is taken from the
    // same bytes, so the result must not depend on the alignment.
    for (uint32_t offset = 0; offset < 4; ++offset) {
        put(kBuffer + offset, bytes.data(), bytes.size());
        EXPECT_EQ(call("iop_unaligned_sum", {kBuffer + offset, uint32_t(bytes.size())}),
                  iop_unaligned_sum(bytes.data(), uint32_t(bytes.size())))
            << offset;
    }
    std::vector<uint8_t> host = bytes;
    put(kBuffer, bytes.data(), bytes.size());
    call("iop_unaligned_store", {kBuffer, uint32_t(bytes.size()), 0x13579BDF});
    iop_unaligned_store(host.data(), uint32_t(host.size()), 0x13579BDF);
    // The whole block is compared, so a byte that one side changes and the other leaves alone
    // shows up as well.
    EXPECT_EQ(get(kBuffer, host.size()), host);
}

} // namespace
} // namespace nxr::test
