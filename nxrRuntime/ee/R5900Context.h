#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nxr {

// One 128-bit register, lowest address first. Accessed either as two doublewords or four words.
union alignas(16) Reg128 {
    uint64_t u64[2];
    uint32_t u32[4];
    int32_t s32[4];
    uint16_t u16[8];
    uint8_t u8[16];
    float f[4];
};
static_assert(sizeof(Reg128) == 16);

// COP0 slots: one word per defined R5900 COP0 register, in register-number order.
enum Cop0Slot : int {
    kCop0Index = 0,
    kCop0Random,
    kCop0EntryLo0,
    kCop0EntryLo1,
    kCop0Context,
    kCop0PageMask,
    kCop0Wired,
    kCop0BadVAddr,
    kCop0Count,
    kCop0EntryHi,
    kCop0Compare,
    kCop0Status,
    kCop0Cause,
    kCop0Epc,
    kCop0PRId,
    kCop0Config,
    kCop0BadPAddr,
    kCop0Debug,
    kCop0Perf,
    kCop0TagLo,
    kCop0TagHi,
    kCop0ErrorEpc,
    kCop0SlotCount
};

// Slot of COP0 register number n, or -1 for the numbers the R5900 leaves undefined.
constexpr int cop0SlotOfRegister(unsigned n) {
    constexpr int8_t slots[32] = {0,  1,  2,  3,  4,  5,  6,  -1, 7,  8,  9,  10, 11, 12, 13, 14,
                                  15, -1, -1, -1, -1, -1, -1, 16, 17, 18, -1, -1, 19, 20, 21, -1};
    return n < 32 ? slots[n] : -1;
}

// General register numbers with a named use.
enum GprName : int {
    kRegZero = 0,
    kRegAt = 1,
    kRegV0 = 2,
    kRegV1 = 3,
    kRegA0 = 4,
    kRegA1 = 5,
    kRegA2 = 6,
    kRegA3 = 7,
    kRegT0 = 8,
    kRegS0 = 16,
    kRegS1 = 17,
    kRegGp = 28,
    kRegSp = 29,
    kRegFp = 30,
    kRegRa = 31,
};

// Register state of one guest thread. A plain value: copied whole by assignment.
struct alignas(16) R5900Context {
    Reg128 r[32];
    uint32_t pc;
    uint64_t hi;
    uint64_t lo;
    uint64_t hi1;
    uint64_t lo1;
    uint32_t sa;

    // VU0 as seen in macro mode.
    Reg128 vf[32];
    uint16_t vi[16];
    float q;
    float p;
    float i;
    uint32_t vuR[4];
    Reg128 acc;
    uint16_t statusFlag;
    uint32_t macFlag;
    uint32_t clipFlag;
    uint32_t vpuStat;
    uint32_t fbrst;
    uint32_t vu0Top;
    uint32_t vu0Tpc;
    uint32_t vu0Cmsar0; // VCALLMSR's start, in pairs (CTC2 to vi27)

    uint32_t cop0[kCop0SlotCount];
    uint64_t eretWord;
    uint8_t inDelaySlot;
    uint32_t branchPc;

    uint32_t f[32];
    uint32_t fpuAcc;
    uint32_t fcr31;

    static constexpr uint32_t kFcr31Condition = 0x800000;
    static constexpr uint32_t kFcr31DivideByZero = 0x100000;
    // Bits 0 and 24 always read 1: the rounding mode is toward zero, whatever is written.
    static constexpr uint32_t kFcr31Fixed = 0x01000001;
    // What CTC1 can change: C (bit 23), the cause bits I, D, O, U (17-14) and the sticky bits
    // SI, SD, SO, SU (6-3).
    static constexpr uint32_t kFcr31Writable = 0x0083C078;
    // FCR0, the FPU's implementation and revision word.
    static constexpr uint32_t kFcr0 = 0x2E30;

    R5900Context() {
        std::memset(static_cast<void*>(this), 0, sizeof(*this));
        vf[0].u32[3] = 0x3F800000u;
        q = 1.0f;
        cop0[kCop0Random] = 47;
        cop0[kCop0Status] = 0x10001;
        cop0[kCop0PRId] = 0x2E20;
        fcr31 = kFcr31Fixed;
    }

    // Low 64 bits of a general register, as the 64-bit MIPS register.
    uint64_t gpr64(int n) const { return r[n].u64[0]; }
    uint32_t gpr32(int n) const { return r[n].u32[0]; }

    // Writes a 32-bit result: sign-extended into the low doubleword, bits 64-127 kept. r0 stays 0.
    void setGpr32(int n, uint32_t value) {
        if (n != 0) {
            r[n].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
        }
    }
    // Writes the low doubleword, bits 64-127 kept. r0 stays 0.
    void setGpr64(int n, uint64_t value) {
        if (n != 0) {
            r[n].u64[0] = value;
        }
    }

    // Enters a guest exception (defined with the exception operations).
    void raiseException(uint32_t code, bool refill = false);
};

static_assert(std::is_trivially_copyable_v<R5900Context>);
static_assert(alignof(R5900Context) == 16);

} // namespace nxr
