// NXR_IOP_TRACE=1000,2000 (set for this binary): both pcs are traced, each at most 12 times.

#include <gtest/gtest.h>

#include <string>

#include "tests/iop/IopTestRig.h"

namespace nxr::test {
namespace {

using namespace r3000;

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(IopTrace, EachListedPcIsTracedTwelveTimes) {
    IopRig rig;
    rig.load({J(0x2000), NOP}, 0x1000);
    rig.load({J(0x1000), NOP}, 0x2000);
    // The second load left pc at 0x2000, so it is put back to start the loop at the first jump.
    rig.state.pc = 0x1000;
    rig.state.gpr[a0] = 0xA0;
    rig.state.gpr[sp] = 0x5000;
    testing::internal::CaptureStderr();
    rig.steps(80); // each pc passes 20 times
    const std::string err = testing::internal::GetCapturedStderr();
    // The space after the address keeps a longer one such as 0x10000 from matching.
    EXPECT_EQ(countOf(err, "[iop:trace] pc=0x1000 "), 12u);
    EXPECT_EQ(countOf(err, "[iop:trace] pc=0x2000 "), 12u);
    EXPECT_EQ(countOf(err, "[iop:trace]"), 24u);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "[iop:trace] pc=0x1000 v0=0x0 a0=0xa0 a1=0x0 a2=0x0 a3=0x0 s0=0x0 s1=0x0 ra=0x0 sp=0x5000\n");
}

} // namespace
} // namespace nxr::test
