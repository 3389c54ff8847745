// The EE kernel's vertical blank reaches the IOP: both edges run the vblank handlers that IOP code
// registered, as guest calls on the runtime's own IOP.

#include <gtest/gtest.h>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/sif/IopCore.h"
#include "tests/iop/IopEmulatorRig.h"

namespace nxr {
namespace {

using namespace test::r3000;

constexpr uint32_t kCounts = 0x8000; // a word per edge

TEST(IopVblankReachTest, TheEesVerticalBlankRunsTheIopsHandlersOfEachEdge) {
    PS2Runtime rt;
    ASSERT_TRUE(rt.memory.initialize(kRdramSize));
    iop::detail::IopEmulator& emu = rt.iopCore->emulator();
    iop::IopMemory& memory = emu.memory();
    test::writeRigImportTables(memory);

    // Each handler counts in its edge's word; the registration runs as IOP code would.
    test::IopAsm a{memory, 0x10000};
    uint32_t handlers[2];
    for (uint32_t edge = 0; edge < 2; ++edge) {
        handlers[edge] = a.here();
        a.increment(kCounts + 4 * edge).ret();
    }
    const uint32_t registration = a.here();
    for (uint32_t edge = 0; edge < 2; ++edge) {
        a.li(a0, edge).li(a1, 64).li(a2, handlers[edge]).li(a3, 0).call("vblank", 8);
    }
    a.endCall();
    emu.executor().callGuestFunction(registration, 0, 0, 0, 0, 0);

    EeKernel& kernel = *rt.eeKernel();
    for (int field = 0; field < 3; ++field) {
        kernel.handleEvent({kEventVblankStart, 0, 0});
        kernel.handleEvent({kEventVblankEnd, 0, 0});
    }
    kernel.handleEvent({kEventVblankStart, 0, 0});
    EXPECT_EQ(memory.read32(kCounts), 4u) << "blank starts";
    EXPECT_EQ(memory.read32(kCounts + 4), 3u) << "blank ends";
}

} // namespace
} // namespace nxr
