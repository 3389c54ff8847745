// Export registration and lookup, import stub recognition, and loadcore's exports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nxrRuntime/iop/IopCpu.h"
#include "nxrRuntime/iop/IopLinker.h"
#include "tests/iop/IopTestRig.h"

namespace nxr::test {
namespace {

using iop::IopLinker;
using iop::IopMemory;

// Lays down the 20-byte header that export and import tables share: magic, a zero word, version at
// +8, a flags halfword at +10 and the name at +12. The name field is eight bytes, zero-padded, and
// a longer name is cut with no terminator.
void writeHeader(IopMemory& m, uint32_t at, uint32_t magic, uint16_t version, const std::string& name) {
    m.write32(at, magic);
    m.write32(at + 4, 0);
    m.write16(at + 8, version);
    m.write16(at + 10, 0);
    for (uint32_t i = 0; i < 8; ++i) {
        m.write8(at + 12 + i, i < name.size() ? uint8_t(name[i]) : 0);
    }
}

// The function list starts right behind the header at +20, one word per function, and a zero word
// closes it.
void writeExports(IopMemory& m, uint32_t at, const std::string& name, uint16_t version,
                  const std::vector<uint32_t>& functions) {
    writeHeader(m, at, iop::kExportTableMagic, version, name);
    uint32_t p = at + 20;
    for (uint32_t f : functions) {
        m.write32(p, f);
        p += 4;
    }
    // Slots from an earlier, longer table at the same address stay in memory behind this word, so
    // the zero is what keeps them out of the new list.
    m.write32(p, 0);
}

// An import table of `count` stubs with indices 0, 1, ...; the address of the stub list.
uint32_t writeImports(IopMemory& m, uint32_t at, const std::string& name, uint16_t version, uint32_t count) {
    writeHeader(m, at, iop::kImportTableMagic, version, name);
    uint32_t p = at + 20;
    for (uint32_t i = 0; i < count; ++i) {
        m.write32(p, iop::kImportStubJump);
        // The stub's second word carries the import index in its low 16 bits, so `count` has to
        // stay within 0x10000 or the index would spill into the opcode half.
        m.write32(p + 4, 0x24000000 | i);
        p += 8;
    }
    // The end marker is as wide as a stub. With two stubs it sits at +16 from the returned
    // address, and the first free byte is at +24.
    m.write32(p, 0);
    m.write32(p + 4, 0);
    // This is not the table address: resolveImportStub is tested with stub addresses, while
    // loadcore's call 11 is given the header address.
    return at + 20;
}

// The members are built in declaration order, and linker and loadcore are constructed from the
// ones above them, so memory has to stay first and linker second.
struct Rig {
    IopMemory memory;
    IopLinker linker{memory};
    iop::IopLoadcore loadcore{memory, linker};
    iop::IopCpuState state;

