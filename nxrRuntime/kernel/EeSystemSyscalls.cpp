/*
 * Carries out the guest's system and memory calls: stack and heap setup, GS register access,
 * syscall overrides, TLB reset, memory copy and search, and the boot-mode lookup. Each handler
 * takes its arguments from the guest registers and leaves its answer there, mostly in v0. Lasting
 * state belongs to the kernel's host or the current thread, apart from the boot-mode table, which
 * is kept here behind a mutex. The handlers that fetch the kernel with eeKernelOf still give an
 * answer when it is null, while SetupThread needs a bound thread.
 */
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "nxrRuntime/kernel/EeGuestMemory.h"
#include "nxrRuntime/kernel/EeSyscallSupport.h"
#include "nxrRuntime/memory/PS2Memory.h"

namespace ps2_syscalls {

using namespace nxr;
using namespace detail;

namespace {

// One past the last byte of the 32 MB main memory, so it serves as a stack top but not as an
// address to read.
constexpr uint32_t kMemoryTop = 0x2000000;
// Heap ends are clamped to 31 MB, which keeps the boot-mode records at kBootModeBase out of the
// guest heap.
constexpr uint32_t kHeapCeiling = 0x1F00000;
constexpr uint32_t kBootModeBase = 0x1F30000;

// Registers are 128 bits wide; the upper half is cleared so that no part of an earlier value stays
// behind the result.
void setResult64(R5900Context* ctx, int reg, uint64_t value) {
    ctx->r[reg].u64[0] = value;
    ctx->r[reg].u64[1] = 0;
}

// Boot-mode records, built once per process on the first QueryBootMode.
std::mutex bootModeMutex;
// Guarded by bootModeMutex, as is the map below.
bool bootModesBuilt = false;
std::unordered_map<uint8_t, uint32_t> bootModes;

} // namespace

// Records the stack of the current thread and answers its top, rounded down to 16 bytes. With
// stack 0xFFFFFFFF and size 0x10000 the record is 0x1FF0000 and the answer 0x2000000.
void SetupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel& kernel = bindKernel(rdram, ctx, runtime);
    const uint32_t currentSp = ctx->gpr32(kRegSp);
    // A zero argument keeps the gp the caller already has; the record below takes whichever value
    // is then in the register.
    if (arg(ctx, 0) != 0) {
        ctx->setGpr32(kRegGp, arg(ctx, 0));
    }
    // A negative size counts as 0, so the sums below never move downwards.
    const int32_t size = static_cast<int32_t>(arg(ctx, 2)) > 0 ? static_cast<int32_t>(arg(ctx, 2)) : 0;
    const uint32_t stackArg = arg(ctx, 1);
    uint32_t recorded;
    uint32_t answer;
    if (stackArg == 0xFFFFFFFFu) {
        // A stack at the top of memory: the caller's sp is its top, the record its lowest address.
        answer = kMemoryTop;
        recorded =
            (size > 0 && static_cast<uint32_t>(size) < kMemoryTop) ? (kMemoryTop - size) & ~15u : kMemoryTop;
    } else if (stackArg == 0) {
        // No stack was named: the record stays 0 and the caller's own sp, aligned, is the answer.
        recorded = 0;
        answer = currentSp & ~15u;
    } else {
        recorded = stackArg;
        // Stack 0x100008 with size 0x1000 ends at 0x101008, which gives 0x101000.
        answer = (stackArg + static_cast<uint32_t>(size)) & ~15u;
    }
    kernel.setCurrentThreadStack(recorded, size, ctx->gpr32(kRegGp));
    setKernelResult(*ctx, static_cast<int32_t>(answer));
}

