// The disc library for IRX modules: reads into owned IOP memory only, their completion through the
// event flag and a callback run after the call, the system-control codes, file searches, and reset.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopCdvdman.h"
#include "tests/iop/IopEmulatorRig.h"

namespace nxr::test {
namespace {

using namespace r3000;
using iop::detail::IopCdvdman;

// A disc of sectors that hold their own LBN in every word, with a few entries to find.
struct DiscHost : RecordingIopHost {
    uint32_t totalSectors = 4096;
    std::map<std::string, iop::IopDiscEntry> entries; // by upper-case relative path
    std::vector<std::string> searched;
    int resets = 0;

    bool readDiscSectors(uint32_t lbn, uint32_t count, void* destination) override {
        // Widened to 64 bits so that an LBN near the top of the range cannot wrap past the check.
        // On refusal the destination stays untouched.
        if (uint64_t(lbn) + count > totalSectors) {
            return false;
        }
        auto* words = static_cast<uint32_t*>(destination);
        for (uint32_t i = 0; i < count * 512; ++i) {
            // A sector is 2,048 bytes or 512 words, so word 4095 of a read at LBN 7 holds 7 + 7 =
            // 14.
            words[i] = lbn + i / 512;
        }
        return true;
    }
    bool findDiscEntry(std::string_view path, iop::IopDiscEntry& entry) override {
        // Kept as received, before the upper-casing, so tests can see how the library rewrote a
        // path and whether it asked at all.
        searched.emplace_back(path);
        std::string key(path);
        for (char& c : key) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        const auto it = entries.find(key);
        if (it == entries.end()) {
            return false;
        }
        entry = it->second;
        return true;
    }
    void resetDisc() override { ++resets; }
};

constexpr uint32_t kCdvdTable = 0x3000;
constexpr uint32_t kCdvdStubs = 76;

struct CdvdRig {
    DiscHost host;
    // Takes a reference to host, so host must be declared first; memory and cdvd are in turn
    // references obtained from emu.
    iop::detail::IopEmulator emu{host};
    iop::IopMemory& memory = emu.memory();
    IopCdvdman& cdvd = emu.cdvdman();
    // Each call and callback gets fresh code from here upward, so a registered callback is not
    // overwritten. At 256 bytes a routine, 768 of them fit before the code would reach kBuffer.
    uint32_t codeCursor = 0x10000;
    static constexpr uint32_t kData = 0x8000;
    static constexpr uint32_t kBuffer = 0x40000;

    CdvdRig() {
        writeRigImportTables(memory);
        // An import table as a module carries it: a 20-byte header ending in the 8-byte library
        // name, then one 8-byte stub for each export. Stub n starts at kCdvdTable + 20 + 8 * n,
        // the address that call() jumps to.
        memory.write32(kCdvdTable, iop::kImportTableMagic);
        memory.write32(kCdvdTable + 4, 0);
        memory.write32(kCdvdTable + 8, 0x0101);
        memory.writeBlock(kCdvdTable + 12, "cdvdman\0", 8);
        for (uint32_t index = 0; index < kCdvdStubs; ++index) {
            memory.write32(kCdvdTable + 20 + index * 8, iop::kImportStubJump);
            memory.write32(kCdvdTable + 24 + index * 8, (iop::kImportStubIndexHigh << 16) | index);
        }
        host.entries["DATA/FILE.BIN"] = {0x100000, 5000, false, "FILE.BIN"};
        host.entries["DATA"] = {20, 2048, true, "DATA"};
        host.entries["MOVIE/A_VERY_LONG_NAME.PSS"] = {0x100010, 3, false, "A_VERY_LONG_NAME.PSS"};
    }

    uint32_t word(uint32_t index) { return memory.read32(kData + 4 * index); }

