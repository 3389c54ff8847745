#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

namespace nxr {

// ---- Guest memory map -------------------------------------------------------------------------

inline constexpr uint32_t kRdramSize = 0x2000000;   // 32 MiB; every fast path masks with 25 bits
inline constexpr uint32_t kScratchpadSize = 0x4000; // 16 KiB
inline constexpr uint32_t kScratchpadBase = 0x70000000;
inline constexpr uint32_t kIopRamSize = 0x200000;
inline constexpr uint32_t kVramSize = 0x400000;
inline constexpr uint32_t kVu0MemorySize = 0x1000;
inline constexpr uint32_t kVu1MemorySize = 0x4000;
inline constexpr uint32_t kIoBase = 0x10000000;
inline constexpr uint32_t kIoEnd = 0x10010000;
inline constexpr uint32_t kIoWordCount = 0x4000;
inline constexpr uint32_t kGsPrivBase = 0x12000000;
inline constexpr uint32_t kGsPrivEnd = 0x12002000;
inline constexpr uint32_t kTlbEntryCount = 48;

// True for the two scratchpad windows, 0x70000000 and 0xF0000000 (16 KiB each).
constexpr bool isScratchpadAddress(uint32_t address) {
    return (address & 0x7FFFFFFFu) - kScratchpadBase < kScratchpadSize;
}

// ---- Register blocks shared with other areas ----------------------------------------------------

// The GS privileged registers. CSR is changed only by atomic operations (GS, EE kernel, guest stores).
struct GsPrivilegedRegisters {
    uint64_t pmode = 0;
    uint64_t smode1 = 0;
    uint64_t smode2 = 0;
    uint64_t srfsh = 0;
    uint64_t synch1 = 0;
    uint64_t synch2 = 0;
    uint64_t syncv = 0;
    uint64_t dispfb1 = 0;
    uint64_t display1 = 0;
    uint64_t dispfb2 = 0;
    uint64_t display2 = 0;
    uint64_t extbuf = 0;
    uint64_t extdata = 0;
    uint64_t extwrite = 0;
    uint64_t bgcolor = 0;
    std::atomic<uint64_t> csr{0};
    // Stored by the EE kernel at every vertical-blank start and read by the present loop's capture on
    // its own thread; no guest address.
    std::atomic<uint64_t> vblankCount{0};
    uint64_t imr = 0;
    uint64_t busdir = 0;
    uint64_t siglblid = 0;

    // The plain register at an 8-aligned guest address, null for CSR and for addresses naming none.
    uint64_t* registerAt(uint32_t address);
    void reset();
};

// Register copy of one VIF, one word per register in block order (0x10 bytes apart).
struct VifRegisters {
    uint32_t stat, fbrst, err, mark, cycle, mode, num, mask, code, itops, base, ofst, tops, itop, top;
    uint32_t r[4];
    uint32_t c[4];
};
static_assert(sizeof(VifRegisters) == 23 * 4);

struct TlbEntry {
    uint32_t virtualPage = 0;
    uint32_t pageFrame = 0;
    uint32_t pageMask = 0;
    bool valid = false;
};

// A guest address range [start, end) that holds translated code.
struct CodeRegion {
    uint32_t start;
    uint32_t end;
};

// Backing words of 0x10000000-0x1000FFFF, plus a map for any other key (unaligned or outside).
struct IoRegisterFile {
    std::vector<uint32_t> words = std::vector<uint32_t>(kIoWordCount, 0);
    std::vector<uint8_t> touched = std::vector<uint8_t>(kIoWordCount, 0);
    std::unordered_map<uint32_t, uint32_t> others;

    struct Found {
        uint32_t key;
        uint32_t* value;
    };

    uint32_t& ref(uint32_t key);
    bool contains(uint32_t key) const;
    Found find(uint32_t key);
    // The stored word, 0 when absent. Neither inserts nor marks.
    uint32_t stored(uint32_t key) {
        const Found f = find(key);
        return f.value ? *f.value : 0;
    }
    void clear();

