// With NXR_IOP_INTR_MASK=0 (set for this whole binary; the switch is read once per process), a
// thread that disabled CPU interrupts is cut after its 256 steps like any other, and interrupts
// are delivered at every pass.

#include <gtest/gtest.h>

#include "tests/iop/IopEmulatorRig.h"

namespace nxr::test {
namespace {

TEST(IopInterruptMaskSwitch, OffLetsEventsThroughADisabledThread) {
    EmulatorRig rig;
    const uint32_t handler = rig.code([&](IopAsm& a) { a.increment(EmulatorRig::data(0)).ret(); });
    rig.guestImport("intrman", 4, 9, 0, handler, 0);
    rig.guestImport("intrman", 6, 9);
    rig.startThread(rig.code([&](IopAsm& a) {
        a.call("intrman", 8);
        a.jumpTo(a.here());
    }),
                    30);
    rig.emu.raiseInterruptAt(9, rig.emu.cycles() + 10);
    const uint64_t steps = rig.emu.instructionsRetired();
    rig.emu.advance(300);
    EXPECT_EQ(rig.word(0), 1u);
    EXPECT_LT(rig.emu.instructionsRetired() - steps, 400u) << "the slice was extended";
}

} // namespace
} // namespace nxr::test
