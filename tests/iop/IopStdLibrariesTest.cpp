// The IOP's stdio, sysclib and sysmem libraries called as a module calls them: arguments in a0-a3
// and on the stack, results in v0, strings and buffers in IOP memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "nxrRuntime/iop/IopStdio.h"
#include "nxrRuntime/iop/IopSysclib.h"
#include "nxrRuntime/iop/IopSysmem.h"
#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {
namespace {

// Each test builds its own Libraries, which sets the stdio, sysclib and sysmem libraries over one
// IOP memory and one CPU state. A test writes strings and buffers at fixed addresses, then call()
// places the argument words, dispatches by import index and hands back v0. Memory and registers
// last from call to call, so many checks work on what earlier lines left and their order matters.
// Printed text is checked through the lines the recording host collects.
struct Libraries {
    RecordingIopHost host;
    iop::IopMemory memory;
    iop::IopStdio stdio{host, memory};
    iop::IopSysclib sysclib{memory};
    iop::IopSysmem sysmem{host, memory};
    iop::IopCpuState cpu;
    static constexpr uint32_t kStack = 0x1000;

    // Stack arguments are written relative to kStack, but a library is handed only the CPU state,
    // so sp has to hold the same address before the first call.
    Libraries() { cpu.gpr[iop::kIopSp] = kStack; }

