// Runs the real Kestrune executable headless with a settings file and a log file, and checks what a
// user or a launcher sees: the exit code and the log.

#include "tests/game/SampleCube.h"
#include "tests/game/SteeredScene.h"
#include "tests/support/ElfBuilder.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/ReferencePicture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace nxr {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

struct Result {
    int exitCode = -1;
    std::string log;
};

class KestruneEndToEndTest : public ::testing::Test {
protected:
    // Starts Kestrune with `args` and the test's log and settings; kills it once `bound` has passed.
    // `programName` is its argv[0], from which it finds the folder it runs from.
    Result runKestrune(std::vector<std::string> args, std::map<std::string, std::string> env = {},
                       std::chrono::seconds bound = std::chrono::seconds(60),
                       std::string programName = KESTRUNE_EXE) {
        env.emplace("SDL_VIDEODRIVER", "offscreen");
        env.emplace("SDL_AUDIODRIVER", "dummy");
        env["NXR_LOG_FILE"] = (folder.path() / "kestrune.log").string();
        // The OpenGL driver is unloaded when the window closes, and the leak checker can neither name
        // nor be told to ignore what it left behind. Our own leaks are caught by the in-process tests.
        env.emplace("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1");
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) {
                environment.push_back(entry);
            }
        }
        for (const auto& [name, value] : env) {
            environment.push_back(name + "=" + value);
        }
        args.insert(args.begin(), programName);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, KESTRUNE_EXE, nullptr, nullptr, argv.data(), envp.data()), 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "Kestrune did not end within " << bound.count() << " s";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Result result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.log = test::readWholeFile(folder.path() / "kestrune.log");
        return result;
    }

    std::string settingsFile() {
        return folder
            .write("settings.json",
                   R"({"version": 1, "game": {"disc1_path": ")" + folder.makeFolder("empty-disc").string() +
                       R"("}, "display": {"mode": "windowed", "width": 320, "height": 224}})")
            .string();
    }

    static bool has(const Result& r, const std::string& line) {
        return r.log.find(line) != std::string::npos;
    }

    // Runs the sample with every scanout shot kept in a new folder, again (a few times at most) while
    // the shots show nothing of the scene: under a heavy load the present loop may catch only the
    // graphics library's reset picture (640 x 448) from before the first swap.
    Result runShowingTheScene(fs::path& shots, std::map<std::string, std::string> env = {}) {
        env["NXR_SCANOUT_SHOTS_EVERY"] = "1";
        env["NXR_SCANOUT_SHOTS_MAX"] = "100000";
        Result r;
        for (int run = 1; run <= 4; ++run) {
            shots = folder.makeFolder("shots-" + std::to_string(run));
            env["NXR_SCANOUT_SHOTS"] = shots.string();
            r = runKestrune({SAMPLE_ELF, "--settings", settingsFile()}, env);
            if (r.exitCode != 0 || showsTheScene(shots)) {
                break;
            }
        }
        return r;
    }

    static bool showsTheScene(const fs::path& shots) {
        for (const fs::directory_entry& entry : fs::directory_iterator(shots)) {
            test::RgbaPicture picture;
            if (!test::readPng(entry.path(), picture) || picture.width != 640 || picture.height != 448) {
                return true;
            }
        }
        return false;
    }

    TempFolder folder;
};

