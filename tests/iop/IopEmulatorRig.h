#pragma once

// An IopEmulator over a host that records its log lines, import tables with one stub per export
// index of the kernel libraries, a small assembler for thread and handler code, and host-side calls
// of the kernel libraries as a module would make them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nxrRuntime/iop/IopEmulator.h"
#include "nxrRuntime/iop/IopGuestExecutor.h"
#include "nxrRuntime/iop/IopKernel.h"
#include "nxrRuntime/iop/IopLinker.h"
#include "nxrRuntime/iop/IopMemory.h"
#include "tests/iop/IopTestRig.h"
#include "tests/iop/RecordingIopHost.h"

namespace nxr::test {

// Import tables for the kernel libraries at 0x2000 (0x200 bytes each, a stub per index 0-47).
inline constexpr const char* kRigLibraries[] = {"thbase", "thsemap", "thevent", "intrman",
                                                "vblank", "timrman", "dmacman", "sysmem"};
constexpr uint32_t kRigImportBase = 0x2000;
constexpr uint32_t kRigImportStride = 0x200;
constexpr uint32_t kRigStubsPerLibrary = 48;

inline uint32_t rigStub(std::string_view library, uint32_t index) {
    for (uint32_t i = 0; i < std::size(kRigLibraries); ++i) {
        if (library == kRigLibraries[i]) {
            return kRigImportBase + i * kRigImportStride + 20 + index * 8;
        }
    }
    ADD_FAILURE() << "no import table for " << library;
    return 0;
}

inline void writeRigImportTables(iop::IopMemory& memory) {
    for (uint32_t i = 0; i < std::size(kRigLibraries); ++i) {
        const uint32_t table = kRigImportBase + i * kRigImportStride;
        memory.write32(table, iop::kImportTableMagic);
        memory.write32(table + 4, 0);
        memory.write32(table + 8, 0x0101);
        char name[8] = {};
        std::memcpy(name, kRigLibraries[i], std::strlen(kRigLibraries[i]));
        memory.writeBlock(table + 12, name, 8);
        for (uint32_t index = 0; index < kRigStubsPerLibrary; ++index) {
            memory.write32(table + 20 + index * 8, iop::kImportStubJump);
            memory.write32(table + 24 + index * 8, (iop::kImportStubIndexHigh << 16) | index);
        }
    }
}

// Emits words from an address on; labels are addresses.
struct IopAsm {
    iop::IopMemory& memory;
    uint32_t at;

    uint32_t here() const { return at; }
    IopAsm& emit(uint32_t word) {
        memory.write32(at, word);
        at += 4;
        return *this;
    }
    IopAsm& li(uint32_t reg, uint32_t value) {
        return emit(r3000::LUI(reg, int32_t(value >> 16)))
            .emit(r3000::ORI(reg, reg, int32_t(value & 0xFFFF)));
    }
    // Calls an import with a0 (and a1) loaded; the delay slot is a nop.
    IopAsm& call(std::string_view library, uint32_t index) {
        return emit(r3000::JAL(rigStub(library, index))).emit(r3000::NOP);
    }
    // *address += 1, through t0 and t1.
    IopAsm& increment(uint32_t address) {
        li(r3000::t1, address);
        emit(r3000::LW(r3000::t0, 0, r3000::t1));
        emit(r3000::NOP);
        emit(r3000::ADDIU(r3000::t0, r3000::t0, 1));
        return emit(r3000::SW(r3000::t0, 0, r3000::t1));
    }
    // *address = v0.
    IopAsm& storeV0(uint32_t address) {
        li(r3000::t1, address);
        return emit(r3000::SW(r3000::v0, 0, r3000::t1));
    }
    IopAsm& jumpTo(uint32_t target) { return emit(r3000::J(target)).emit(r3000::NOP); }
    // Ends a guest call made from the host wherever ra went.
    IopAsm& endCall() {
        li(r3000::t2, iop::detail::kIopGuestCallReturnAddress);
        return emit(r3000::JR(r3000::t2)).emit(r3000::NOP);
    }
    IopAsm& ret() { return emit(r3000::JR(r3000::ra)).emit(r3000::NOP); }
};

struct EmulatorRig {
    RecordingIopHost host;
    iop::detail::IopEmulator emu{host};
    iop::IopMemory& memory = emu.memory();
    iop::detail::IopKernel& kernel = emu.kernel();
    uint32_t codeCursor = 0x10000;
    static constexpr uint32_t kParams = 0x3F00;
    static constexpr uint32_t kData = 0x8000; // words the guest code counts or stores in

