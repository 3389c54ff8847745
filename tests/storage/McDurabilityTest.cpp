// Card saves survive the death of the process: a writer killed with SIGKILL at any moment of a save
// leaves the old file or the new one, never a mix; and a save whose call has returned is on the
// host for the next process, on both ports.

#include "tests/storage/McTestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace ps2_storage::test {
namespace {

namespace fs = std::filesystem;
using namespace ps2_stubs;
using nxr::test::readWholeFile;

constexpr uint32_t kName = 0x00100000;
constexpr uint32_t kBuffer = 0x00200000;

// One save as a game does it: open with create and truncate, one write of the record, close.
void save(std::vector<uint8_t>& rdram, uint32_t port, const std::string& record) {
    nxr::R5900Context ctx;
    auto run = [&](nxr::GuestFunction stub, std::initializer_list<uint32_t> args) {
        int slot = 0;
        for (uint32_t a : args) {
            ctx.setGpr32(nxr::kRegA0 + slot++, a);
        }
        stub(rdram.data(), &ctx, nullptr);
    };
    std::memcpy(rdram.data() + kName, "/SAVE/data.bin", 15);
    std::memcpy(rdram.data() + kBuffer, record.data(), record.size());
    run(sceMcOpen, {port, 0, kName, 0x602});
    run(sceMcSync, {0, 0, kBuffer - 8});
    int32_t fd;
    std::memcpy(&fd, rdram.data() + kBuffer - 8, 4);
    run(sceMcWrite, {static_cast<uint32_t>(fd), kBuffer, static_cast<uint32_t>(record.size())});
    run(sceMcClose, {static_cast<uint32_t>(fd)});
}

std::string record(char fill, size_t size) {
    std::string r(size, fill);
    r.replace(0, 8, "KESTRUNE");
    return r;
}

// The card's files other than the temporaries of an interrupted replacement.
std::vector<std::string> visibleFiles(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kMcTemporaryPrefix, 0) != 0) {
            out.push_back(name);
        }
    }
    return out;
}

class McDurabilityTest : public McTest {
protected:
    void SetUp() override {
        McTest::SetUp();
        fs::create_directories(port0() / "SAVE");
        fs::create_directories(port1() / "SAVE");
    }
};

TEST_F(McDurabilityTest, AWriterKilledAtAnyPointLeavesTheOldOrTheNewSave) {
    const std::string oldSave = record('o', 96 * 1024), newSave = record('n', 160 * 1024);
    tree.temp().write("disc/mc0/SAVE/data.bin", oldSave);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < 60; ++round) {
        // Most rounds kill the writer at a time spread over several saves, so that the kill lands in
        // every step of one. Every tenth round lets it finish one or two saves and stop between them, so
        // both outcomes are seen however the host schedules the processes.
        const int finishedSaves = round % 10 == 0 ? 2 : round % 10 == 5 ? 1 : 0;
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::vector<uint8_t> rdram(nxr::kRdramSize);
            const char go = 1;
            if (finishedSaves > 0) {
                save(rdram, 0, newSave);
                if (finishedSaves > 1) {
                    save(rdram, 0, oldSave);
                }
                (void)!::write(started[1], &go, 1);
                ::pause(); // killed here, between saves
            }
            (void)!::write(started[1], &go, 1);
            for (;;) {
                save(rdram, 0, newSave);
                save(rdram, 0, oldSave);
            }
        }
        char go = 0;
        ASSERT_EQ(::read(started[0], &go, 1), 1);
        ::close(started[0]);
        ::close(started[1]);
        if (finishedSaves == 0) {
            ::usleep(static_cast<useconds_t>((round * 173) % 6000));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string now = readWholeFile(port0() / "SAVE" / "data.bin");
        ASSERT_TRUE(now == oldSave || now == newSave) << "round " << round << ": " << now.size() << " bytes";
        if (finishedSaves > 0) {
            EXPECT_EQ(now, finishedSaves == 1 ? newSave : oldSave) << "round " << round;
        }
        (now == oldSave ? sawOld : sawNew)++;
        EXPECT_EQ(visibleFiles(port0() / "SAVE"), std::vector<std::string>{"data.bin"});
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

TEST_F(McDurabilityTest, ASaveWhoseCallReturnedIsReadBackByTheNextProcess) {
    const std::string saves[2] = {record('0', 40000), record('1', 50000)};
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::vector<uint8_t> rdram(nxr::kRdramSize);
        save(rdram, 0, saves[0]);
        save(rdram, 1, saves[1]);
        const char done = 1;
        (void)!::write(ready[1], &done, 1);
        ::pause(); // killed here, before any orderly exit
    }
    char done = 0;
    ASSERT_EQ(::read(ready[0], &done, 1), 1);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);

    // A second process opens each card afresh and reads the save back.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        mcState() = McState{};
        std::vector<uint8_t> rdram(nxr::kRdramSize);
        nxr::R5900Context ctx;
        int failures = 0;
        for (uint32_t port = 0; port < 2; ++port) {
            std::memcpy(rdram.data() + kName, "SAVE/DATA.BIN", 14);
            ctx.setGpr32(nxr::kRegA0, port);
            ctx.setGpr32(nxr::kRegA1, 0);
            ctx.setGpr32(nxr::kRegA2, kName);
            ctx.setGpr32(nxr::kRegA3, 1);
            sceMcOpen(rdram.data(), &ctx, nullptr);
            ctx.setGpr32(nxr::kRegA1, 0);
            ctx.setGpr32(nxr::kRegA2, kBuffer - 8);
            sceMcSync(rdram.data(), &ctx, nullptr);
            int32_t fd;
            std::memcpy(&fd, rdram.data() + kBuffer - 8, 4);
            ctx.setGpr32(nxr::kRegA0, static_cast<uint32_t>(fd));
            ctx.setGpr32(nxr::kRegA1, kBuffer);
            ctx.setGpr32(nxr::kRegA2, 65536);
            sceMcRead(rdram.data(), &ctx, nullptr);
            ctx.setGpr32(nxr::kRegA1, 0);
            ctx.setGpr32(nxr::kRegA2, kBuffer - 8);
            sceMcSync(rdram.data(), &ctx, nullptr);
            int32_t got;
            std::memcpy(&got, rdram.data() + kBuffer - 8, 4);
            const std::string back(reinterpret_cast<const char*>(rdram.data() + kBuffer), got > 0 ? got : 0);
            failures += back != saves[port];
        }
        ::_exit(failures);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace ps2_storage::test