TEST_F(KestruneEndToEndTest, SampleProgramRunsToItsExit) {
    const Result r = runKestrune({SAMPLE_ELF, "--settings", settingsFile()});
    EXPECT_TRUE(has(r, "Using argv boot path")) << r.log;
    EXPECT_TRUE(has(r, "[window] mode=windowed")) << r.log;
    EXPECT_EQ(r.exitCode, 0) << r.log;
    // main's checksum, printed through the host sprintf and puts; then exit (a forwarder to the host
    // exit) stops the run.
    EXPECT_TRUE(has(r, "[sample] checksum=46409007\n")) << r.log;
    // Its chain to the GIF went through the DMA library's send, the DMA controller and the DMAC
    // interrupt; the end tag stays in TADR.
    EXPECT_TRUE(has(r, "[sample] GIF chain done: end tag at +48, DMAC cause 2\n")) << r.log;
    // A 16 x 8 image went to GS local memory over path 3 and came back through a local-to-host
    // transfer unchanged; the guest compares it with its own checksum of the source.
    EXPECT_TRUE(has(r, "[sample] GS round trip: 512 bytes, checksum 0x0f726e14\n")) << r.log;
    EXPECT_TRUE(has(r, "[sample] GS round trip matches the image\n")) << r.log;
    // The SIF: its registers answer the start-up poll at once (kernel call 122), bytes go to IOP
    // memory by SIF DMA (kernel call 119) and come back, and a module the sample loads (its file is
    // not on the disc, so the high-level service stands in) answers a remote procedure call.
    EXPECT_TRUE(has(r, "[sample] sif: the IOP is up after 0 polls\n")) << r.log;
    EXPECT_TRUE(has(r, "[sample] sif dma: 32 bytes to the IOP and back, the same\n")) << r.log;
    EXPECT_TRUE(has(r, "[sample] sif dma: the transfer is complete\n")) << r.log;
    EXPECT_TRUE(has(r, "[IOP:HLE] fallback module='cdrom0:\\MODULES\\DBCMAN.IRX;1'")) << r.log;
    EXPECT_TRUE(has(r, "[sample] sif rpc: version 0x310 0x310\n")) << r.log;
    EXPECT_TRUE(has(r, "[sample] sif rpc: the call is done\n")) << r.log;
    // The sample's own module, built from source and placed on its disc, is loaded from there with
    // its tag argument, runs on the IOP and answers through its server: the tag and the text reversed
    // and upper-cased.
    EXPECT_TRUE(has(r, "[nxrIOP] [IOP] loaded IRX id=1 ")) << r.log;
    EXPECT_TRUE(has(r, "[IOP printf] sample module: started with 2 arguments, tag 'iop:'\n")) << r.log;
    EXPECT_TRUE(has(r, "[sample] sif module: the IOP answered 'iop:LLIUQ NEHSA' for 11 bytes\n")) << r.log;
    EXPECT_FALSE(has(r, "[run] no guest thread is left to run")) << r.log;
    EXPECT_FALSE(has(r, "Error")) << r.log;
}

