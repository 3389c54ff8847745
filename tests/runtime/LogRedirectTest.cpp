/*
 * Checks how the log destination is chosen and how two output streams are switched to it. A
 * setting gives either a path or no value, which means keep the console. The redirection empties
 * the log once and then lets both streams append to it; if the log cannot be opened, both streams
 * keep their old target and a warning goes to the error stream.
 */
#include "nxrRuntime/runtime/LogRedirect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/TempFolder.h"

namespace nxr {
namespace {

namespace fs = std::filesystem;
using test::readWholeFile;
using test::TempFolder;

TEST(LogRedirect, LogFilePathFromTheVariable) {
    const fs::path folder = "/opt/k";
    // Unset and empty both select the default file in the given folder. Any other path is taken as
    // written, so a relative one is not placed under that folder.
    EXPECT_EQ(logFilePath(nullptr, folder), folder / "kestrune.log");
    EXPECT_EQ(logFilePath("", folder), folder / "kestrune.log");
    EXPECT_EQ(logFilePath("off", folder), std::nullopt);
    // Only the exact lower-case word keeps the console.
    EXPECT_EQ(logFilePath("OFF", folder), fs::path("OFF"));
    EXPECT_EQ(logFilePath("off ", folder), fs::path("off "));
    EXPECT_EQ(logFilePath("logs/run.log", folder), fs::path("logs/run.log"));
}

// Streams standing in for the console: each writes to its own file until redirected.
class LogRedirectStreams : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = std::fopen((dir_.path() / "console-out").c_str(), "w");
        err_ = std::fopen((dir_.path() / "console-err").c_str(), "w");
        ASSERT_TRUE(out_ && err_);
    }
    void TearDown() override {
        std::fclose(out_);
        std::fclose(err_);
    }
    std::string consoleOut() {
        // The stream buffers its text, so it must be flushed before the file is read back.
        std::fflush(out_);
        return readWholeFile(dir_.path() / "console-out");
    }
    std::string consoleErr() {
        std::fflush(err_);
        return readWholeFile(dir_.path() / "console-err");
    }

    TempFolder dir_;
    std::FILE* out_ = nullptr;
    std::FILE* err_ = nullptr;
};

TEST_F(LogRedirectStreams, BothStreamsAppendToOneEmptiedFile) {
    // Far longer than the new text, so leftovers would show if the file were not cut to zero
    // length.
    const fs::path log = dir_.write("kestrune.log", std::string(4096, 'x')); // an old, longer log
    // This short text is still in the stream's buffer when the redirection starts. It has to be
    // flushed to the old target first, or it would end up in the log.
    std::fputs("before\n", out_);
    ASSERT_TRUE(redirectStreamsToLog(log, out_, err_));
    std::fputs("out 1\n", out_);
    std::fputs("err 1\n", err_);
    std::fputs("out 2\n", out_);
    // Nothing is flushed between these writes, and err_ is not flushed at all before the log is
    // read. The expected order holds only if finished lines reach the file as they are written.
    std::fputs("err 2 without end", err_);
    std::fputs("\n", err_);
    std::fflush(out_);
    EXPECT_EQ(readWholeFile(log), "out 1\nerr 1\nout 2\nerr 2 without end\n");
    // What was written before the redirection stayed on the console.
    EXPECT_EQ(readWholeFile(dir_.path() / "console-out"), "before\n");
}

TEST_F(LogRedirectStreams, FailedOpenKeepsTheConsoleAndWarns) {
    // The parent folder does not exist, so opening fails; the redirection does not create folders.
    const fs::path log = dir_.path() / "no-such-folder" / "kestrune.log";
    EXPECT_FALSE(redirectStreamsToLog(log, out_, err_));
    std::fputs("still here\n", out_);
    std::fputs("fatal line\n", err_);
    EXPECT_EQ(consoleOut(), "still here\n");
    const std::string err = consoleErr();
    // rfind with position 0 tests for a prefix: the warning comes first, ahead of what the program
    // writes afterwards.
    EXPECT_EQ(err.rfind("[main] cannot open log file " + log.string(), 0), 0u) << err;
    EXPECT_NE(err.find("fatal line\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(log));
}

} // namespace
} // namespace nxr
