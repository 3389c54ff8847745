/*
 * Carries out the guest's DMA library calls on the emulated controller's registers. A send or
 * receive turns its channel argument into a register base, programs that channel, lets PS2Memory
 * process the transfer within the call and then raises the interrupts that result. It answers -1
 * when there is no memory or no such channel. Two pieces of state outlive a call, each under its
 * own mutex: the last environment sceDmaPutEnv accepted, and a mark per channel that a send leaves
 * and a sync consumes.
 */
#include "nxrRuntime/stubs/DmaLibraryStubs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "nxrRuntime/kernel/EeSyscalls.h"
#include "nxrRuntime/memory/DmaRegisters.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "nxrRuntime/stubs/GuestMemoryView.h"
#include "nxrRuntime/stubs/StubConventions.h"
#include "nxrRuntime/stubs/StubHost.h"
#include "nxrRuntime/stubs/UnimplementedStub.h"

namespace ps2_stubs {

using namespace nxr;

namespace {

// The guest's controller environment record, 20 bytes.
struct GuestDmaEnv {
    uint8_t stallSource;
    uint8_t stallDrain;
    uint8_t mfifoDrain;
    uint8_t releaseCycle; // 0: release off
    uint32_t pcr;
    uint32_t sqwc;
    uint32_t rbor;
    uint32_t rbsr;
};
// The record is copied whole to and from guest memory, so its layout must match the guest's: four
// bytes and four words, 4 + 16 = 20, with no padding.
static_assert(sizeof(GuestDmaEnv) == 20);

std::mutex dmaEnvMutex;
// D_CTRL holds only codes, in which many channels collapse to 0, so the guest's record could not
// be rebuilt from the registers and is kept here.
GuestDmaEnv savedDmaEnv{};
// A send not yet seen by a sync, by channel base: the first poll after it answers busy.
std::mutex dmaSyncMutex;
std::unordered_map<uint32_t, uint32_t> pendingDmaSyncs;

PS2Memory* memoryOf(PS2Runtime* runtime) {
    StubHost* host = stubHostOf(runtime);
    return host ? &host->memory() : nullptr;
}

// In normal mode a1 is the data address and a2 the size. In chain mode a1 is the address of the
// first tag, and QWC and MADR start at zero because the tags supply them.
int32_t dmaSendCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool normal) {
    PS2Memory* memory = memoryOf(runtime);
    const uint32_t base = memory ? resolveDmaChannel(rdram, argU32(ctx, 0)) : 0;
    if (base == 0) {
        return -1;
    }
    const uint32_t a1 = argU32(ctx, 1);
    // The subtraction is unsigned, so an address below the scratchpad wraps to a huge number and
    // fails the same comparison. Other addresses lose their top three bits: 0x20100000 becomes
    // 0x00100000.
    const bool scratchpad = (a1 & 0x80000000u) && (a1 & 0x7FFFFFFFu) - kScratchpadBase < kScratchpadSize;
    const uint32_t address = scratchpad ? a1 & 0x7FFFFFFFu : a1 & 0x1FFFFFFFu;
    // Tag transfer is the one CHCR setting kept from the guest's earlier write; the rest is
    // rebuilt.
    const uint32_t tte = memory->readIORegister(base + kDmaChcr) & kChcrTte;
    uint32_t qwc = 0;
    uint32_t madr = 0;
    uint32_t chcr = kChcrStr | kChcrTie | kChcrDir | tte;
    if (normal) {
        // A size up to 0xFFFF counts quadwords; a larger one is bytes, rounded up.
        const uint64_t size = argU32(ctx, 2);
        // 0xFFFF means 65535 quadwords, but 0x10000 is bytes and gives 4096. The 64-bit size keeps
        // the +15 from wrapping, and the cap fits the 16-bit count.
        qwc = static_cast<uint32_t>(size <= 0xFFFF ? size : std::min<uint64_t>((size + 15) >> 4, 0xFFFF));
        madr = address;
    } else {
        chcr |= kDmaModeChain << kChcrModShift;
    }
    memory->writeIORegister(base + kDmaQwc, qwc);
    memory->writeIORegister(base + kDmaMadr, madr);
    memory->writeIORegister(base + kDmaTadr, address);
    // CHCR goes last: its STR bit starts the channel, which must find the other registers already
    // set.
    memory->writeIORegister(base + kDmaChcr, chcr);
    memory->processPendingDma();
    std::vector<uint32_t> causes = memory->takePendingDmaInterrupts();
    const int channel = dmaChannelAt(base);
    // A transfer that ended without queuing an interrupt still gets a completion cause on the
    // channels up to kDmaGif. STR still set means it has not ended.
    if (causes.empty() && !(memory->readIORegister(base + kDmaChcr) & kChcrStr) &&
        channel <= static_cast<int>(kDmaGif)) {
        causes.push_back(static_cast<uint32_t>(channel));
    }
    {
        // The mark is set before the interrupts are raised, so a sync made from a handler already
        // sees it, and the lock is released first so that such a sync can take it.
        std::lock_guard<std::mutex> lock(dmaSyncMutex);
        pendingDmaSyncs[base] = 1;
    }
    raiseDmacCauses(rdram, runtime, *memory, causes);
    return 0;
}

int32_t dmaRecvCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool interleave) {
    PS2Memory* memory = memoryOf(runtime);
    const uint32_t base = memory ? resolveDmaChannel(rdram, argU32(ctx, 0)) : 0;
    if (base == 0) {
        return -1;
    }
    uint32_t address = argU32(ctx, 1);
    // A scratchpad address is recast with bit 31 as its marker: 0x70000010 becomes 0x80000010.
    if ((address >> 28) == 7) {
        address = (address & 0x0FFFFFFFu) | 0x80000000u;
    }
    if (memory->readIORegister(base + kDmaMadr) != 0xFFFFFFFFu) {
        memory->writeIORegister(base + kDmaMadr, address);
    }
    // Unlike a send, the size here is always in quadwords and only its low 16 bits count, so
    // 0x10001 asks for one.
    memory->writeIORegister(base + kDmaQwc, argU32(ctx, 2) & 0xFFFF);
    // Clearing the direction bit makes the channel write to memory; clearing the mode leaves
    // normal mode unless interleave is set. The other bits stay as the guest left them.
    uint32_t chcr = memory->readIORegister(base + kDmaChcr) & ~(kChcrDir | kChcrModMask);
    if (interleave) {
        chcr |= kDmaModeInterleave << kChcrModShift;
    }
    memory->writeIORegister(base + kDmaChcr, chcr | kChcrStr);
    memory->processPendingDma();
    raiseDmacCauses(rdram, runtime, *memory, memory->takePendingDmaInterrupts());
    return 0;
}