    // Writes the terminator too and returns the address, so a string can be placed inside an
    // argument list: the list is evaluated before args() stores its words.
    uint32_t text(uint32_t at, const std::string& s) {
        memory.writeBlock(at, s.c_str(), s.size() + 1);
        return at;
    }
    // Sets only the words given; argument registers beyond them keep their values from the
    // previous call.
    void args(std::initializer_list<uint32_t> words) {
        uint32_t i = 0;
        for (uint32_t w : words) {
            if (i < 4) {
                cpu.gpr[iop::kIopA0 + i] = w;
            } else {
                // The first 16 bytes at sp belong to a0-a3 in the calling convention, so the fifth
                // word goes to 0x1010 and the sixth to 0x1014.
                memory.write32(kStack + 16 + 4 * (i - 4), w);
            }
            ++i;
        }
    }
    template <typename Library>
    int32_t call(Library& library, uint16_t index, std::initializer_list<uint32_t> words) {
        args(words);
        EXPECT_TRUE(library.dispatchImport(index, cpu)) << index;
        // The result is signed for the functions that answer -1 or a difference; checks on
        // addresses cast it back.
        return int32_t(cpu.gpr[iop::kIopV0]);
    }
};

TEST(IopStdio, PrintsFormattedLinesAndAnswersTheirLengths) {
    Libraries l;
    const uint32_t format = l.text(0x2000, "%s=%d %05.1f%c|%llx\n");
    const uint32_t name = l.text(0x2100, "hp");
    // A double takes an even pair of slots: a3 stays unused, the pair is on the stack.
    const uint32_t half = 0x3FF80000; // 1.5
    // Counting the format as slot 0, '!' is slot 6. The 0 in slot 7 is padding, so that the 64-bit
    // value starts at even slot 8, low word first: 0x89ABCDEF and 1 print as 189abcdef.
    const int32_t n =
        l.call(l.stdio, 4, {format, name, uint32_t(-7), 0xDEAD, 0, half, '!', 0, 0x89ABCDEF, 0x1});
    EXPECT_EQ(l.host.lines.back(), "[IOP printf] hp=-7 001.5!|189abcdef\n");
    // The 13 characters of "[IOP printf] " come from the host line and are not part of the length
    // the module gets.
    EXPECT_EQ(n, int32_t(l.host.lines.back().size() - 13));

    // puts counts the newline it implies, hence 4 for "abc"; fdputs below answers 3 for the same
    // string.
    EXPECT_EQ(l.call(l.stdio, 7, {l.text(0x2200, "abc")}), 4);
    EXPECT_EQ(l.host.lines.back(), "[IOP puts] abc");
    EXPECT_EQ(l.call(l.stdio, 12, {0x2200}), 3);
    EXPECT_EQ(l.host.lines.back(), "[IOP fdputs] abc");
    const size_t lines = l.host.lines.size();
    // Both character calls cut 0x141 to its low byte 0x41, but index 11 gives the host no line
    // while index 6 does.
    EXPECT_EQ(l.call(l.stdio, 11, {0x141}), 0x41);
    EXPECT_EQ(l.host.lines.size(), lines);
    EXPECT_EQ(l.call(l.stdio, 6, {0x141}), 0x41);
    EXPECT_EQ(l.host.lines.back(), "[IOP putchar] A");

    // fdprintf takes its format from a1; vfdprintf its arguments from a va_list.
    l.call(l.stdio, 9, {1, l.text(0x2300, "fd %u"), 42});
    EXPECT_EQ(l.host.lines.back(), "[IOP fdprintf] fd 42");
    l.memory.write32(0x2400, 5);
    l.memory.write32(0x2408, 0); // the double is 8-aligned in the list
    l.memory.write32(0x240C, 0x40000000);
    l.call(l.stdio, 14, {1, l.text(0x2300, "%d %g"), 0x2400});
    EXPECT_EQ(l.host.lines.back(), "[IOP vfdprintf] 5 2");
    EXPECT_EQ(l.call(l.stdio, 5, {}), -1);
    iop::IopCpuState cpu;
    // Called directly because call() expects the index to be served.
    EXPECT_FALSE(l.stdio.dispatchImport(15, cpu));
    EXPECT_FALSE(l.stdio.dispatchImport(3, cpu));
}

TEST(IopSysclib, StringFunctions) {
    Libraries l;
    const uint32_t s = l.text(0x3000, "hello, world");
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 27, {s})), 12u);
    // In "hello, world" the letter o stands at 4 and 8: index 21 finds the first, index 32 the
    // last. Both count the terminator as part of the string, so searching for 0 gives s + 12.
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 21, {s, 'o'})), s + 4);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 21, {s, 0})), s + 12);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 32, {s, 'o'})), s + 8);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 32, {s, 0})), s + 12);
    EXPECT_EQ(l.call(l.sysclib, 21, {s, 'z'}), 0);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 34, {s, l.text(0x3100, "wor")})), s + 7);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 34, {s, l.text(0x3100, "")})), s);
    EXPECT_EQ(l.call(l.sysclib, 34, {l.text(0x3200, "ab"), l.text(0x3100, "abc")}), 0);
    // Index 24 measures the start that has none of the set's characters ("hello"), index 33 the
    // start made only of them ("hell").
    EXPECT_EQ(l.call(l.sysclib, 24, {s, l.text(0x3100, ", ")}), 5);
    EXPECT_EQ(l.call(l.sysclib, 33, {s, l.text(0x3100, "leh")}), 4);
    EXPECT_EQ(l.call(l.sysclib, 33, {s, l.text(0x3100, "")}), 0);
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 31, {s, l.text(0x3100, "w,")})), s + 5);
    EXPECT_EQ(l.call(l.sysclib, 22, {l.text(0x3200, "abc"), l.text(0x3300, "abd")}), -1);
    EXPECT_EQ(l.call(l.sysclib, 29, {0x3200, 0x3300, 2}), 0);
    EXPECT_EQ(l.call(l.sysclib, 29, {0x3200, 0x3300, 0}), 0);
    // Bytes compare as unsigned: 0xFF - 'a' is 158, where signed characters would give -98.
    EXPECT_EQ(l.call(l.sysclib, 22, {l.text(0x3200, "\xff"), l.text(0x3300, "a")}), 0xFF - 'a');

    // strncpy pads with zeros after the source's end; count 0 writes nothing.
    l.memory.writeBlock(0x3400, "xxxxxxx", 7);
    l.call(l.sysclib, 30, {0x3400, l.text(0x3500, "ab"), 5});
    // Compared as raw bytes, since readString would not show the padding. Count 5 covers "ab" and
    // three zeros, and the two x after it must survive.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.memory.ram() + 0x3400), 7),
              std::string("ab\0\0\0xx", 7));
    l.call(l.sysclib, 30, {0x3400, 0x3500, 0});
    EXPECT_EQ(l.memory.read8(0x3400), 'a');

    l.text(0x3600, "ab");
    l.call(l.sysclib, 20, {0x3600, l.text(0x3700, "cd")});
    EXPECT_EQ(l.memory.readString(0x3600, 16), "abcd");
    // The count limits the appended characters, not the whole string: "abcd" gains "ef".
    l.call(l.sysclib, 28, {0x3600, l.text(0x3700, "efgh"), 2});
    EXPECT_EQ(l.memory.readString(0x3600, 16), "abcdef");
    l.call(l.sysclib, 23, {0x3800, 0x3600});
    EXPECT_EQ(l.memory.readString(0x3800, 16), "abcdef");
}

TEST(IopSysclib, StrcpyOfAnUnterminatedSourceStopsAtTheScanLimit) {
    Libraries l;
    l.memory.writeBlock(0x10000, std::string(iop::kSysclibScanLimit + 16, 'a').data(),
                        iop::kSysclibScanLimit + 16);
    // The source runs 16 bytes past the limit, so no terminator is met; the byte at the limit must
    // be 0 although the source still has an 'a' there.
    l.call(l.sysclib, 23, {0x1000, 0x10000});
    EXPECT_EQ(l.memory.read8(0x1000 + iop::kSysclibScanLimit - 1), 'a');
    EXPECT_EQ(l.memory.read8(0x1000 + iop::kSysclibScanLimit), 0);
}

