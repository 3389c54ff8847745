// The run on a real (offscreen) window: how each way of ending a run is told apart, and that no end,
// an exception in the present loop included, leaves the game thread or the audio callback running.

#include "nxrRuntime/ee/GuestFunctionTable.h"
#include "nxrRuntime/kernel/EeKernel.h"
#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/runtime/AudioStreamFeed.h"
#include "nxrRuntime/runtime/CpuFramePresenter.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "nxrRuntime/runtime/RuntimeFrontEnd.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"
#include "tests/support/KeepLoadedLibrariesMapped.h"
#include "tests/support/ScopedGuestFunctionTable.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

namespace nxr {
namespace {

using test::ScopedGuestFunctionTable;

// The range has to cover both addresses below, the one with a function and the one without.
constinit GuestFunctionTableStorage<0x100000u, 0x100100u> runTable;
constexpr uint32_t kEntry = 0x100008;
// Inside the table's range, but no function is stored here, so a jump to it finds no translation.
constexpr uint32_t kNoCode = 0x100090;

enum class Guest { Spin, Throw, FatalStub, ExitThread, JumpToNoCode, AskToExit, Sleep };
// Atomic because the test thread sets it and the game thread reads it.
std::atomic<Guest> guestMode{Guest::Spin};
// Also tells the other threads that the game thread has started: several waits below spin until it
// leaves 0.
std::atomic<int> guestCalls{0};

// Stands for the whole guest program. Where a mode leaves pc at kEntry, the function is entered
// again while the run lasts, so guestCalls keeps growing for as long as a spinning game thread
// lives.
void bootFunction(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ++guestCalls;
    switch (guestMode.load()) {
        case Guest::Spin:
            ctx->pc = kEntry;
            runtime->checkYield(32);
            return;
        case Guest::Throw:
            throw std::runtime_error("guest fault");
        case Guest::FatalStub:
            throw ps2_stubs::FatalStubError("Unimplemented PS2 stub called: sceTest");
        case Guest::ExitThread:
            ps2_syscalls::ExitThread(rdram, ctx, runtime);
            return;
        case Guest::JumpToNoCode:
            ctx->pc = kNoCode;
            return;
        case Guest::AskToExit:
            runtime->requestStop();
            ctx->pc = kEntry;
            return;
        case Guest::Sleep:
            // Set before the thread blocks, so that a wakeup would enter this function again and
            // show in guestCalls.
            ctx->pc = kEntry;
            ps2_syscalls::SleepThread(rdram, ctx, runtime); // nothing wakes it
            return;
    }
}

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTable.table().store(kEntry, &bootFunction);
        freshRuntime();
    }

    // A run closes the window, so every run gets a runtime of its own.
    void freshRuntime() {
        guestCalls = 0;
        // The old runtime goes before the new one is built. Assigning the new one directly would
        // construct it first and leave two alive at once.
        runtime.reset();
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->initialize("run loop test"));
        test::keepLoadedLibrariesMapped();
        runtime->mainContext.pc = kEntry;
    }

    // The mode is stored before run() starts the guest. run() returns only when the run has ended,
    // so the outcome read afterwards is final.
    RunOutcome runWith(Guest mode) {
        guestMode = mode;
        runtime->run();
        return runtime->runOutcome();
    }

    // Declared before the runtime and so destroyed after it: the function table outlives the
    // runtime that uses it.
    ScopedGuestFunctionTable scoped_{runTable.table()};
    std::unique_ptr<PS2Runtime> runtime;
};