// 0 idle, 1 busy (the first poll after a send, then the channel's STR), -1 unusable. A wait never
// waits: every transfer is carried out when it starts.
int32_t dmaSyncCommon(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    PS2Memory* memory = memoryOf(runtime);
    const uint32_t base = memory ? resolveDmaChannel(rdram, argU32(ctx, 0)) : 0;
    if (base == 0) {
        return -1;
    }
    const bool wait = argU32(ctx, 1) == 0;
    // Here -1 means that no mark was found, and STR then decides.
    int32_t answer = -1;
    {
        std::lock_guard<std::mutex> lock(dmaSyncMutex);
        const auto it = pendingDmaSyncs.find(base);
        if (it != pendingDmaSyncs.end() && it->second > 0) {
            // After a send, the first poll takes the count from 1 to 0, erases the mark and
            // answers 1; the next depends on STR. A wait erases the mark and answers 0.
            if (wait || --it->second == 0) {
                pendingDmaSyncs.erase(it);
            }
            answer = wait ? 0 : 1;
        }
    }
    const uint32_t chcr = memory->readIORegister(base + kDmaChcr);
    if (answer < 0) {
        answer = (chcr & kChcrStr) && !wait ? 1 : 0;
    }
    return answer;
}

// The D_CTRL code of a channel as stall source, stall drain and MFIFO drain.
uint32_t stallSourceCode(uint32_t channel) {
    return channel == kDmaIpuFrom ? 3 : channel == kDmaSif0 ? 1 : channel == kDmaSprFrom ? 2 : 0;
}
uint32_t stallDrainCode(uint32_t channel) {
    return channel == kDmaVif1 ? 1 : channel == kDmaGif ? 2 : channel == kDmaSif1 ? 3 : 0;
}
uint32_t mfifoDrainCode(uint32_t channel) {
    return channel == kDmaVif1 ? 2 : channel == kDmaGif ? 3 : 0;
}

} // namespace

bool isDmaChannelBase(uint32_t value) {
    return dmaChannelAt(value) >= 0;
}

// Accepts a register base, a channel number, an address within a channel's first 256 bytes, or a
// pointer to a record, and gives 0 for anything else. Numbers are tried before pointers, or a
// small channel number would be read as a guest address.
uint32_t resolveDmaChannel(uint8_t* rdram, uint32_t handle) {
    if (isDmaChannelBase(handle)) {
        return handle;
    }
    if (handle < kDmaChannelCount) {
        return kDmaChannelBases[handle];
    }
    if (isDmaChannelBase(handle & ~0xFFu)) {
        return handle & ~0xFFu;
    }
    // A handle record: a word at +0, else at +4, that holds a base.
    const GuestMemoryView view(rdram, nullptr);
    for (const uint32_t offset : {0u, 4u}) {
        uint32_t word = 0;
        // An unreadable word ends the search at once, so +4 is tried only when +0 was readable but
        // held no base.
        if (!view.readWordDirect(handle + offset, word)) {
            return 0;
        }
        if (isDmaChannelBase(word)) {
            return word;
        }
    }
    return 0;
}

void sceDmaGetChan(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, resolveDmaChannel(rdram, argU32(ctx, 0)));
}

void DmaAddr(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    setReturnU32(ctx, argU32(ctx, 0));
}