TEST(IopSysclib, MemoryFunctions) {
    Libraries l;
    l.text(0x4000, "0123456789");
    // memmove in both directions over an overlap.
    l.call(l.sysclib, 13, {0x4002, 0x4000, 6});
    EXPECT_EQ(l.memory.readString(0x4000, 16), "0101234589");
    l.text(0x4000, "0123456789");
    l.call(l.sysclib, 13, {0x4000, 0x4002, 6});
    EXPECT_EQ(l.memory.readString(0x4000, 16), "2345676789");
    // memcpy copies first to last, byte by byte, so an overlap forward repeats the pattern.
    l.text(0x4000, "ab________");
    EXPECT_EQ(uint32_t(l.call(l.sysclib, 12, {0x4002, 0x4000, 6})), 0x4002u);
    EXPECT_EQ(l.memory.readString(0x4000, 16), "abababab__");

    EXPECT_EQ(uint32_t(l.call(l.sysclib, 10, {0x4000, 'b', 4})), 0x4001u);
    EXPECT_EQ(l.call(l.sysclib, 10, {0x4000, 'b', 0}), 0);
    // The buffers "abab" and "abac" first differ in their fourth byte, which gives the result.
    EXPECT_EQ(l.call(l.sysclib, 11, {0x4000, l.text(0x4100, "abac"), 4}), 'b' - 'c');
    EXPECT_EQ(l.call(l.sysclib, 11, {0x4000, 0x4100, 0}), 0);
    l.call(l.sysclib, 14, {0x4000, 0x7A, 3});
    EXPECT_EQ(l.memory.readString(0x4000, 4), "zzzb");
    l.call(l.sysclib, 16, {0x4100, 0x4200, 4}); // bcopy: source first
    EXPECT_EQ(l.memory.readString(0x4200, 4), "abac");
    l.call(l.sysclib, 17, {0x4200, 2});
    EXPECT_EQ(l.memory.read16(0x4200), 0);
    // Only whole words are set: 11 bytes make two words, at 0x4300 and 0x4304, and 0x4308 stays 0.
    // The 3-byte copy below therefore moves nothing.
    l.call(l.sysclib, 41, {0x4300, 0xAABBCCDD, 11});
    EXPECT_EQ(l.memory.read32(0x4304), 0xAABBCCDDu);
    EXPECT_EQ(l.memory.read32(0x4308), 0u);
    l.call(l.sysclib, 40, {0x4400, 0x4300, 3});
    EXPECT_EQ(l.memory.read32(0x4400), 0u);
}

TEST(IopSysclib, CharactersAndNumbers) {
    Libraries l;
    const struct {
        uint32_t c, flags;
    } classes[] = {{'A', 0x41}, {'g', 0x02}, {' ', 0x88},  {'\t', 0x28}, {0x7F, 0x20}, {0x80, 0},
                   {'5', 0x04}, {'!', 0x10}, {0x00, 0x20}, {'f', 0x42},  {'Z', 0x01},  {0x141, 0}};
    for (const auto& c : classes) {
        // The argument is not cut to a byte: 0x141 answers 0, while its low byte 'A' would answer
        // 0x41.
        EXPECT_EQ(uint32_t(l.call(l.sysclib, 8, {c.c})), c.flags) << c.c;
    }
    EXPECT_EQ(l.call(l.sysclib, 6, {'q'}), 'Q');
    EXPECT_EQ(l.call(l.sysclib, 7, {'Q'}), 'q');

    const struct {
        const char* text;
        int base;
        // Index 36 clamps to the signed 32-bit range, index 38 to 0xFFFFFFFF.
        uint16_t index;
        uint32_t value;
        // Offset of the returned end pointer from the text's start, with blanks and sign counted:
        // "  -42x" gives 2 + 1 + 2 = 5. Digits beyond an overflow are still consumed, and text
        // without a number, such as "- 1", gives 0.
        uint32_t consumed;
    } numbers[] = {
        {"  -42x", 10, 36, uint32_t(-42), 5},
        {"0x1F", 0, 36, 0x1F, 4},
        {"99999999999", 10, 36, 0x7FFFFFFF, 11},
        {"-99999999999", 10, 36, 0x80000000, 12},
        {"- 1", 10, 36, 0, 0},
        {"4294967295", 10, 38, 0xFFFFFFFF, 10},
        {"-1", 10, 38, 0xFFFFFFFF, 2},
        {"4294967296", 10, 38, 0xFFFFFFFF, 10},
        {"zz", 36, 38, 35 * 36 + 35, 2},
    };
    for (const auto& n : numbers) {
        const uint32_t at = l.text(0x5000, n.text);
        EXPECT_EQ(uint32_t(l.call(l.sysclib, n.index, {at, 0x5100, uint32_t(n.base)})), n.value) << n.text;
        EXPECT_EQ(l.memory.read32(0x5100), at + n.consumed) << n.text;
    }
}