// The sample's 2D scene, drawn through the graphics and packet libraries over GIF path 3 into two
// frame buffers shown in turn, with the cube that VU1 transforms and draws over it, reaches the
// window. Which frames the present loop catches depends on the machine's load, and the frames differ
// only in where the sprite is and how the cube is turned: after the library's reset picture (640 x
// 448, while the first frame is drawn), every snapshot shows the whole sprite at one of its printed
// positions and the cube's faces in its square, frames never go back, the rest of the scene equals
// the reference exactly, and a snapshot of the final frame (the reference itself) equals it
// everywhere. Under a heavy load the present loop may catch only a frame or two of a run, all of them
// from before the first swap: such a run shows nothing of the scene and is made again, a few times at
// most.
TEST_F(KestruneEndToEndTest, SampleSceneReachesTheScanout) {
    fs::path shots;
    const Result r = runShowingTheScene(shots);
    ASSERT_EQ(r.exitCode, 0) << r.log;
    constexpr int kSprite = 16;
    std::vector<std::pair<int, int>> positions;
    for (int frame = 0; frame < 8; ++frame) {
        positions.emplace_back(24 + frame * 22, 150 + (frame & 3) * 6);
        const std::string line = "[scene2d] sprite at " + std::to_string(positions.back().first) + "," +
                                 std::to_string(positions.back().second) + "\n";
        EXPECT_TRUE(has(r, line)) << line << r.log;
    }
    EXPECT_TRUE(has(r, "[scene2d] done\n")) << r.log;
    // Each frame VU1 put the cube's first vertex where that frame's turn takes it (to an eighth of a
    // pixel: the guest's sine series and the VU's rounding toward zero stand between).
    const std::vector<std::pair<int, int>> vertices = test::printedCubeVertices(r.log);
    ASSERT_EQ(vertices.size(), 8u) << r.log;
    for (int frame = 0; frame < 8; ++frame) {
        const auto [x, y] = test::expectedCubeVertexZero(frame);
        EXPECT_NEAR(vertices[frame].first, x, 2.0) << "frame " << frame;
        EXPECT_NEAR(vertices[frame].second, y, 2.0) << "frame " << frame;
    }

    std::map<uint64_t, fs::path> byTick; // tick-<vertical blank>.png
    for (const fs::directory_entry& entry : fs::directory_iterator(shots)) {
        byTick[std::stoull(entry.path().filename().string().substr(5))] = entry.path();
    }
    ASSERT_FALSE(byTick.empty()) << r.log;
    const std::string referenceName = "tests/game/reference/scene2d.png";
    test::RgbaPicture reference;
    const bool updating = std::getenv("NXR_UPDATE_REFERENCE_PICTURES") != nullptr;
    ASSERT_TRUE(updating || test::readPng(test::referencePath(referenceName), reference));
    auto inSquare = [](int x, int y, std::pair<int, int> at) {
        return x >= at.first && x < at.first + kSprite && y >= at.second && y < at.second + kSprite;
    };
    int lastFrame = 0;
    bool sceneShown = false;
    for (const auto& [tick, path] : byTick) {
        SCOPED_TRACE(path.string());
        test::RgbaPicture picture;
        ASSERT_TRUE(test::readPng(path, picture));
        if (!sceneShown && picture.width == 640 && picture.height == 448) {
            continue; // the reset's display, before the first swap shows a frame
        }
        sceneShown = true;
        ASSERT_EQ(picture.width, 320);
        ASSERT_EQ(picture.height, 224);
        const auto pixel = [&](int x, int y) {
            const uint8_t* p = &picture.rgba[(static_cast<size_t>(y) * 320 + x) * 4];
            return std::array<uint8_t, 4>{p[0], p[1], p[2], p[3]};
        };
        int frame = -1;
        for (int f = 0; f < 8 && frame < 0; ++f) {
            bool whole = true;
            for (int i = 0; i < kSprite * kSprite && whole; ++i) {
                whole = pixel(positions[f].first + i % kSprite, positions[f].second + i / kSprite) ==
                        std::array<uint8_t, 4>{255, 240, 64, 255};
            }
            frame = whole ? f : -1;
        }
        ASSERT_GE(frame, lastFrame) << "no sprite, or an earlier frame after a later one";
        lastFrame = frame;
        EXPECT_EQ(test::checkCube(picture), "") << "frame " << frame;
        if (frame == 7) {
            EXPECT_EQ(test::compareWithReference(picture, referenceName), "");
        } else if (!updating) {
            size_t differing = 0;
            for (int y = 0; y < 224; ++y) {
                for (int x = 0; x < 320; ++x) {
                    const bool mayDiffer =
                        test::inCubeSquare(x, y) || std::any_of(positions.begin(), positions.end(),
                                                                [&](auto at) { return inSquare(x, y, at); });
                    const size_t at = (static_cast<size_t>(y) * 320 + x) * 4;
                    differing +=
                        !mayDiffer && !std::equal(picture.rgba.begin() + at, picture.rgba.begin() + at + 4,
                                                  reference.rgba.begin() + at);
                }
            }
            EXPECT_EQ(differing, 0u) << "pixels of frame " << frame << " differ from the reference";
        }
    }
    EXPECT_TRUE(sceneShown) << "no snapshot of the scene";
}

