/*
 * Runs a check of include directions over a small source tree built in a temporary folder. SetUp
 * writes the sources, a test may overwrite some of them, writeGraph saves the text that describes
 * the targets, and check reads that text back and returns the problems as strings. Where check is
 * used, the whole list is compared, so an extra or reordered message fails as well. The graph must
 * be written before check is called.
 */
#include "tools/layering/LayeringCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace nxr::layering {
namespace {

// A tree of two libraries: low/ at the bottom, high/ on top of it, and an executable in app/.
class LayeringCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.write("src/low/Low.h", "#pragma once\n");
        tree.write("src/low/Low.cpp", "#include \"src/low/Low.h\"\n#include <vector>\n");
        tree.write("src/high/High.h", "#pragma once\n#include \"src/low/Low.h\"\n");
        // Local.def is named without a folder and sits beside High.cpp; this include must raise no
        // message in the passing case.
        tree.write("src/high/High.cpp", "#include \"src/high/High.h\"\n#include \"Local.def\"\n");
        tree.write("src/high/Local.def", "\n");
        tree.write("src/app/main.cpp", "  #  include \"src/high/High.h\"\n");
    }

    // The extra text follows the three targets, so it can open a new target or reopen one of them
    // by name.
    void writeGraph(const std::string& extra = "") {
        tree.write("graph.txt",
                   "target low STATIC_LIBRARY\nsource src/low/Low.cpp\nfolder src/low\n"
                   "target high STATIC_LIBRARY\nsource src/high/High.cpp\nfolder src/high\nlink low\n"
                   "target app EXECUTABLE\nsource src/app/main.cpp\nfolder src/app\nlink high\n" +
                       extra);
    }

    std::vector<std::string> check() {
        LibraryGraph graph;
        std::string error;
        EXPECT_TRUE(readLibraryGraph(tree.path() / "graph.txt", graph, error)) << error;
        return checkLayering(tree.path(), graph, {"src"});
    }

    test::TempFolder tree;
};

TEST_F(LayeringCheckTest, IncludesThatPointDownPass) {
    writeGraph();
    EXPECT_EQ(check(), std::vector<std::string>{});
}

TEST_F(LayeringCheckTest, AnUpwardIncludeFailsAtItsLine) {
    tree.write("src/low/Low.cpp", "#include \"src/low/Low.h\"\n#include \"src/high/High.h\"\n");
    writeGraph();
    EXPECT_EQ(check(),
              std::vector<std::string>{
                  "src/low/Low.cpp:2: low includes \"src/high/High.h\" of high, which low does not link"});
}

TEST_F(LayeringCheckTest, AHeaderIsCheckedAgainstItsFoldersLibrary) {
    // No source line of the graph names Low.h; only "folder src/low" ties it to low.
    tree.write("src/low/Low.h", "#pragma once\n#include \"src/app/main.cpp\"\n");
    writeGraph();
    EXPECT_EQ(check(),
              std::vector<std::string>{
                  "src/low/Low.h:2: low includes \"src/app/main.cpp\" of app, which low does not link"});
}

TEST_F(LayeringCheckTest, OnlyDirectLinksCount) {
    // app reaches low only through high.
    tree.write("src/app/main.cpp", "#include \"src/low/Low.h\"\n");
    writeGraph();
    EXPECT_EQ(check(),
              std::vector<std::string>{
                  "src/app/main.cpp:1: app includes \"src/low/Low.h\" of low, which app does not link"});
}

TEST_F(LayeringCheckTest, ACycleFailsEvenWhenHiddenInAnInterfaceLink) {
    // The first block for high already links low. This second block for low adds the link back,
    // and the two together close the loop.
    writeGraph("target low STATIC_LIBRARY\nlink high\n");
    EXPECT_EQ(check(), std::vector<std::string>{"the library graph has a cycle: high -> low -> high"});
}

TEST_F(LayeringCheckTest, AFolderHoldsOneLibraryAndEveryHeaderBelongsToOne) {
    tree.write("src/orphan/Orphan.h", "#pragma once\n");
    tree.write("src/high/High.cpp", "#include \"src/orphan/Orphan.h\"\n");
    // top claims the folder that low already holds. Top.cpp exists only in the graph text, and the
    // expected list has no message about the absent file.
    writeGraph("target top STATIC_LIBRARY\nsource src/low/Top.cpp\nfolder src/low\nlink high\n");
    EXPECT_EQ(check(),
              (std::vector<std::string>{
                  "src/high/High.cpp:1: includes \"src/orphan/Orphan.h\", which belongs to no library",
                  "src/low: one folder holds the libraries low top"}));
}

TEST_F(LayeringCheckTest, AMalformedGraphIsAnError) {
    // The unknown word stands on the second line, which is the line number the error must carry.
    tree.write("graph.txt", "target low STATIC_LIBRARY\nsauce src/low/Low.cpp\n");
    LibraryGraph graph;
    std::string error;
    EXPECT_FALSE(readLibraryGraph(tree.path() / "graph.txt", graph, error));
    EXPECT_NE(error.find("graph.txt:2: not a line of a library graph"), std::string::npos) << error;
    EXPECT_FALSE(readLibraryGraph(tree.path() / "missing.txt", graph, error));
}

} // namespace
} // namespace nxr::layering