    uint32_t loadcoreCall(uint16_t index, uint32_t a0, uint32_t a1 = 0) {
        state.gpr[iop::kIopA0] = a0;
        state.gpr[iop::kIopA1] = a1;
        // The marker value shows whether the handler really wrote v0; without it a register left
        // at zero would pass for a result of 0.
        state.gpr[iop::kIopV0] = 0xDEAD;
        EXPECT_TRUE(loadcore.dispatchImport(index, state)) << index;
        return state.gpr[iop::kIopV0];
    }
};

TEST(IopLinker, LookupByNameAndVersion) {
    Rig r;
    writeExports(r.memory, 0x20000, "mylib", 0x0101, {0x11, 0x12});
    writeExports(r.memory, 0x21000, "mylib", 0x0102, {0x21, 0x22, 0x23});
    writeExports(r.memory, 0x22000, "mylib", 0x0102, {0x31});
    writeExports(r.memory, 0x23000, "mylib2", 0x0105, {0x41});
    // The third address goes through kseg0, yet the table is later found at 0x22000, so tables are
    // keyed by physical address.
    for (uint32_t t : {0x20000u, 0x21000u, 0x80022000u, 0x23000u}) {
        EXPECT_EQ(r.loadcoreCall(6, t), 0u);
    }
    // Bit 16 of the requested version asks for the major number to match. The tables at 0x21000
    // and 0x22000 both have 0x0102, which beats 0x0101, and the tie goes to the lower address.
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib", 0x10100), 0x21000u) << "highest version, lowest address";
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib", 0x10200), 0u) << "no major version 2";
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib", 0x0200), 0x21000u) << "no major-version check";
    EXPECT_EQ(r.linker.lookupLibraryTable("MyLib", 0x10100), 0x21000u) << "names ignore case";
    // Names are compared whole: mylib2 has the highest version of the four, but it never answers a
    // lookup for mylib.
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib2", 0), 0x23000u);
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib", 0x0200), 0x21000u);
    EXPECT_EQ(r.linker.lookupExportFunction("MYLIB", 2, 0x10100), 0x23u);
    EXPECT_EQ(r.linker.lookupExportFunction("mylib", 3, 0x10100), 0u) << "past the function list";
    EXPECT_EQ(r.linker.lookupExportFunction("other", 0, 0), 0u);

    // Registering again replaces; releasing and removing by range.
    writeExports(r.memory, 0x21000, "mylib", 0x0102, {0x51});
    EXPECT_TRUE(r.linker.registerLibrary(0x21000));
    EXPECT_EQ(r.linker.lookupExportFunction("mylib", 0, 0x10100), 0x51u);
    // Call 7 releases a table and accepts the kseg1 form of the address. The second release finds
    // nothing registered there and returns -1.
    EXPECT_EQ(r.loadcoreCall(7, 0xA0021000), 0u);
    EXPECT_EQ(r.loadcoreCall(7, 0x21000), 0xFFFFFFFFu);
    EXPECT_EQ(r.linker.lookupLibraryTable("mylib", 0x10100), 0x22000u);
    // The end of the range is exclusive: 0x20000 + 0x3000 is 0x23000, so the tables at 0x20000 and
    // 0x22000 go and mylib2 at 0x23000 stays.
    r.linker.removeLibrariesInRange(0x20000, 0x3000);
    EXPECT_EQ(r.linker.libraries().size(), 1u);
    r.linker.reset();
    EXPECT_TRUE(r.linker.libraries().empty());
}

TEST(IopLinker, RefusedTables) {
    Rig r;
    std::vector<uint32_t> functions(1024, 0x1000);
    writeExports(r.memory, 0x20000, "big", 0x0100, functions);
    // Call 10 registers a table just as call 6 does.
    EXPECT_EQ(r.loadcoreCall(10, 0x20000), 0u) << "exactly 1024 functions";
    EXPECT_EQ(r.linker.libraries().at(0x20000).functions.size(), 1024u);
    functions.push_back(0x1000);
    writeExports(r.memory, 0x30000, "bigger", 0x0100, functions);
    EXPECT_EQ(r.loadcoreCall(6, 0x30000), 0xFFFFFFFFu) << "1025 functions";
    EXPECT_EQ(r.linker.lookupLibraryTable("bigger", 0), 0u);

    r.memory.write32(0x40000, 0x41E00000);
    EXPECT_EQ(r.loadcoreCall(6, 0x40000), 0xFFFFFFFFu) << "wrong magic";
    // 0x1FFFF0 + 20 is 0x200004, four bytes past the end of RAM.
    EXPECT_EQ(r.loadcoreCall(6, 0x1FFFF0), 0xFFFFFFFFu) << "header leaves RAM";
    EXPECT_EQ(r.loadcoreCall(6, 0xFFFFFFFC), 0xFFFFFFFFu);

    // A function list that runs into the end of RAM ends there.
    writeHeader(r.memory, 0x1FFFE0, iop::kExportTableMagic, 0x100, "edge");
    // The header fills 0x1FFFE0 to 0x1FFFF3, leaving room for exactly three words and no closing
    // zero.
    r.memory.write32(0x1FFFF4, 0x1234);
    r.memory.write32(0x1FFFF8, 0x5678);
    r.memory.write32(0x1FFFFC, 0x9ABC);
    EXPECT_TRUE(r.linker.registerLibrary(0x1FFFE0));
    EXPECT_EQ(r.linker.libraries().at(0x1FFFE0).functions.size(), 3u);
}

TEST(IopLinker, LoadcoreQueryAndFlags) {
    Rig r;
    writeExports(r.memory, 0x20000, "sifcmd", 0x0101, {0x100, 0x200});
    r.linker.registerLibrary(0x20000);
    writeImports(r.memory, 0x50000, "SIFCMD", 0x0104, 2);
    // The name matches without regard to case, and the major version 1 agrees although the import
    // asks for a higher minor version than the table has. The result is 0x20000 + 20.
    EXPECT_EQ(r.loadcoreCall(11, 0x50000), 0x20014u) << "the registered table's first slot";
    writeImports(r.memory, 0x50100, "sifcmd", 0x0204, 2);
    EXPECT_EQ(r.loadcoreCall(11, 0x50100), 0u) << "another major version";
    EXPECT_EQ(r.loadcoreCall(11, 0), 0u);
    // A header here would end at 0x200001, one byte outside RAM.
    EXPECT_EQ(r.loadcoreCall(11, 0x1FFFED), 0u);

    // Call 27 tells a null table (-214) apart from an address that holds no export table (-213),
    // which covers a header leaving RAM, blank memory and an import table.
    EXPECT_EQ(r.loadcoreCall(27, 0, 6), uint32_t(-214));
    EXPECT_EQ(r.loadcoreCall(27, 0x1FFFF8, 6), uint32_t(-213));
    EXPECT_EQ(r.loadcoreCall(27, 0x60000, 6), uint32_t(-213));
    // 0xFFF9 has just bits 1 and 2 clear. Passing all ones gives 0xFFFF and passing 0 gives 0xFFF9
    // again, so the call changes those two flag bits and leaves the rest alone.
    r.memory.write16(0x2000A, 0xFFF9);
    EXPECT_EQ(r.loadcoreCall(27, 0x20000, 0xFFFFFFFF), 0u);
    EXPECT_EQ(r.memory.read16(0x2000A), 0xFFFFu);
    EXPECT_EQ(r.loadcoreCall(27, 0x20000, 0), 0u);
    EXPECT_EQ(r.memory.read16(0x2000A), 0xFFF9u);
    EXPECT_EQ(r.loadcoreCall(27, 0x50000, 2), uint32_t(-213)) << "an import table is no export table";

    for (uint16_t served : {3, 4, 5, 8, 9, 12, 13, 14, 15, 16, 17, 20, 21}) {
        EXPECT_EQ(r.loadcoreCall(served, 0), 0u) << served;
    }
    for (uint16_t declined : {0, 1, 2, 18, 19, 22, 23, 24, 25, 26, 28, 100}) {
        // A declined import has to leave v0 as it was, hence the known value set before the call.
        r.state.gpr[iop::kIopV0] = 0x77;
        EXPECT_FALSE(r.loadcore.dispatchImport(declined, r.state)) << declined;
        EXPECT_EQ(r.state.gpr[iop::kIopV0], 0x77u);
    }
}

TEST(IopLinker, ImportStubRecognition) {
    Rig r;
    // The table is long enough to cross the search limit: stub 8189 lies 20 + 8189 * 8 = 0xFFFC
    // bytes after the header, and stub 8190 lies at 0x10004.
    const uint32_t stubs = writeImports(r.memory, 0x30000, "thbase", 0x0102, 8191);
    const auto at = [&](uint32_t entry) { return r.linker.resolveImportStub(stubs + entry * 8); };
    ASSERT_TRUE(at(0).has_value());
    EXPECT_EQ(at(0)->name, "thbase");
    EXPECT_EQ(at(0)->index, 0);
    EXPECT_EQ(at(0)->version, 0x0102);
    EXPECT_EQ(r.linker.resolveImportStub(0x80000000 | (stubs + 5 * 8))->index, 5) << "through kseg0";
    ASSERT_TRUE(at(8189).has_value()) << "0xFFFC bytes after the header";
    EXPECT_EQ(at(8189)->index, 8189);
    EXPECT_FALSE(at(8190).has_value()) << "beyond 64 KiB";
    EXPECT_FALSE(r.linker.resolveImportStub(stubs + 4).has_value()) << "the second word of a stub";

    // A stub after the end marker belongs to no table; one in the next table is that table's.
    const uint32_t small = writeImports(r.memory, 0x50000, "stdio", 0x0101, 2);
    // This pair has the exact shape of a stub with index 4, but the end marker at +16 stands
    // between it and the stdio header.
    r.memory.write32(small + 24, iop::kImportStubJump);
    r.memory.write32(small + 28, 0x24000004);
    EXPECT_FALSE(r.linker.resolveImportStub(small + 24).has_value());
    const uint32_t next = writeImports(r.memory, small + 32, "sysclib", 0x0101, 3);
    ASSERT_TRUE(r.linker.resolveImportStub(next + 16).has_value());
    EXPECT_EQ(r.linker.resolveImportStub(next + 16)->name, "sysclib");
    EXPECT_EQ(r.linker.resolveImportStub(small + 8)->name, "stdio");

    // Words that only resemble a stub.
    r.memory.write32(0x70000, iop::kImportStubJump);
    // This is addiu sp, sp, 16, the usual delay slot of an ordinary function return, so the jump
    // before it must not be taken for an import.
    r.memory.write32(0x70004, 0x27BD0010);
    EXPECT_FALSE(r.linker.resolveImportStub(0x70000).has_value());
    r.memory.write32(0x70004, 0x24000001);
    EXPECT_FALSE(r.linker.resolveImportStub(0x70000).has_value()) << "outside any import table";
    EXPECT_FALSE(r.linker.resolveImportStub(0x1FFFFC).has_value());
    EXPECT_FALSE(r.linker.resolveImportStub(0x1F800000).has_value());
}

// The run loop asks at every jr ra; a stub is served there without running, any other jr ra runs.
TEST(IopLinker, StubsAreServedWhereTheRunLoopMeetsThem) {
    using namespace r3000;
    IopRig rig;
    IopLinker linker(rig.memory);
    const uint32_t stubs = writeImports(rig.memory, 0x30000, "mylib", 0x0101, 3);
    // The first call goes to stub 1 with a0 set in the delay slot, its result is copied to s0, and
    // the second call goes to a plain function at 0x1100 that has to run normally.
    rig.load({JAL(stubs + 8), ADDIU(a0, zero, 5), ADDU(s0, v0, zero), JAL(0x1100), NOP});
    rig.load({JR(ra), NOP}, 0x1100);
    rig.state.pc = 0x1000;
    std::vector<uint32_t> asked;
    int served = 0;
    const uint64_t steps = rig.cpu.run(
        rig.state, 100, [](const iop::IopCpuState& s) { return s.pc != 0x1014; },
        [&](iop::IopCpuState& s) {
            asked.push_back(s.pc);
            const auto ref = linker.resolveImportStub(s.pc);
            // Returning false hands the jr ra back to the CPU, which then executes it and its
            // delay slot.
            if (!ref) {
                return false;
            }
            EXPECT_EQ(ref->name, "mylib");
            EXPECT_EQ(ref->index, 1);
            ++served;
            // The hook does the callee's whole job: it sets the result, moves pc to the return
            // address and clears the pending branch so that no unfinished jump carries over into
            // the caller. The sum 100 + 5 also proves the delay slot ran first.
            s.gpr[v0] = 100 + s.gpr[a0];
            s.pc = s.gpr[ra];
            s.branchPending = false;
            return true;
        });
    EXPECT_EQ(served, 1);
    EXPECT_EQ(asked, (std::vector<uint32_t>{stubs + 8, 0x1100}));
    EXPECT_EQ(rig.state.gpr[s0], 105u);
    EXPECT_EQ(rig.state.pc, 0x1014u);
    // Seven instructions run, and the served stub counts as one more step: two up to the stub, the
    // stub, three up to 0x1100 and two there.
    EXPECT_EQ(steps, 8u);
}

} // namespace
} // namespace nxr::test
