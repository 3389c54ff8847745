// The sample guest program, translated, run by the real runtime and kernel: its start-up routine's
// kernel calls, two threads over a semaphore and an event flag, and a wait for vertical blanks that
// an INTC handler counts. Host time is the fake clock, so the vertical blanks come at once.

#include <gtest/gtest.h>

#include <cstring>

#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tests/support/FakeEeKernelHost.h"
#include "tools/generator/ElfImage.h"

namespace nxr::translated::kernel_sample {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

// The checksum main computes, worked out on the host.
int32_t expectedChecksum() {
    int32_t checksum = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t slot = 7 * (i + 3) + i * i;
        checksum = static_cast<int32_t>((static_cast<uint32_t>(checksum) << 3) ^
                                        static_cast<uint32_t>(checksum >> 29) ^ static_cast<uint32_t>(slot));
    }
    return checksum;
}

struct ExitSeen {
    static inline bool exited = false;
    static inline uint32_t code = 0;  // a0: what the start-up routine passes to exit
    static inline uint32_t value = 0; // v0: what main returned when it returns straight to exit
    // Stands for the runtime's exit: records the code and stops the kernel.
    static void exitStub(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
        exited = true;
        code = ctx->gpr32(kRegA0);
        value = ctx->gpr32(kRegV0);
        runtime->eeKernel()->requestStop();
        ctx->pc = 0;
    }
};

class SampleProgram : public ::testing::Test {
public:
    PS2Runtime runtime;
    uint8_t* rdram = nullptr;
    gen::ElfImage image = gen::ElfImage::fromFile(SAMPLE_ELF);
    test::FakeClock clock;
    std::string err;

    void SetUp() override {
        ASSERT_TRUE(runtime.memory.initialize(kRdramSize));
        rdram = runtime.memory.rdram;
        for (const gen::ElfSegment& seg : image.segments()) {
            const auto bytes = image.segmentBytes(seg);
            if (!bytes.empty()) {
                std::memcpy(rdram + (seg.vaddr & 0x1FFFFFF), bytes.data(), bytes.size());
            }
        }
        ASSERT_EQ(translated::kernel_sample::registerGuestFunctions(), 0u);
        // exit reaches the stub whether the caller jumps through the table or the translated exit
        // makes kernel call 4 (overridden, so the stub runs as that call's handler).
        ASSERT_TRUE(runtime.registerGuestFunction(symbol("exit"), &ExitSeen::exitStub));
        runtime.setSyscallOverride(rdram, 4, symbol("exit"));
        runtime.eeKernel()->setClock(&clock);
        ExitSeen::exited = false;
    }

    uint32_t symbol(const std::string& name) const {
        for (const gen::ElfSymbol& sym : image.symbols()) {
            if (sym.name == name) {
                return sym.value;
            }
        }
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    uint32_t word(const std::string& name) const {
        uint32_t w;
        std::memcpy(&w, rdram + symbol(name), 4);
        return w;
    }

    // Runs the scheduler from `boot`; false (with the reason) when the translation cannot run it.
    bool run(const R5900Context& boot, std::string& untranslated) {
        EeKernel& kernel = *runtime.eeKernel();
        testing::internal::CaptureStderr();
        kernel.reset(rdram, boot);
        try {
            kernel.runScheduler();
        } catch (const std::exception& e) {
            err = testing::internal::GetCapturedStderr();
            if (std::string(e.what()).rfind("Untranslated guest instruction", 0) == 0) {
                untranslated = e.what();
                return false;
            }
            ADD_FAILURE() << e.what();
            return true;
        }
        err = testing::internal::GetCapturedStderr();
        return true;
    }

    void expectFinished(uint32_t exitWord) {
        EXPECT_TRUE(ExitSeen::exited) << err;
        EXPECT_EQ(static_cast<int32_t>(exitWord), expectedChecksum()) << err;
        EXPECT_EQ(static_cast<int32_t>(word("sample_result")), expectedChecksum());
        EXPECT_GE(word("sample_vblanks"), 3u);
        EXPECT_GE(runtime.eeKernel()->vblankCount(), 3u);
        EXPECT_EQ(err.find("[Syscall TODO]"), std::string::npos) << err;
    }
};

TEST_F(SampleProgram, MainRunsItsThreadsAndVblankWaitThroughTheKernel) {
    // Entered at main as the start-up routine leaves it: gp set, stack at the top, ra = exit, the
    // init routine run.
    const uint32_t one = 1;
    std::memcpy(rdram + symbol("sample_init_done"), &one, 4);
    R5900Context boot;
    boot.pc = symbol("main");
    boot.setGpr32(kRegGp, symbol("_gp"));
    boot.setGpr32(kRegSp, 0x1FFFF00);
    boot.setGpr32(kRegRa, symbol("exit"));
    std::string untranslated;
    ASSERT_TRUE(run(boot, untranslated)) << untranslated;
    expectFinished(ExitSeen::value);
}

TEST_F(SampleProgram, DmacCausesReachTheKernelOnceItIsReset) {
    EXPECT_EQ(runtime.dmacInterruptSink, nullptr);
    EeKernel& kernel = *runtime.eeKernel();
    R5900Context boot;
    kernel.reset(rdram, boot);
    ASSERT_EQ(runtime.dmacInterruptSink, &raiseDmacInterrupt);
    kernel.addInterruptHandler(kDmac, 5, symbol("exit"), true, 0, 0, 0);
    runtime.dmacInterruptSink(rdram, &runtime, 5);
    EXPECT_EQ(kernel.pendingInvocationCount(), 1u);
}

TEST_F(SampleProgram, StartUpRoutineReachesMainAndExit) {
    R5900Context boot;
    boot.pc = image.entry();
    std::string untranslated;
    ASSERT_TRUE(run(boot, untranslated)) << untranslated;
    expectFinished(ExitSeen::code);
    EXPECT_EQ(word("sample_init_done"), 1u);
    // SetupThread recorded the top 32 KiB of RDRAM as the boot thread's stack.
    EXPECT_EQ(runtime.eeKernel()->findThread(1)->stack, 0x1FF8000u);
}

} // namespace
} // namespace nxr
