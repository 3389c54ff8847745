// Stepping a busy module allocates nothing once it runs: two threads that hand a semaphore to each
// other, an interrupt handler, an alarm and a delayed thread, over many slices. Its own binary, because it
// replaces the global operator new to count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/iop/IopEmulatorRig.h"

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace nxr::test {
namespace {

using namespace r3000;

TEST(IopSteadyState, SteppingABusyModuleAllocatesNothing) {
    EmulatorRig rig;
    const int32_t ping = rig.createSema(1, 1);
    const int32_t pong = rig.createSema(0, 1);
    rig.startThread(rig.semaphorePlayer(ping, pong, 0), 20);
    rig.startThread(rig.semaphorePlayer(pong, ping, 1), 20);
    rig.startThread(rig.code([&](IopAsm& a) {
        const uint32_t loop = a.here();
        a.li(a0, 100).call("thbase", 33);
        a.increment(EmulatorRig::data(2));
        a.jumpTo(loop);
    }),
                    10);
    const uint32_t handler = rig.code([&](IopAsm& a) { a.increment(EmulatorRig::data(3)).ret(); });
    rig.guestImport("intrman", 4, 9, 0, handler, 0);
    rig.guestImport("intrman", 6, 9);
    rig.emu.raiseInterruptNow(9);
    const uint32_t alarm = rig.code([&](IopAsm& a) { a.increment(EmulatorRig::data(4)).li(v0, 700).ret(); });
    rig.memory.write32(EmulatorRig::data(10), 700);
    rig.guestImport("thbase", 35, EmulatorRig::data(10), alarm, 0);
    rig.emu.advance(50'000);

    const uint64_t before = allocations.load();
    for (int i = 0; i < 100; ++i) {
        rig.emu.raiseInterruptAt(9, rig.emu.cycles() + 500);
        rig.emu.advance(10'000);
    }
    EXPECT_EQ(allocations.load() - before, 0u);
    EXPECT_GT(rig.word(0), 10'000u);
    EXPECT_GT(rig.word(2), 200u);
    EXPECT_GE(rig.word(3), 100u);
    EXPECT_GT(rig.word(4), 1000u) << "the alarm was not re-armed";
}

} // namespace
} // namespace nxr::test
