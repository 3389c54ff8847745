// A translated EE program runs VU0 micro subroutines through VCALLMS and VCALLMSR: the registers it
// hands over reach the micro program, what the program computes (with the unit's stalls, its
// divide through Q, a counted loop, round toward zero) comes back in the context's VU0 registers
// and in VU0 data memory, a second call starts where CMSAR0 says on what the first left, and the
// EE code after the calls rounds to nearest again.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "nxrRuntime/ee/Ps2Float.h"
#include "tests/tools/GuestProgram.h"

namespace nxr::translated::vu0_guest {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

// An exact double (a sum or product of two floats here) narrowed toward zero, as the unit rounds.
uint32_t towardZero(double exact) {
    float f = static_cast<float>(exact);
    if (std::fabs(static_cast<double>(f)) > std::fabs(exact)) {
        f = std::nextafter(f, 0.0f);
    }
    return ps2FloatBits(f);
}
uint32_t addTowardZero(uint32_t a, uint32_t b) {
    return towardZero(double{ps2FloatFromBits(a)} + double{ps2FloatFromBits(b)});
}
uint32_t mulTowardZero(uint32_t a, uint32_t b) {
    return towardZero(double{ps2FloatFromBits(a)} * double{ps2FloatFromBits(b)});
}

class Vu0MicroCall : public ::testing::Test {
protected:
    GuestProgram p{VU0_GUEST_ELF, translated::vu0_guest::registerGuestFunctions};
    std::vector<uint32_t> words(const std::string& name, size_t count) {
        std::vector<uint32_t> out(count);
        std::memcpy(out.data(), p.rdram + p.symbol(name), count * 4);
        return out;
    }
};

TEST_F(Vu0MicroCall, SubroutinesComputeOnTheHandedRegistersAndLeaveTheirResults) {
    testing::internal::CaptureStderr();
    p.call("main", 10000);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("Untranslated"), std::string::npos) << log;
    EXPECT_EQ(log.find("[vu0]"), std::string::npos) << log;

    using V = std::vector<uint32_t>;
    EXPECT_EQ(words("sum_vf3", 4), (V{0x40000000, 0x40C00000, 0x3FC00000, 0x42000000})); // 2 6 1.5 32
    // Q = 1 / 3 toward zero (to nearest it would end in ...AB); 3Q = 0.99999994.
    const V vf4{0x3EAAAAAA, 0x3F2AAAAA, 0x3F7FFFFF, 0x3FAAAAAA};
    EXPECT_EQ(words("sum_vf4", 4), vf4);
    V vf5(4), vf6(4);
    const V vf3 = words("sum_vf3", 4);
    for (int l = 0; l < 4; ++l) {
        vf5[l] = addTowardZero(vf3[l], vf4[l]);
        vf6[l] = mulTowardZero(vf5[l], vf5[l]);
    }
    EXPECT_EQ(words("sum_vf5", 4), vf5);
    EXPECT_EQ(words("sum_vi2", 1)[0], 10u) << "4 + 3 + 2 + 1";
    EXPECT_EQ(words("sum_vi1", 1)[0], 0u);
    EXPECT_EQ(words("square_vf6", 4), vf6) << "the second call starts at CMSAR0 on what the first left";
    EXPECT_EQ(words("square_vi3", 1)[0], 7u);
    V data = vf5;
    data.insert(data.end(), vf6.begin(), vf6.end());
    EXPECT_EQ(words("data_quad", 8), data);
    EXPECT_EQ(words("third", 1)[0], 0x3EAAAAABu) << "EE code rounds to nearest after the calls";
    EXPECT_EQ(p.ctx.vu0Cmsar0, 13u);
}

} // namespace
} // namespace nxr