    EmulatorRig() { writeRigImportTables(memory); }

    uint32_t word(uint32_t index) { return memory.read32(kData + 4 * index); }
    static constexpr uint32_t data(uint32_t index) { return kData + 4 * index; }

    // Code placed at the next free address: the builder fills it; answers the entry.
    template <typename Build>
    uint32_t code(Build&& build) {
        IopAsm a{memory, codeCursor};
        const uint32_t entry = a.here();
        build(a);
        codeCursor = (a.here() + 0xFF) & ~0xFFu;
        return entry;
    }

    // One import called by guest code run from the host, through the emulator's dispatch.
    uint32_t guestImport(std::string_view library, uint32_t index, uint32_t a0 = 0, uint32_t a1 = 0,
                         uint32_t a2 = 0, uint32_t a3 = 0) {
        const uint32_t entry = code([&](IopAsm& a) {
            a.li(r3000::a0, a0).li(r3000::a1, a1).li(r3000::a2, a2).li(r3000::a3, a3);
            a.call(library, index).endCall();
        });
        return emu.executor().callGuestFunction(entry, 0, 0, 0, 0, 0);
    }

    // A host-context call of a kernel library export, as a module's start function would make it.
    uint32_t thbase(uint16_t index, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        iop::IopCpuState cpu;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        EXPECT_TRUE(kernel.dispatchThreadImport(index, cpu, emu.cycles()));
        return cpu.gpr[2];
    }
    uint32_t thsemap(uint16_t index, uint32_t a0 = 0, uint32_t a1 = 0) {
        iop::IopCpuState cpu;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        EXPECT_TRUE(kernel.dispatchSemaphoreImport(index, cpu));
        return cpu.gpr[2];
    }
    uint32_t thevent(uint16_t index, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        iop::IopCpuState cpu;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        EXPECT_TRUE(kernel.dispatchEventImport(index, cpu));
        return cpu.gpr[2];
    }
    int32_t createThread(uint32_t entry, uint32_t priority, uint32_t stackSize = 0x800) {
        const uint32_t words[5] = {0, 0, entry, stackSize, priority};
        memory.writeBlock(kParams, words, sizeof words);
        return int32_t(thbase(4, kParams));
    }
    int32_t startThread(uint32_t entry, uint32_t priority, uint32_t argument = 0) {
        const int32_t id = createThread(entry, priority);
        EXPECT_GT(id, 0);
        EXPECT_EQ(thbase(6, uint32_t(id), argument), 0u);
        return id;
    }
    int32_t createSema(int32_t initial, int32_t maximum) {
        const uint32_t words[4] = {0, 0, uint32_t(initial), uint32_t(maximum)};
        memory.writeBlock(kParams, words, sizeof words);
        return int32_t(thsemap(4, kParams));
    }
    int32_t createEventFlag(uint32_t bits) {
        const uint32_t words[3] = {0, 0, bits};
        memory.writeBlock(kParams, words, sizeof words);
        return int32_t(thevent(4, kParams));
    }
    // A thread that takes semaphore `mine`, counts in data word `slot` and signals `other`, forever.
    uint32_t semaphorePlayer(int32_t mine, int32_t other, uint32_t slot) {
        return code([&](IopAsm& a) {
            const uint32_t loop = a.here();
            a.li(r3000::a0, uint32_t(mine)).call("thsemap", 8);
            a.increment(data(slot));
            a.li(r3000::a0, uint32_t(other)).call("thsemap", 6);
            a.jumpTo(loop);
        });
    }

    iop::detail::IopThreadState state(int32_t id) {
        const iop::detail::IopThread* t = kernel.findThread(id);
        return t != nullptr ? t->state : iop::detail::IopThreadState::Deleted;
    }
};

} // namespace nxr::test