    static bool inWindow(uint32_t key) { return key - kIoBase < kIoEnd - kIoBase && (key & 3) == 0; }
};

struct EeTimer {
    uint32_t count = 0;
    uint32_t mode = 0;
    uint32_t compare = 0;
    uint32_t hold = 0;
    uint64_t accumulator = 0; // (EE cycles x rate) mod kEeClockHz not yet counted as a tick
};

// IMAGE quadwords a GIF path announced but has not yet carried.
struct GifImageContinuation {
    uint32_t remainingQwords = 0;
    bool eop = false;
};

// What the register paths ask of the DMA controller above memory, which binds itself in
// DevicePorts::dma. While none is bound, channel starts are only counted and stored.
class DmaControllerPort {
public:
    // A CHCR write with STR to one of the ten channels, accepted by D_CTRL.
    virtual void startChannel(uint32_t channelBase, uint32_t chcr) = 0;
    virtual void processPendingDma() = 0;
    // Runs before every load and store: the VIF1 worker may own what the access touches.
    virtual void syncForAccess(uint32_t address, bool isWrite, uint32_t value) = 0;
    // A GIF_CTRL reset is about to clear GIF path state that the VIF1 worker may be using.
    virtual void beforeGifReset() = 0;
    // A VIF1 reset unmasked path 3: the packets held back meanwhile go out.
    virtual void releasePath3Queue(bool flush) = 0;
    // initialize is about to clear every memory: nothing may be working on them meanwhile.
    virtual void beforeMemoryReset() = 0;

protected:
    ~DmaControllerPort() = default;
};

// Entries of the areas above memory that guest loads and stores reach (VIF FIFOs, IPU, DMA). They
// are bound by the runtime; while unbound, the FIFOs drop stores and the IPU reads 0.
class PS2Memory;
struct DevicePorts {
    void (*processVif0Codes)(PS2Memory& memory, const uint8_t* data, uint32_t size) = nullptr;
    void (*processVif1Codes)(PS2Memory& memory, const uint8_t* data, uint32_t size) = nullptr;
    uint32_t (*ipuReadRegister)(uint32_t address) = nullptr;
    void (*ipuWriteRegister)(uint32_t address, uint32_t value) = nullptr;
    void (*ipuReadOutFifo)(uint8_t out[16]) = nullptr;
    void (*ipuWriteInFifo)(const uint8_t data[16]) = nullptr;
    // The EE kernel may hold guest time that the timers have not been advanced by yet: called before
    // a guest access to the timers or GIF_STAT (written = false) and after a timer write (true).
    void (*syncTimers)(void* owner, bool written) = nullptr;
    void* syncTimersOwner = nullptr;
    DmaControllerPort* dma = nullptr;
};

inline constexpr uint64_t kEeClockHz = 294912000;

// ---- PS2Memory ----------------------------------------------------------------------------------

class PS2Memory {
public:
    PS2Memory();
    ~PS2Memory();
    PS2Memory(const PS2Memory&) = delete;
    PS2Memory& operator=(const PS2Memory&) = delete;

    // PS2Memory.cpp: (re)allocates and resets every memory; only kRdramSize is accepted.
    bool initialize(size_t size);

    // PS2MemoryTranslate.cpp: physical address, or scratchpad offset for the scratchpad windows.
    uint32_t translateAddress(uint32_t address) const;
    bool writeTlbEntry(uint32_t index, uint32_t virtualAddress, uint32_t pageFrame, uint32_t pageMask,
                       bool valid);

    // PS2MemoryAccess.cpp: loads and stores of every width; failures are std::runtime_error.
    uint8_t read8(uint32_t address);
    uint16_t read16(uint32_t address);
    uint32_t read32(uint32_t address);
    uint64_t read64(uint32_t address);
    void read128(uint32_t address, uint8_t out[16]);
    void write8(uint32_t address, uint8_t value);
    void write16(uint32_t address, uint16_t value);
    void write32(uint32_t address, uint32_t value);
    void write64(uint32_t address, uint64_t value);
    void write128(uint32_t address, const uint8_t value[16]);

    static void checkBounds(uint32_t offset, uint64_t size, uint64_t limit, const char* label,
                            uint32_t address);
    uint8_t* lookupVuMemory(uint32_t physical, uint32_t size, uint32_t& offset, uint32_t& limit);

    void addCodeRegion(uint32_t start, uint32_t end);
    bool isCodeAddress(uint32_t address) const;

    // PS2MemoryRegisters.cpp: the guest-visible effect of one 32-bit register access.
    uint32_t readIORegister(uint32_t address);
    void writeIORegister(uint32_t address, uint32_t value);