TEST_F(RunLoopTest, GameThreadExceptionsEndTheRunAsAFailureWithTheirMessage) {
    struct Case {
        Guest mode;
        const char* line;
    };
    for (const Case& c : {Case{Guest::Throw, "Error during program execution: guest fault\n"},
                          Case{Guest::FatalStub,
                               "Error during program execution: Unimplemented PS2 stub called: sceTest\n"}}) {
        freshRuntime();
        testing::internal::CaptureStderr();
        const RunOutcome outcome = runWith(c.mode);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(outcome, RunOutcome::GameThreadError);
        EXPECT_NE(exitCodeFor(outcome), 0);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

TEST_F(RunLoopTest, GuestEndingItsLastThreadEndsTheRunAsFinished) {
    EXPECT_EQ(runWith(Guest::ExitThread), RunOutcome::GuestFinished);
    EXPECT_EQ(exitCodeFor(RunOutcome::GuestFinished), 0);
}

// Like ExitThread, this leaves no guest thread to run, but the outcome must differ: ending at
// missing code is a failure with a nonzero exit code, and the log says why.
TEST_F(RunLoopTest, ThreadsEndedAtCodeWithoutTranslationEndTheRunAsAFailure) {
    testing::internal::CaptureStderr();
    const RunOutcome outcome = runWith(Guest::JumpToNoCode);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, RunOutcome::MissingGuestCode);
    EXPECT_NE(exitCodeFor(outcome), 0);
    EXPECT_NE(log.find("[run] no guest thread is left to run (guest code without a translation was reached)"),
              std::string::npos)
        << log;
}

TEST_F(RunLoopTest, WindowCloseAndGuestExitStopTheRunAsASuccess) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Queued before the run starts, so the close is already waiting when the present loop first
    // looks at events. The guest must still have been entered at least once.
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    EXPECT_EQ(runWith(Guest::Spin), RunOutcome::Stopped);
    EXPECT_GT(guestCalls.load(), 0);
    EXPECT_TRUE(runtime->eeKernel()->stopRequested());
    EXPECT_FALSE(runtime->frontEnd->window.isReady()); // the run closed it

    freshRuntime();
    EXPECT_EQ(runWith(Guest::AskToExit), RunOutcome::Stopped);
}

// A sleeping thread is not an ended one: with nothing runnable the scheduler must idle, not report
// GuestFinished.
TEST_F(RunLoopTest, AThreadThatWaitsKeepsTheRunGoingUntilTheWindowCloses) {
    std::thread closer([] {
        // The close is sent only after the guest was entered, so the run cannot end before the
        // thread sleeps for want of a start.
        while (guestCalls.load() == 0) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the scheduler idles meanwhile
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    const RunOutcome outcome = runWith(Guest::Sleep);
    closer.join();
    EXPECT_EQ(outcome, RunOutcome::Stopped);
    // The one entry that went to sleep; a second would mean that SleepThread returned or the
    // thread was woken.
    EXPECT_EQ(guestCalls.load(), 1);
}

class ThrowingDisplay final : public DisplayFrameSource {
public:
    void refreshDisplay() override {}
    bool copyDisplayFrame(std::vector<uint8_t>&, int32_t&, int32_t&) override {
        // Only once the game thread runs, so that the test sees it stopped.
        while (guestCalls.load() == 0) {
            std::this_thread::yield();
        }
        throw std::runtime_error("display lost");
    }
};

TEST_F(RunLoopTest, PresentLoopExceptionStopsAndJoinsTheGameThreadBeforeItLeaves) {
    ThrowingDisplay display;
    runtime->displayFrameSource = &display;
    guestMode = Guest::Spin;
    EXPECT_THROW(runtime->run(), std::runtime_error); // std::thread would terminate if still joinable
    // A spinning guest that was still alive would raise the count during the sleep.
    const int calls = guestCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(guestCalls.load(), calls);
    EXPECT_TRUE(runtime->isStopRequested());
    EXPECT_FALSE(runtime->frontEnd->window.isReady());
    // The display is a local and dies with the test body, while the fixture's runtime lives on
    // until after it.
    runtime->displayFrameSource = nullptr;
}

// Counts the audio thread's requests.
class CountingRing final : public AudioFrameSource {
public:
    // Reports an empty queue, so the stream has nothing to take from popFrames. The counter is
    // atomic because the audio thread raises it while the test reads it.
    std::size_t queuedFrames() override {
        ++calls;
        return 0;
    }
    std::size_t popFrames(int16_t*, std::size_t) override { return 0; }
    std::atomic<int> calls{0};
};

// The stream runs from initialize() on, so no run() is needed here. The ring outlives the runtime,
// which lets a late callback be counted.
TEST_F(RunLoopTest, DestructionStopsTheAudioCallbackBeforeTheRuntimeGoes) {
    CountingRing ring;
    runtime->audioFrameSource = &ring;
    // Bounds the wait, so that a stream that does not start fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ring.calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GT(ring.calls.load(), 0) << "the audio stream never ran";
    runtime.reset();
    // Read after the destructor has returned: callbacks during the destruction are allowed, later
    // ones are not.
    const int calls = ring.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(ring.calls.load(), calls);
}

} // namespace
} // namespace nxr
