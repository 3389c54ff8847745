// parseIopPath over device prefixes, bare paths, host drive paths and version suffixes.

#include <gtest/gtest.h>

#include "nxrRuntime/iop/IopPath.h"

namespace nxr::test {
namespace {

using iop::IopPathKind;

// Both tests feed text to iop::parseIopPath and check the kind, device and path it returns. The
// first runs a table through one loop, so a new case is one more row. The rows fix the normal
// form: device in lower case, backslashes turned to slashes, leading slashes dropped and one
// all-digit version suffix cut, while a Native path keeps its text unchanged. The second passes a
// pointer and a length.
TEST(IopPath, EdgeTable) {
    struct Case {
        std::string_view text;
        IopPathKind kind;
        const char* device;
        const char* path;
    };
    const Case cases[] = {
        {"", IopPathKind::Invalid, "", ""},
        {"cdrom0:\\MODULES\\CDVDMAN.IRX;1", IopPathKind::Cdrom, "cdrom0", "MODULES/CDVDMAN.IRX"},
        {"CDROM0:\\Data\\File.Bin;1", IopPathKind::Cdrom, "cdrom0", "Data/File.Bin"},
        {"cdrom:FILE.DAT", IopPathKind::Cdrom, "cdrom", "FILE.DAT"},
        {"\\\\ABC.DAT;12", IopPathKind::Cdrom, "cdrom0", "ABC.DAT"},
        {"dir/sub\\x.bin", IopPathKind::Cdrom, "cdrom0", "dir/sub/x.bin"},
        {"host0:", IopPathKind::Host, "host0", ""},
        {"host:dir\\x", IopPathKind::Host, "host", "dir/x"},
        {"HOST0:///a", IopPathKind::Host, "host0", "a"},
        {"mc0:/SAVE/icon.sys", IopPathKind::Mc0, "mc0", "SAVE/icon.sys"},
        {"mc1:/SAVE", IopPathKind::Invalid, "", ""},
        {"rom0:SIO2MAN", IopPathKind::Rom0, "rom0", "SIO2MAN"},
        {"C:\\games\\x.irx;1", IopPathKind::Native, "native", "C:\\games\\x.irx;1"},
        {"z:/a", IopPathKind::Native, "native", "z:/a"},
        {"C:x", IopPathKind::Invalid, "", ""},
        {"1:\\x", IopPathKind::Invalid, "", ""},
        {"cdrom1:x", IopPathKind::Invalid, "", ""},
        {"abc:", IopPathKind::Invalid, "", ""},
        {":", IopPathKind::Invalid, "", ""},
        {"a:", IopPathKind::Invalid, "", ""},
        {"a", IopPathKind::Cdrom, "cdrom0", "a"},
        {"ab", IopPathKind::Cdrom, "cdrom0", "ab"},
        {"FILE;", IopPathKind::Cdrom, "cdrom0", "FILE;"},
        {"FILE;1a", IopPathKind::Cdrom, "cdrom0", "FILE;1a"},
        {"A;1;2", IopPathKind::Cdrom, "cdrom0", "A;1"},
        {"FILE;007", IopPathKind::Cdrom, "cdrom0", "FILE"},
        {"/;1", IopPathKind::Cdrom, "cdrom0", ""},
    };
    for (const Case& c : cases) {
        // Names the row's input in a failure; the EXPECT checks then let the remaining rows run.
        SCOPED_TRACE(std::string(c.text));
        const iop::IopPath p = iop::parseIopPath(c.text);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.device, c.device);
        EXPECT_EQ(p.path, c.path);
    }
}

TEST(IopPath, TextNeedNotBeTerminated) {
    const char text[] = "host0:abc;1XYZ";
    // The 11 characters end just after ";1". Reading on to the terminator would make the suffix
    // ";1XYZ", which is not all digits and would stay in the path.
    const iop::IopPath p = iop::parseIopPath(text, 11);
    EXPECT_EQ(p.kind, IopPathKind::Host);
    EXPECT_EQ(p.path, "abc");
    const char withNul[] = {'a', '\0', 'b'};
    // A zero byte is an ordinary character here, so the expected string needs its length too.
    EXPECT_EQ(iop::parseIopPath(withNul, 3).path, std::string(withNul, 3));
}

} // namespace
} // namespace nxr::test