// Fixes the heap range and answers its base. The start is rounded up to 16 bytes, and a size of 0
// or 0xFFFFFFFF asks for everything up to the ceiling. Start 0x100004 with size 0x1000 gives
// 0x100010 to 0x101010.
void setupHeapSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    (void)rdram;
    const uint32_t start = (arg(ctx, 0) + 15u) & ~15u;
    const uint32_t size = arg(ctx, 1);
    uint32_t end = kHeapCeiling;
    if (size != 0 && size != 0xFFFFFFFFu) {
        // Added in 64 bits because a huge size would wrap in 32: 0x200000 + 0xFFF00000 would come
        // out as 0x100000, below the start.
        const uint64_t wanted = static_cast<uint64_t>(start) + size;
        end = wanted < kHeapCeiling ? static_cast<uint32_t>(wanted) : kHeapCeiling;
    }
    if (end <= start) {
        end = kHeapCeiling;
    }
    EeKernel* kernel = eeKernelOf(runtime);
    if (!kernel) {
        setKernelResult(*ctx, static_cast<int32_t>(start));
        return;
    }
    kernel->host().configureGuestHeap(start, end);
    // The base is read back from the host, so the guest gets the value the host really uses.
    setKernelResult(*ctx, static_cast<int32_t>(kernel->host().guestHeapBase()));
}

void EndOfHeap(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    setKernelResult(*ctx, static_cast<int32_t>(kernel ? kernel->host().guestHeapEnd() : kHeapCeiling));
}

void GetMemorySize(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, static_cast<int32_t>(kMemoryTop));
}

void GsSetCrt(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    if (GsPrivilegedRegisters* gs = kernel ? kernel->host().gsRegisters() : nullptr) {
        // Argument 0 becomes the interlace bit (bit 0) and argument 2 the field/frame bit (bit 1),
        // so 1 and 1 give 3. Argument 1 is not read.
        gs->smode2 = ((arg(ctx, 2) & 1u) << 1) | (arg(ctx, 0) & 1u);
        // The low two PMODE bits switch on the two read circuits. If both are off, circuit 1 is
        // enabled, otherwise there would be no picture; a choice the game already made is kept.
        if ((gs->pmode & 3u) == 0) {
            gs->pmode |= 1u;
        }
    }
    setKernelResult(*ctx, 0);
}

void SetGsCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsSetCrt(rdram, ctx, runtime);
}

// Answers the full 64-bit mask in v0 and its upper half again in v1, or 0 when there are no GS
// registers.
void GsGetIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    GsPrivilegedRegisters* gs = kernel ? kernel->host().gsRegisters() : nullptr;
    const uint64_t imr = gs ? gs->imr : 0;
    setResult64(ctx, kRegV0, imr);
    setResult64(ctx, kRegV1, imr >> 32);
}

void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsGetIMR(rdram, ctx, runtime);
}

// Swaps in the full 64-bit a0 and answers the previous mask, split over v0 and v1 as in GsGetIMR,
// so a caller can restore it later.
void GsPutIMR(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernel* kernel = eeKernelOf(runtime);
    GsPrivilegedRegisters* gs = kernel ? kernel->host().gsRegisters() : nullptr;
    uint64_t old = 0;
    if (gs) {
        old = gs->imr;
        gs->imr = ctx->gpr64(kRegA0);
    }
    setResult64(ctx, kRegV0, old);
    setResult64(ctx, kRegV1, old >> 32);
}

void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    GsPutIMR(rdram, ctx, runtime);
}

// Leaves v0 as it was, unlike the stubs at the end of the file, which answer 0.
void GsSetVideoMode(uint8_t*, R5900Context*, PS2Runtime*) {}

// Argument 0 is the call number and argument 1 the guest function that dispatchSyscall will then
// try before the host handler.
void SetSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (EeKernel* kernel = eeKernelOf(runtime)) {
        kernel->host().setSyscallOverride(rdram, static_cast<int32_t>(arg(ctx, 0)), arg(ctx, 1));
    }
    setKernelResult(*ctx, 0);
}

void GetEntryAddress(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // One word per call number: number 4 reads 0x80011F90. An unreadable address answers 0.
    const uint32_t address = 0x80011F80u + 4u * arg(ctx, 0);
    const auto word = readGuestWordChecked(rdram, scratchpadOf(runtime), address);
    setKernelResult(*ctx, static_cast<int32_t>(word.value_or(0)));
}