    // PS2MemoryTimers.cpp
    uint32_t advanceTimers(uint64_t cycles);
    uint64_t cyclesUntilTimerEvent() const;
    void resetTimers();

    // PS2MemoryDma.cpp: DMA controller registers and the DMAC interrupt causes.
    // Carries out the started VIF0, VIF1 and GIF transfers (through the bound DMA controller).
    void processPendingDma();
    void queueDmacInterrupt(uint32_t cause);
    std::vector<uint32_t> takePendingDmaInterrupts();
    // Puts causes that could not be raised back in front of those queued since.
    void requeueDmacInterrupts(const uint32_t* causes, size_t count);

    // ---- Members (declaration order is part of the contract with other areas) ----
    uint8_t* rdram = nullptr;
    uint8_t* scratchpad = nullptr;
    uint8_t* iopRam = nullptr;
    bool gifActive = false;
    std::atomic<uint64_t> dmaStartCount{0};
    std::atomic<uint64_t> gifTransferCount{0};
    std::atomic<uint64_t> gsRegisterWriteCount{0};
    std::atomic<uint64_t> vifRegisterWriteCount{0};
    std::atomic<uint64_t> vu0MicroGeneration{0};
    std::atomic<uint64_t> vu1MicroGeneration{0};
    IoRegisterFile ioRegisters;
    GsPrivilegedRegisters gsRegisters;
    uint8_t* vram = nullptr;
    VifRegisters vif0Registers{};
    VifRegisters vif1Registers{};
    std::vector<TlbEntry> tlb;
    uint8_t* vu0MicroMemory = nullptr;
    uint8_t* vu0DataMemory = nullptr;
    uint8_t* vu1MicroMemory = nullptr;
    uint8_t* vu1DataMemory = nullptr;
    bool path3Masked = false;
    GifImageContinuation path3Image;
    GifImageContinuation path2Image;
    bool path2ImageHighLow = false;
    std::vector<std::vector<uint8_t>> path3Queue;
    std::mutex dmacCauseMutex;
    std::vector<uint32_t> pendingDmacCauses;
    std::vector<CodeRegion> codeRegions;
    EeTimer timers[4];
    DevicePorts ports;
    // A VIF1 DIRECT/DIRECTHL that a transfer cut short: the quadwords later transfers still carry.
    // Kept here so that a VIF1 reset drops it together with the open path-2 image.
    uint32_t vif1PendingDirectQwords = 0;
    bool vif1PendingDirectHighLow = false;

private:
    void syncForAccess(uint32_t address, bool isWrite, uint32_t value) {
        if (ports.dma) {
            ports.dma->syncForAccess(address, isWrite, value);
        }
    }
    void releaseMemories();
    void writeCsr32(uint32_t address, uint32_t value);
    void writeCsr64(uint64_t value);
    uint64_t readGsPrivileged(uint32_t address);
    bool writeGsPrivileged32(uint32_t address, uint32_t value);
    // The value a narrow store merges into: the register's current value without read side effects.
    uint32_t narrowStoreBase(uint32_t word);
    void writeNarrowIO(uint32_t physical, uint32_t value, uint32_t shift, uint32_t laneMask);
    void writeVif1Register(uint32_t address, uint32_t value);
    void writeDmaStatus(uint32_t value);
    void startDmaChannel(uint32_t address, uint32_t value);
    EeTimer* timerRegister(uint32_t address, uint32_t& field);
};

// ---- Host-side conversion of guest pointers -----------------------------------------------------

// The scratchpad of the live PS2Memory, for code that has only the RDRAM base.
extern std::atomic<uint8_t*> globalScratchpad;

// Host pointer for a guest pointer argument: RDRAM with its mirrors (wrapped into 32 MiB) and the
// scratchpad windows. Unknown addresses give the RDRAM base; no length is checked.
uint8_t* guestToHostPtr(uint8_t* rdram, uint32_t address);

// The host bytes of [address, address + length) when the whole range lies inside one guest memory
// (RDRAM through a window that maps it unchanged, or a scratchpad window); otherwise a span with a
// null data pointer. A zero length inside a memory gives a non-null empty span.
std::span<uint8_t> guestSpan(uint8_t* rdram, uint32_t address, uint64_t length);

} // namespace nxr