// NXR_PAD_SCRIPT holds right on the first eight socket reads, one a frame: the sprite goes 8 pixels
// right every frame from where the scene starts it, and every scanout shot shows it at one of those
// places, the rest of the scene as it is.
TEST_F(KestruneEndToEndTest, PadScriptSteersTheSampleSprite) {
    fs::path shots;
    const Result r = runShowingTheScene(shots, {{"NXR_PAD_SCRIPT", "0:right:8"}});
    ASSERT_EQ(r.exitCode, 0) << r.log;
    std::vector<std::pair<int, int>> expected;
    for (int frame = 0; frame < 8; ++frame) {
        expected.emplace_back(24 + 8 * (frame + 1), 150);
        const std::string read = "[pad2:script] read=" + std::to_string(frame) + " buttons=0xffdf\n";
        EXPECT_TRUE(has(r, read)) << read << r.log;
        EXPECT_TRUE(has(r, "[pad] frame " + std::to_string(frame) + " buttons=0xffdf\n")) << r.log;
    }
    EXPECT_EQ(test::printedSpritePositions(r.log), expected) << r.log;
    EXPECT_EQ(test::checkShotsFollowSprite(shots, expected), "");
}

// The sample and its disc in a folder of their own: it reads a disc file through sceCd and fio,
// saves a record to memory card 1 (the settings' saves folder), lists the card and loads it back.
TEST_F(KestruneEndToEndTest, SampleReadsItsDiscAndKeepsItsSaveOnTheCard) {
    const fs::path disc = folder.makeFolder("disc");
    fs::copy_file(SAMPLE_ELF, disc / "SLUS_990.17");
    fs::copy(SAMPLE_DISC, disc, fs::copy_options::recursive);
    const Result r = runKestrune({(disc / "SLUS_990.17").string(), "--settings", settingsFile()});
    EXPECT_EQ(r.exitCode, 0) << r.log;
    const char* lines[] = {
        "[sample] disc: README.TXT is 104 bytes\n",
        "[sample] disc by sceCd: Kestrune sample disc: this file is read \n",
        "[sample] disc by fio: 104 bytes, the same as by sceCd\n",
        "[sample] card 1 save: folder 0, 32 bytes written\n",
        "[sample] card 1 folder: 3 entries\n",
        "[sample] card 1 entry: . 0\n",
        "[sample] card 1 entry: .. 0\n",
        "[sample] card 1 entry: SAVE.DAT 32\n",
        "[sample] card 1 load: 32 bytes, the record matches\n",
        "[sample] card 1 record: level 2, score 31337\n",
        "[sample] checksum=46409007\n",
    };
    for (const char* line : lines) {
        EXPECT_TRUE(has(r, line)) << line << r.log;
    }
    const std::string save = test::readWholeFile(folder.path() / "saves" / "mc0" / "KESTRUNE" / "SAVE.DAT");
    ASSERT_EQ(save.size(), 32u);
    EXPECT_EQ(save.substr(0, 8), "KESTRUNE");
    int32_t level, score;
    std::memcpy(&level, save.data() + 8, 4);
    std::memcpy(&score, save.data() + 12, 4);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(score, 31337);
    EXPECT_EQ(save.substr(16, 6), std::string("Quill\0", 6));
    EXPECT_TRUE(fs::is_directory(folder.path() / "saves" / "mc1"));
}

TEST_F(KestruneEndToEndTest, EntryWithoutTranslatedCodeEndsTheRunWithAFailureCode) {
    test::ElfBuilder elf;
    elf.entry = 0x200000;
    elf.add(test::segmentAt(0x200000, std::string(16, '\0')));
    const std::string path = folder.write("notranslation.elf", elf.build()).string();
    const Result r = runKestrune({path, "--settings", settingsFile()});
    EXPECT_EQ(r.exitCode, 4) << r.log;
    EXPECT_TRUE(has(r, "[guest-branch:missing-target]")) << r.log;
    EXPECT_TRUE(has(r, "[run] no guest thread is left to run (guest code without a translation was reached)"))
        << r.log;
}