// Clears the whole TLB along with the COP0 registers used to access it. The registers are reset
// even without a kernel.
void InitTLB(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (EeKernel* kernel = eeKernelOf(runtime)) {
        for (uint32_t i = 0; i < kTlbEntryCount; ++i) {
            kernel->host().writeTlbEntry(i, 0, 0, 0, false);
        }
    }
    for (int slot : {kCop0Index, kCop0EntryLo0, kCop0EntryLo1, kCop0Context, kCop0PageMask, kCop0EntryHi}) {
        ctx->cop0[slot] = 0;
    }
    // Random starts at the highest entry index, as after a MIPS reset.
    ctx->cop0[kCop0Random] = kTlbEntryCount - 1;
    setKernelResult(*ctx, 0);
}

// Answers 0 whether or not anything was copied; a range that does not resolve leaves memory
// untouched.
void Copy(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t count = arg(ctx, 2);
    if (rdram && count != 0) {
        uint8_t* spr = scratchpadOf(runtime);
        // Both ranges must lie wholly in one memory; they may overlap.
        uint8_t* destination = guestRangePtr(rdram, spr, arg(ctx, 0), count);
        const uint8_t* source = guestRangePtr(rdram, spr, arg(ctx, 1), count);
        if (destination && source) {
            std::memmove(destination, source, count);
        }
    }
    setKernelResult(*ctx, 0);
}

// Searches the aligned words from start up to, but not including, end and answers the address of
// the first match, or 0. The start is rounded up and the end down, so no word outside the given
// range is read.
void findWordInRange(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t start = (arg(ctx, 0) + 3u) & ~3u;
    const uint32_t end = arg(ctx, 1) & ~3u;
    const uint32_t value = arg(ctx, 2);
    // Drops the segment bits of unmapped kernel addresses, so one pointer matches in each of its
    // forms: 0x80012340 and 0xA0012340 both become 0x00012340.
    auto canonical = [](uint32_t v) { return (v >= 0x80000000u && v < 0xC0000000u) ? v & 0x1FFFFFFFu : v; };
    uint8_t* spr = scratchpadOf(runtime);
    uint32_t found = 0;
    for (uint32_t address = start; address < end && address >= start; address += 4) {
        const auto word = readGuestWordChecked(rdram, spr, address);
        // An unreadable word ends the search as not found; the range beyond it is not tried.
        if (!word) {
            break;
        }
        if (*word == value || canonical(*word) == canonical(value)) {
            found = address;
            break;
        }
        if (address > 0xFFFFFFFBu) {
            break;
        }
    }
    setKernelResult(*ctx, static_cast<int32_t>(found));
}

void QueryBootMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(bootModeMutex);
    if (!bootModesBuilt) {
        bootModesBuilt = true;
        struct Record {
            uint8_t mode;
            uint32_t dataWords;
        };
        constexpr Record records[] = {{1, 0}, {3, 1}, {4, 0}, {5, 1}, {6, 0}, {7, 0}};
        uint32_t cursor = 0;
        bootModes.clear();
        for (const Record& r : records) {
            // The records stay within 4096 bytes, the last possible slot starting at 4080; a mode
            // without a slot answers 0.
            if (!rdram || cursor > 4080) {
                bootModes[r.mode] = 0;
                continue;
            }
            const uint32_t slot = kBootModeBase + cursor;
            cursor += 16;
            std::memset(rdram + slot, 0, 16);
            // Mode 3 with one data word gives 0x01030000, stored at 0x1F30010 as the second
            // record.
            const uint64_t value =
                (static_cast<uint64_t>(r.mode) << 16) | (static_cast<uint64_t>(r.dataWords) << 24);
            std::memcpy(rdram + slot, &value, 8);
            bootModes[r.mode] = slot;
        }
    }
    // Just the low byte picks the mode, so 0x103 finds mode 3; an unlisted mode answers 0.
    const auto it = bootModes.find(static_cast<uint8_t>(arg(ctx, 0) & 0xFFu));
    setKernelResult(*ctx, static_cast<int32_t>(it == bootModes.end() ? 0 : it->second));
}

void ResetEE(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}
void SetMemoryMode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}
// The cache calls from here on report 0 and touch neither memory nor registers other than the
// result.
void EnableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}
void DisableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}
void FlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}
void iFlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setKernelResult(*ctx, 0);
}

} // namespace ps2_syscalls