void sceDmaReset(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (PS2Memory* memory = memoryOf(runtime)) {
        // D_CTRL is cleared first, so the controller is off while the other registers are zeroed;
        // the final write of 1 enables it again.
        for (const uint32_t reg : {kDmaCtrl, kDmaPcr, kDmaSqwc, kDmaRbor, kDmaRbsr, kDmaStadr}) {
            memory->writeIORegister(reg, 0);
        }
        memory->writeIORegister(kDmaCtrl, 1);
    }
    {
        std::lock_guard<std::mutex> lock(dmaEnvMutex);
        savedDmaEnv = {};
    }
    setReturnS32(ctx, 0);
}

void sceDmaPutEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    PS2Memory* memory = memoryOf(runtime);
    const uint8_t* record = GuestMemoryView(rdram, runtime).span(argU32(ctx, 0), sizeof(GuestDmaEnv));
    if (!memory || !record) {
        setReturnS32(ctx, -1);
        return;
    }
    GuestDmaEnv env;
    std::memcpy(&env, record, sizeof env);
    // The first bad field, in record order, decides the code, and a refusal leaves both the
    // registers and the saved record untouched.
    const int32_t refusal = env.stallSource >= 10   ? -1
                            : env.stallDrain >= 10  ? -2
                            : env.mfifoDrain >= 10  ? -3
                            : env.releaseCycle >= 7 ? -4
                                                    : 0;
    if (refusal != 0) {
        setReturnS32(ctx, refusal);
        return;
    }
    // Mask 0xFC clears bits 2 to 7, which hold the MFIFO drain, stall source and stall drain
    // codes. Source kDmaSprFrom (2) and drain kDmaGif (2) give 0x20 | 0x80 = 0xA0.
    uint32_t ctrl = memory->readIORegister(kDmaCtrl) & ~0xFCu;
    ctrl |= stallSourceCode(env.stallSource) << 4 | stallDrainCode(env.stallDrain) << 6 |
            mfifoDrainCode(env.mfifoDrain) << 2;
    if (env.releaseCycle == 0) {
        ctrl &= ~2u;
    } else {
        // The cycle is stored less one in bits 8 to 10, with bit 1 as the enable: 3 gives 0x202.
        ctrl = (ctrl & ~0x700u) | ((env.releaseCycle - 1u) & 7) << 8 | 2u;
    }
    memory->writeIORegister(kDmaCtrl, ctrl);
    memory->writeIORegister(kDmaPcr, env.pcr);
    memory->writeIORegister(kDmaSqwc, env.sqwc);
    memory->writeIORegister(kDmaRbor, env.rbor);
    memory->writeIORegister(kDmaRbsr, env.rbsr);
    {
        std::lock_guard<std::mutex> lock(dmaEnvMutex);
        savedDmaEnv = env;
    }
    setReturnS32(ctx, 0);
}

void sceDmaGetEnv(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (uint8_t* buffer = GuestMemoryView(rdram, runtime).span(argU32(ctx, 0), sizeof(GuestDmaEnv))) {
        std::lock_guard<std::mutex> lock(dmaEnvMutex);
        std::memcpy(buffer, &savedDmaEnv, sizeof savedDmaEnv);
    }
    // The buffer address is returned even when it could not be written.
    setReturnU32(ctx, argU32(ctx, 0));
}

void sceDmaPutStallAddr(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    uint32_t previous = 0;
    if (PS2Memory* memory = memoryOf(runtime)) {
        previous = memory->readIORegister(kDmaStadr);
        // All ones asks for the current stall address without changing it.
        if (argU32(ctx, 0) != 0xFFFFFFFFu) {
            memory->writeIORegister(kDmaStadr, argU32(ctx, 0));
        }
    }
    setReturnU32(ctx, previous);
}

void sceDmaSend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, false));
}

void sceDmaSendI(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, false));
}

void sceDmaSendM(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, false));
}

void sceDmaSendN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSendCommon(rdram, ctx, runtime, true));
}

void sceDmaRecvN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaRecvCommon(rdram, ctx, runtime, false));
}

void sceDmaRecvI(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaRecvCommon(rdram, ctx, runtime, true));
}

void sceDmaSync(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSyncCommon(rdram, ctx, runtime));
}

// Shares its body with sceDmaSync, so a1 chooses here too between a wait (0) and a poll.
void sceDmaSyncN(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    setReturnS32(ctx, dmaSyncCommon(rdram, ctx, runtime));
}

NXR_UNIMPLEMENTED_STUB(sceDmaCallback)
NXR_UNIMPLEMENTED_STUB(sceDmaDebug)
NXR_UNIMPLEMENTED_STUB(sceDmaLastSyncTime)
NXR_UNIMPLEMENTED_STUB(sceDmaPause)
NXR_UNIMPLEMENTED_STUB(sceDmaRecv)
NXR_UNIMPLEMENTED_STUB(sceDmaRestart)
NXR_UNIMPLEMENTED_STUB(sceDmaWatch)

} // namespace ps2_stubs