TEST_F(KestruneEndToEndTest, FailuresBeforeTheRunExitWithOneAndSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string line;
    };
    const std::string settings = settingsFile();
    const std::string missing = (folder.path() / "absent.elf").string();
    const std::vector<Case> cases = {
        {{missing, "--settings", settings}, {}, "Failed to load ELF file: " + missing + "\n"},
        {{"--settings", settings},
         {},
         "[main] fatal exception: The game data was not found. Start KestruneLauncher, select your Disc 1 "
         "ISO and press PLAY.\n"},
        {{SAMPLE_ELF, "--settings", settings},
         {{"SDL_VIDEODRIVER", "no-such-driver"}},
         "Failed to initialize PS2 runtime\n"},
    };
    for (const Case& c : cases) {
        const Result r = runKestrune(c.args, c.env);
        EXPECT_EQ(r.exitCode, 1) << c.line << r.log;
        EXPECT_TRUE(has(r, c.line)) << r.log;
    }
}

// What a hostile or careless user names in place of a settings file or a boot executable ends the
// start quickly with a clear line: a directory, a FIFO (whose open would wait for a writer), an 8 GiB
// file, a width of 1e999.
TEST_F(KestruneEndToEndTest, HostileFilesAndSettingsEndQuicklyWithAClearLine) {
    const std::string settings = settingsFile();
    const fs::path program = folder.makeFolder("program") / "Kestrune";
    const std::string besideProgram = folder.makeFolder("program/settings.json").string();
    const std::string settingsFolder = folder.makeFolder("settings-folder").string();
    const std::string fifo = test::makeFifo(folder.path() / "fifo").string();
    const std::string elfFolder = folder.makeFolder("SLUS_990.17").string();
    const std::string huge =
        test::makeSparseFile(folder.path() / "huge.elf", 8ull << 30, test::readWholeFile(SAMPLE_ELF))
            .string();
    const std::string wide =
        folder.write("wide.json", R"({"display": {"mode": "windowed", "width": 1e999}})").string();
    auto notRegular = [](const std::string& path) {
        return std::vector<std::string>{"[settings] " + path + " is not a regular file\n",
                                        "[settings] cannot read " + path + ", using defaults\n"};
    };
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string programName;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {"settings.json beside the program is a folder",
         {SAMPLE_ELF},
         program.string(),
         0,
         notRegular(besideProgram)},
        {"--settings names a folder",
         {SAMPLE_ELF, "--settings", settingsFolder},
         KESTRUNE_EXE,
         0,
         notRegular(settingsFolder)},
        {"--settings names a FIFO", {SAMPLE_ELF, "--settings", fifo}, KESTRUNE_EXE, 0, notRegular(fifo)},
        {"the ELF is a FIFO",
         {fifo, "--settings", settings},
         KESTRUNE_EXE,
         1,
         {"ELF file is not a regular file: " + fifo + "\n", "Failed to load ELF file: " + fifo + "\n"}},
        {"the ELF is a folder",
         {elfFolder, "--settings", settings},
         KESTRUNE_EXE,
         1,
         {"ELF file is not a regular file: " + elfFolder + "\n"}},
        {"the ELF is 8 GiB",
         {huge, "--settings", settings},
         KESTRUNE_EXE,
         0,
         {"[nxrIOP] failed to compute ELF CRC32 for '" + huge + "'\n", "[sample] checksum=46409007\n"}},
        {"a width of 1e999",
         {SAMPLE_ELF, "--settings", wide},
         KESTRUNE_EXE,
         0,
         {"[window] display width 2147483647 from the settings is beyond the largest window, using 16384\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = runKestrune(c.args, {}, std::chrono::seconds(20), c.programName);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.log;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(has(r, line)) << line << r.log;
        }
        EXPECT_FALSE(has(r, "[terminate]")) << r.log;
        EXPECT_FALSE(has(r, "x1, render")) << "a window one pixel high\n" << r.log;
    }
}

} // namespace
} // namespace nxr