TEST(IopSysclib, SprintfFormatsIntoTheBuffer) {
    Libraries l;
    EXPECT_EQ(l.call(l.sysclib, 19, {0x6000, l.text(0x6100, "%d-%s"), 12, l.text(0x6200, "ab")}), 5);
    EXPECT_EQ(l.memory.readString(0x6000, 16), "12-ab");
    EXPECT_EQ(l.memory.read8(0x6005), 0);
    l.memory.write32(0x6300, 0xFFFFFFFF);
    // Index 42 takes the address of an argument list instead of the arguments; eight f and the
    // percent sign make 9.
    EXPECT_EQ(l.call(l.sysclib, 42, {0x6000, l.text(0x6100, "%x%%"), 0x6300}), 9);
    EXPECT_EQ(l.memory.readString(0x6000, 16), "ffffffff%");
}

TEST(IopSysclib, LongjmpReturnsToSetjmpsCallerWithItsValue) {
    Libraries l;
    uint32_t* const r = l.cpu.gpr;
    r[iop::kIopRa] = 0x12340;
    r[iop::kIopSp] = 0x1F000;
    r[30] = 0x555;
    r[iop::kIopS0] = 0x10;
    r[23] = 0x17;
    r[iop::kIopGp] = 0x8000;
    EXPECT_EQ(l.call(l.sysclib, 4, {0x7000}), 0);
    // Cleared so that the values checked below can only have come from the buffer at 0x7000.
    r[iop::kIopRa] = r[iop::kIopSp] = r[30] = r[iop::kIopS0] = r[23] = r[iop::kIopGp] = 0;
    // A value of 0 arrives as 1, because 0 is what setjmp itself answers on its first return.
    EXPECT_EQ(l.call(l.sysclib, 5, {0x7000, 0}), 1);
    EXPECT_EQ(r[iop::kIopRa], 0x12340u);
    EXPECT_EQ(r[iop::kIopSp], 0x1F000u);
    EXPECT_EQ(r[30], 0x555u);
    EXPECT_EQ(r[iop::kIopS0], 0x10u);
    EXPECT_EQ(r[23], 0x17u);
    EXPECT_EQ(r[iop::kIopGp], 0x8000u);
    EXPECT_EQ(l.call(l.sysclib, 5, {0x7000, 7}), 7);
    iop::IopCpuState cpu;
    EXPECT_FALSE(l.sysclib.dispatchImport(39, cpu));
    EXPECT_FALSE(l.sysclib.dispatchImport(44, cpu));
}

TEST(IopSysmem, AllocatesFreesAndQueriesIopMemory) {
    Libraries l;
    const uint32_t fixed = 0x150000;
    EXPECT_EQ(uint32_t(l.call(l.sysmem, 4, {2, 0x100, fixed})), fixed);
    const uint32_t first = uint32_t(l.call(l.sysmem, 4, {0, 0x40, 0}));
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first % 16, 0u);
    // An address inside a block is enough: index 9 answers the block's start and index 10 its
    // size. Outside a block they answer 0 and -1.
    EXPECT_EQ(uint32_t(l.call(l.sysmem, 9, {fixed + 0x10})), fixed);
    EXPECT_EQ(l.call(l.sysmem, 10, {fixed + 0x10}), 0x100);
    EXPECT_EQ(l.call(l.sysmem, 10, {0x1E0000}), -1);
    EXPECT_EQ(l.call(l.sysmem, 9, {0x1E0000}), 0);
    EXPECT_EQ(l.call(l.sysmem, 5, {fixed}), 0);
    // The block is already gone, so a second free reports failure.
    EXPECT_EQ(l.call(l.sysmem, 5, {fixed}), -1);
    EXPECT_EQ(l.call(l.sysmem, 6, {}), 0x200000);
    EXPECT_EQ(uint32_t(l.call(l.sysmem, 7, {})), l.memory.maxFreeSysMemory());
    // A request of 16 MiB exceeds the 2 MiB that index 6 reports, and the failed allocation
    // answers 0.
    EXPECT_EQ(l.call(l.sysmem, 4, {0, 0x1000000, 0}), 0);
    EXPECT_EQ(l.call(l.sysmem, 14, {l.text(0x2000, "k%02d"), 7}), 3);
    EXPECT_EQ(l.host.lines.back(), "[IOP Kprintf] k07");
    iop::IopCpuState cpu;
    EXPECT_FALSE(l.sysmem.dispatchImport(11, cpu));
}

} // namespace
} // namespace nxr::test