    // Guest code that calls one cdvdman export with a0 to a3 from a guest call made by the host,
    // as a module's thread would.
    uint32_t call(uint32_t index, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                  uint32_t gp = 0) {
        IopAsm a{memory, codeCursor};
        const uint32_t entry = a.here();
        // The guest code loads the arguments itself, so callGuestFunction passes zeros. Only gp
        // goes in from outside, and a callback registration picks it up from there.
        a.li(r3000::a0, a0).li(r3000::a1, a1).li(r3000::a2, a2).li(r3000::a3, a3);
        a.emit(JAL(kCdvdTable + 20 + index * 8)).emit(NOP).endCall();
        codeCursor = (a.here() + 0xFF) & ~0xFFu;
        return emu.executor().callGuestFunction(entry, 0, 0, 0, 0, gp);
    }
    // A completion callback that stores a0 and gp in data words 0 and 1 and counts in word 2.
    uint32_t recordingCallback() {
        IopAsm a{memory, codeCursor};
        const uint32_t entry = a.here();
        a.li(t1, kData).emit(SW(r3000::a0, 0, t1)).emit(SW(28, 4, t1));
        a.increment(kData + 8);
        a.ret();
        codeCursor = (a.here() + 0xFF) & ~0xFFu;
        return entry;
    }
    // Zeroing counts as a write, and the library reads into memory only where something has been
    // written before. Without this call a read to the address fails.
    void own(uint32_t address, uint32_t bytes) { ASSERT_TRUE(memory.zeroBlock(address, bytes)); }
    void clearEventBits(int32_t id) {
        iop::IopCpuState cpu;
        cpu.gpr[iop::kIopA0] = uint32_t(id);
        cpu.gpr[iop::kIopA1] = 0; // the bits to keep
        // Goes straight to the kernel's import handler with a hand-made register set. The mask in
        // a1 is 0, so no bit survives.
        ASSERT_TRUE(emu.kernel().dispatchEventImport(8, cpu));
    }
    uint32_t eventBits(int32_t id) {
        const iop::detail::IopEventFlag* flag = emu.kernel().findEventFlag(id);
        return flag ? flag->bits : 0xDEADu;
    }
};

TEST(IopCdvdman, ReadsLandOnlyInOwnedMemoryAndSetTheErrorWord) {
    {
        // 1,024 sectors fill the whole of RAM: asked from the host, as no code could survive it.
        CdvdRig whole;
        whole.own(0, iop::kIopRamSize);
        EXPECT_TRUE(whole.cdvd.readSectors(7, 1024, 0));
        EXPECT_EQ(whole.memory.read32(0), 7u);
        EXPECT_EQ(whole.memory.read32(iop::kIopRamSize - 4), 7u + 1023);
    }
    CdvdRig rig;
    rig.own(CdvdRig::kBuffer, 8 * 2048);
    EXPECT_EQ(rig.call(6, 7, 8, CdvdRig::kBuffer), 1u);
    EXPECT_EQ(rig.cdvd.errorWord(), 0u);
    EXPECT_EQ(rig.memory.read32(CdvdRig::kBuffer), 7u);
    EXPECT_EQ(rig.memory.read32(CdvdRig::kBuffer + 7 * 2048 + 2044), 7u + 7);

    // One refusal each: a count over 1,024; a second sector outside the eight owned ones; 0x1FFC00
    // + 2,048 = 0x200400, beyond the 2 MB of RAM; and 4095 + 2 = 4097, over the host's 4,096
    // sectors.
    struct Case {
        const char* what;
        uint32_t lbn, count, address;
    } failures[] = {
        {"1,025 sectors", 0, 1025, CdvdRig::kBuffer},
        {"a byte never written", 0, 2, CdvdRig::kBuffer + 7 * 2048},
        {"past the end of RAM", 0, 1, 0x1FFC00},
        {"the host cannot read", 4095, 2, CdvdRig::kBuffer},
    };
    for (const Case& c : failures) {
        rig.memory.zeroBlock(CdvdRig::kBuffer, 2048);
        EXPECT_EQ(rig.call(6, c.lbn, c.count, c.address), 0u) << c.what;
        EXPECT_EQ(rig.call(8), iop::detail::kCdvdReadError) << c.what;
        EXPECT_EQ(rig.memory.read32(CdvdRig::kBuffer), 0u) << c.what;
    }
    // kseg0 and kseg1 addresses reach the same RAM.
    EXPECT_EQ(rig.call(6, 3, 1, 0xA0000000 | CdvdRig::kBuffer), 1u);
    EXPECT_EQ(rig.memory.read32(CdvdRig::kBuffer), 3u);
}

TEST(IopCdvdman, CompletionSetsTheEventFlagAndRunsTheCallbackLater) {
    CdvdRig rig;
    rig.own(CdvdRig::kBuffer, 2048);
    // No flag before system control -11 asks for it.
    EXPECT_EQ(rig.call(6, 1, 1, CdvdRig::kBuffer), 1u);
    EXPECT_EQ(rig.cdvd.eventFlagId(), 0);
    // System control -11 creates the flag on the first request and hands back the same id
    // afterwards.
    const auto flag = int32_t(rig.call(50, uint32_t(-11)));
    EXPECT_GT(flag, 0);
    EXPECT_EQ(int32_t(rig.call(50, uint32_t(-11))), flag);
    rig.clearEventBits(flag);
    EXPECT_EQ(rig.eventBits(flag), 0u);

    const uint32_t callback = rig.recordingCallback();
    // Registration returns the previous callback: 0 first, then the one just set. The gp of the
    // registering call is stored with it.
    EXPECT_EQ(rig.call(37, callback, 0, 0, 0, 0x4242), 0u);
    EXPECT_EQ(rig.call(37, callback, 0, 0, 0, 0x4242), callback);

    // A read of 0 sectors completes like any other.
    EXPECT_EQ(rig.call(6, 0, 0, CdvdRig::kBuffer), 1u);
    EXPECT_EQ(rig.eventBits(flag), iop::detail::kCdvdEventBits);
    EXPECT_EQ(rig.word(2), 0u); // not from inside the call
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    EXPECT_EQ(rig.word(2), 1u);
    EXPECT_EQ(rig.word(0), 1u);
    // The read ran with gp 0, so 0x4242 can have come only from the registration.
    EXPECT_EQ(rig.word(1), 0x4242u);

    EXPECT_EQ(rig.call(7, 100), 1u);
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    EXPECT_EQ(rig.word(2), 2u);
    // The callback's a0 tells the kind of completion: 1 after a read, 4 after export 7.
    EXPECT_EQ(rig.word(0), 4u);

    // A failed read neither sets bits nor calls back.
    rig.call(7, 0); // leaves a completion
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    // Taken after the pending callback has run, so that the failed read alone could change the
    // count.
    const uint32_t calls = rig.word(2);
    rig.clearEventBits(flag);
    EXPECT_EQ(rig.call(6, 0, 2000, CdvdRig::kBuffer), 0u);
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    EXPECT_EQ(rig.word(2), calls);
    EXPECT_EQ(rig.eventBits(flag), 0u);
}

TEST(IopCdvdman, InitKeepsTheCallbackOnlyInMode5) {
    CdvdRig rig;
    const uint32_t callback = rig.recordingCallback();
    rig.call(37, callback);
    EXPECT_EQ(rig.call(4, 5), 1u);
    rig.call(7, 0);
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    EXPECT_EQ(rig.word(2), 1u);

    EXPECT_EQ(rig.call(4, 0), 1u);
    rig.call(7, 0);
    rig.emu.advance(iop::detail::kCdvdCallbackDelay + 16);
    EXPECT_EQ(rig.word(2), 1u);
    // Setting a callback returns the old one, so 0 shows that export 4 in mode 0 dropped it.
    EXPECT_EQ(rig.call(37, 0), 0u);
}

TEST(IopCdvdman, FixedAnswersAndSystemControlCodes) {
    CdvdRig rig;
    // Export index, first argument, expected result. System control does not know code 99 and
    // answers 0.
    struct Case {
        uint32_t index, a0;
        uint32_t v0;
    } fixed[] = {
        {5, 0, 1},
        {11, 0, 0},
        {12, 0, 0x14},
        {13, 0, 2},
        {28, 0, 10},
        {75, 2, 1},
        {50, uint32_t(-18), 0},
        {50, uint32_t(-17), 5000},
        {50, uint32_t(-15), 15000},
        {50, uint32_t(-9), 0x226},
        {50, 99, 0},
    };
    for (const Case& c : fixed) {
        EXPECT_EQ(rig.call(c.index, c.a0), c.v0) << c.index << " " << int32_t(c.a0);
    }
    constexpr uint32_t slot = CdvdRig::kData + 0x40;
    // Code -23 returns the whole word. Code -2 takes its value from the same address but drops the
    // upper half, so 0xAABB0007 becomes error word 7. A null address gives 0 for both.
    rig.memory.write32(slot, 0xAABB0007);
    EXPECT_EQ(rig.call(50, uint32_t(-23), slot), 0xAABB0007u);
    EXPECT_EQ(rig.call(50, uint32_t(-23), 0), 0u);
    EXPECT_EQ(rig.call(50, uint32_t(-2), slot), 7u);
    EXPECT_EQ(rig.call(8), 7u);
    // Codes 1 and -1 store the error word at the given address and return 1.
    EXPECT_EQ(rig.call(50, 1, slot + 8), 1u);
    EXPECT_EQ(rig.memory.read32(slot + 8), 7u);
    EXPECT_EQ(rig.call(50, uint32_t(-1), slot + 12), 1u); // -1 keeps the mode
    EXPECT_EQ(rig.memory.read32(slot + 12), 7u);
    EXPECT_EQ(rig.call(50, uint32_t(-2), 0), 0u);

    // Indices the library does not have go on to module exports and are reported once.
    rig.call(9);
    EXPECT_EQ(rig.host.count("[IOP] unhandled import cdvdman:9"), 1);
}

TEST(IopCdvdman, SearchesFillTheFileRecord) {
    CdvdRig rig;
    constexpr uint32_t record = CdvdRig::kData + 0x100;
    constexpr uint32_t path = CdvdRig::kData + 0x200;
    auto search = [&](const char* text) {
        rig.memory.writeBlock(path, text, std::strlen(text) + 1);
        // The 0xEE fill exposes a record byte that the search fails to set or clear.
        rig.memory.writeBlock(record, std::string(32, '\xEE').data(), 32);
        return rig.call(10, record, path);
    };
    EXPECT_EQ(search("cdrom0:\\DATA\\FILE.BIN;1"), 1u);
    uint8_t bytes[32];
    rig.memory.readBlock(record, bytes, 32);
    // LBN at 0, size at 4, sixteen name bytes at 8, then the type at 24. Whatever is not filled
    // must be 0, including the eight bytes behind FILE.BIN.
    uint8_t want[32] = {};
    const uint32_t lbn = 0x100000, size = 5000;
    std::memcpy(want, &lbn, 4);
    std::memcpy(want + 4, &size, 4);
    std::memcpy(want + 8, "FILE.BIN", 8);
    EXPECT_EQ(std::memcmp(bytes, want, 32), 0);

    EXPECT_EQ(search("\\data\\file.bin"), 1u);
    // The leading separator is gone and backslashes have become slashes, but the case is left for
    // the host to fold.
    EXPECT_EQ(rig.host.searched.back(), "data/file.bin");
    EXPECT_EQ(search("cdrom:DATA"), 1u);
    EXPECT_EQ(rig.memory.read8(record + 24), 2);
    EXPECT_EQ(search("MOVIE/A_VERY_LONG_NAME.PSS"), 1u);
    rig.memory.readBlock(record, bytes, 32);
    // The name has 20 characters and the field 16, so it is cut without a terminator; the string
    // is therefore built with a length.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 8), 16), "A_VERY_LONG_NAME");
    EXPECT_EQ(bytes[24], 0);

    // A path with .. or another device must be refused before the host is asked, so the number of
    // recorded searches has to stand still.
    const size_t asked = rig.host.searched.size();
    for (const char* refused : {"cdrom0:\\DATA\\..\\DATA\\FILE.BIN", "host0:DATA/FILE.BIN", "mc0:/X"}) {
        EXPECT_EQ(search(refused), 0u) << refused;
    }
    EXPECT_EQ(rig.host.searched.size(), asked);
    EXPECT_EQ(search("DATA/NONE.BIN"), 0u);
    EXPECT_EQ(rig.call(10, 0, path), 0u);
    EXPECT_EQ(rig.call(10, record, 0), 0u);
    EXPECT_EQ(rig.call(10, 0x1FFFF0, path), 0u); // the record would leave RAM
}

TEST(IopCdvdman, ResetForgetsTheDeviceAndTheDiscScan) {
    CdvdRig rig;
    const int resetsBefore = rig.host.resets;
    rig.call(37, rig.recordingCallback());
    rig.call(50, uint32_t(-11));
    rig.memory.write8(CdvdRig::kData, 9);
    rig.call(50, uint32_t(-2), CdvdRig::kData);
    // The error word must be nonzero first, or the 0 after the reset would prove nothing.
    ASSERT_EQ(rig.cdvd.errorWord(), 9u);
    rig.emu.reset();
    EXPECT_EQ(rig.host.resets, resetsBefore + 1);
    EXPECT_EQ(rig.cdvd.eventFlagId(), 0);
    EXPECT_EQ(rig.cdvd.errorWord(), 0u);
    EXPECT_FALSE(rig.cdvd.takePendingCallback().pending);
}

} // namespace
} // namespace nxr::test
