/*
 * Allocates the host blocks behind the guest memories, returns them and the register state to
 * their reset values, and finds registers by guest address. The constructor allocates no memory
 * blocks; initialize does, and may be called again, when it clears existing blocks instead of
 * replacing them. The scratchpad pointer is also published in a global, which has to be withdrawn
 * before its block is freed. Bound device ports are left as they are by initialize.
 */
#include "nxrRuntime/memory/PS2Memory.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <new>

namespace nxr {

std::atomic<uint8_t*> globalScratchpad{nullptr};

namespace {

// Aligned new and delete must be given the same alignment, so both take it from here.
constexpr std::align_val_t kBlockAlignment{64};

// Throws when memory runs out; initialize catches that.
uint8_t* allocateZeroed(size_t size) {
    auto* block = static_cast<uint8_t*>(::operator new(size, kBlockAlignment));
    std::memset(block, 0, size);
    return block;
}

// Nulling the caller's pointer makes a second release harmless, as when the destructor follows a
// failed initialize.
void freeBlock(uint8_t*& block) {
    if (block) {
        ::operator delete(block, kBlockAlignment);
        block = nullptr;
    }
}

// Allocates a block the first time; later calls clear the same block in place, so pointers that
// other components (GS, VU cores, the VIF1 worker) hold stay valid across a re-initialisation.
void provideZeroed(uint8_t*& block, size_t size) {
    if (block) {
        std::memset(block, 0, size);
    } else {
        block = allocateZeroed(size);
    }
}

} // namespace

// Dropping the low three bits lets either half of a 64-bit register find it: 0x12000074 becomes
// 0x12000070, entry 7, dispfb1. An address such as 0x12000078 lies between registers and gives
// null. The table must stay in address order.
uint64_t* GsPrivilegedRegisters::registerAt(uint32_t address) {
    using R = GsPrivilegedRegisters;
    // The display block, one register every 0x10 bytes from 0x12000000.
    static constexpr uint64_t R::*kDisplayBlock[] = {&R::pmode,    &R::smode1,   &R::smode2,   &R::srfsh,
                                                     &R::synch1,   &R::synch2,   &R::syncv,    &R::dispfb1,
                                                     &R::display1, &R::dispfb2,  &R::display2, &R::extbuf,
                                                     &R::extdata,  &R::extwrite, &R::bgcolor};
    const uint32_t a = address & ~7u;
    if (a >= kGsPrivBase && a <= kGsPrivBase + 0xE0 && (a & 0xF) == 0) {
        return &(this->*kDisplayBlock[(a - kGsPrivBase) >> 4]);
    }
    switch (a) {
        case 0x12001010:
            return &imr;
        case 0x12001040:
            return &busdir;
        case 0x12001080:
            return &siglblid;
        default:
            return nullptr;
    }
}

void GsPrivilegedRegisters::reset() {
    pmode = smode1 = smode2 = srfsh = synch1 = synch2 = syncv = 0;
    extbuf = extdata = extwrite = bgcolor = 0;
    csr.exchange(0);
    vblankCount.store(0);
    imr = busdir = siglblid = 0;
    dispfb1 = dispfb2 = 0x1400;             // FBP 0, FBW 10, PSMCT32
    display1 = display2 = 0x1BF27F00000000; // DW 639, DH 447
}

// Marks the word as touched even if the caller only reads it, so contains reports it from then on.
// Outside the window, a missing key is inserted with value 0.
uint32_t& IoRegisterFile::ref(uint32_t key) {
    if (inWindow(key)) {
        const uint32_t index = (key - kIoBase) >> 2;
        touched[index] = 1;
        return words[index];
    }
    return others[key];
}

bool IoRegisterFile::contains(uint32_t key) const {
    if (inWindow(key)) {
        return touched[(key - kIoBase) >> 2] != 0;
    }
    return others.count(key) != 0;
}

// Looks up without marking or inserting. A null value pointer means the key was not touched, which
// differs from a stored 0.
IoRegisterFile::Found IoRegisterFile::find(uint32_t key) {
    if (inWindow(key)) {
        const uint32_t index = (key - kIoBase) >> 2;
        return touched[index] ? Found{key, &words[index]} : Found{0, nullptr};
    }
    const auto it = others.find(key);
    return it != others.end() ? Found{key, &it->second} : Found{0, nullptr};
}

// Fills in place, so the window's size and the addresses of its words do not change; references
// into the map do become invalid.
void IoRegisterFile::clear() {
    std::fill(words.begin(), words.end(), 0u);
    std::fill(touched.begin(), touched.end(), uint8_t{0});
    others.clear();
}

PS2Memory::PS2Memory() {
    globalScratchpad.store(nullptr);
}

PS2Memory::~PS2Memory() {
    releaseMemories();
}

void PS2Memory::releaseMemories() {
    // Withdraws the global only if it still names this object's scratchpad, so another instance's
    // pointer survives.
    if (globalScratchpad.load() == scratchpad) {
        globalScratchpad.store(nullptr);
    }
    freeBlock(rdram);
    freeBlock(scratchpad);
    freeBlock(vram);
    freeBlock(vu1MicroMemory);
    freeBlock(vu1DataMemory);
    freeBlock(vu0MicroMemory);
    freeBlock(vu0DataMemory);
    freeBlock(iopRam);
}

// A wrong size returns before anything is changed. Any exception later on frees all blocks, so
// failure never leaves only some of them allocated.
bool PS2Memory::initialize(size_t size) {
    if (size != kRdramSize) {
        // Every fast path masks guest addresses with 25 bits: any other size would overrun or leave
        // RDRAM unreachable.
        std::cerr << "Error initializing PS2 memory: RDRAM must be " << kRdramSize << " bytes, not " << size
                  << "\n";
        return false;
    }
    if (ports.dma) {
        ports.dma->beforeMemoryReset();
    }
    try {
        gifActive = false;
        dmaStartCount = 0;
        gifTransferCount = 0;
        gsRegisterWriteCount = 0;
        vifRegisterWriteCount = 0;
        {
            // Held just for this one list, which has its own mutex.
            std::lock_guard<std::mutex> lock(dmacCauseMutex);
            pendingDmacCauses.clear();
        }
        codeRegions.clear();
        path3Masked = false;
        path3Image = {};
        path3Queue.clear();
        path2Image = {};
        path2ImageHighLow = false;
        resetTimers();

        provideZeroed(rdram, kRdramSize);
        provideZeroed(scratchpad, kScratchpadSize);
        // Published only once the block exists and is zeroed.
        globalScratchpad.store(scratchpad);
        tlb.assign(kTlbEntryCount, TlbEntry{});
        provideZeroed(iopRam, kIopRamSize);
        ioRegisters.clear();
        gsRegisters.reset();
        provideZeroed(vram, kVramSize);
        provideZeroed(vu0MicroMemory, kVu0MemorySize);
        provideZeroed(vu0DataMemory, kVu0MemorySize);
        provideZeroed(vu1MicroMemory, kVu1MemorySize);
        provideZeroed(vu1DataMemory, kVu1MemorySize);
        // Counted up rather than set to 0, so that a generation noted before the reset does not
        // match afterwards.
        ++vu0MicroGeneration;
        ++vu1MicroGeneration;
        vif0Registers = {};
        vif1Registers = {};
        vif1PendingDirectQwords = 0;
        vif1PendingDirectHighLow = false;
        return true;
    } catch (const std::exception& e) {
        std::cerr << "Error initializing PS2 memory: " << e.what() << "\n";
        releaseMemories();
        return false;
    }
}

} // namespace nxr
