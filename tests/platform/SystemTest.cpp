/*
 * Checks three small system services by their outside effect: the thread name as pthread reports
 * it, the path of the running program, and the text an error message leaves on standard error.
 */
#include "nxrRuntime/platform/System.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

namespace nxr::platform {
namespace {

std::string nameOfThisThread() {
    // The buffer is larger than the 16 bytes, terminator included, that Linux allows for a name.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(SystemTest, ThreadNamesKeepTheFirst15Bytes) {
    struct Case {
        const char* given;
        const char* kept;
    };
    // The 22 bytes of the second name are cut to 15. Linux refuses a longer name outright, so the
    // cut must come before the system call.
    const Case cases[] = {
        {"GameThread", "GameThread"}, {"VeryLongThreadNameHere", "VeryLongThreadN"}, {"", ""}};
    for (const Case& c : cases) {
        std::string seen;
        // Each case gets its own thread, which leaves the test runner's name alone.
        std::thread t([&] {
            setThreadName(c.given);
            seen = nameOfThisThread();
        });
        t.join();
        EXPECT_EQ(seen, c.kept);
    }
}

TEST(SystemTest, ExecutablePathIsThisTestBinary) {
    const auto path = executablePath();
    // Ties the test to the name of its binary: renaming the build target means changing this
    // string.
    EXPECT_EQ(path.filename(), "platform_tests");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(executableFolder(), path.parent_path());
}

TEST(SystemTest, MessageWithoutADisplayGoesToStandardError) {
    // The tests run on the offscreen video driver: no box may appear (it would wait for a click).
    ::testing::internal::CaptureStderr();
    showErrorMessage("Kestrune: Ashen Quill", "The game data was not found.");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Title and text must appear joined by a colon and a space.
    EXPECT_NE(err.find("Kestrune: Ashen Quill: The game data was not found."), std::string::npos) << err;
}

} // namespace
} // namespace nxr::platform
