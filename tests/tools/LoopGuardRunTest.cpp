// Loops whose accesses the translation tests once at the loop's entry: wherever the range a loop can
// touch is not all plain RDRAM (the scratchpad, a mirror, the end of RDRAM and beyond it), the loop
// must run in its checked form and leave the guest exactly as an access-by-access run would.

#include "nxrRuntime/ee/TranslatedCodeHelpers.h"
#include "nxrRuntime/memory/PS2Memory.h"
#include "tests/tools/GuestProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
unsigned kernel_checksum(const unsigned char* p, int n);
void kernel_sort(int* v, int n);
}

namespace nxr::translated::integer_kernels {
size_t registerGuestFunctions();
}
namespace nxr::translated::flow {
size_t registerGuestFunctions();
}

namespace nxr {
namespace {

constexpr uint32_t kStatusExl = 2;
constexpr uint32_t kAddressErrorLoad = 4;

// A byte as the guest sees it at `address`: RDRAM and its kernel-segment mirrors, the scratchpad,
// or nothing (which reads as 0).
uint8_t* guestByte(GuestProgram& p, uint32_t address) {
    if (address - kScratchpadBase < kScratchpadSize)
        return p.runtime.memory.scratchpad + (address - kScratchpadBase);
    if (address >= 0xC0000000u)
        return nullptr;
    const uint32_t physical = address >= 0x80000000u ? address & 0x1FFFFFFFu : address;
    return physical < kRdramSize ? p.rdram + physical : nullptr;
}
// Mapped by no TLB entry: an access there is an address error.
bool faults(uint32_t address) {
    return address >= 0xC0000000u;
}

struct Placement {
    const char* what;
    uint32_t address;
    uint32_t bytes;
};

TEST(LoopGuardRun, ChecksumOfBytesAnywhereMatchesTheNativeOne) {
    const Placement placements[] = {
        {"RDRAM", 0x200000, 4096},
        {"RDRAM up to its last byte", kRdramSize - 256, 256},
        {"scratchpad", kScratchpadBase, kScratchpadSize},
        {"kernel-segment mirror", 0x80200000, 4096},
        {"across the end of RDRAM into nothing", kRdramSize - 256, 512},
        {"across the end of the kernel segment into a fault", 0xC0000000u - 256, 512},
    };
    for (const Placement& at : placements) {
        SCOPED_TRACE(at.what);
        GuestProgram p(TOOLS_INTEGER_KERNELS_ELF, nxr::translated::integer_kernels::registerGuestFunctions);
        // What RDRAM holds where the scratchpad and the mirror alias it differs from the data.
        std::memset(p.rdram, 0xA5, 0x1000);
        std::vector<uint8_t> seen(at.bytes);
        bool faulting = false;
        for (uint32_t i = 0; i < at.bytes; ++i) {
            if (uint8_t* b = guestByte(p, at.address + i)) {
                *b = static_cast<uint8_t>(i * 13 + (i >> 7));
                seen[i] = *b;
            }
            faulting |= faults(at.address + i);
        }
        p.reg(kRegA0) = at.address;
        p.reg(kRegA1) = at.bytes;
        testing::internal::CaptureStderr();
        p.call("kernel_checksum");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.reg(kRegV0), signExtend32(kernel_checksum(seen.data(), static_cast<int>(seen.size()))));
        EXPECT_EQ(p.reg(kRegA0), signExtend32(at.address + at.bytes)); // the pointer ran to the end
        EXPECT_EQ((p.ctx.cop0[kCop0Status] & kStatusExl) != 0, faulting);
        if (faulting) {
            EXPECT_EQ(p.cause(), kAddressErrorLoad);
            EXPECT_EQ(p.ctx.cop0[kCop0BadVAddr], at.address + at.bytes - 1);     // the last byte failed last
            EXPECT_EQ(p.ctx.cop0[kCop0Epc], p.symbol("kernel_checksum") + 0x1C); // the LBU
            EXPECT_NE(log.find("guest load failed"), std::string::npos);
        }
    }
}

TEST(LoopGuardRun, SortOfWordsAnywhereMatchesTheNativeOne) {
    const Placement placements[] = {
        {"RDRAM", 0x200000, 64 * 4},
        {"RDRAM up to its last word", kRdramSize - 64 * 4, 64 * 4},
        {"scratchpad", kScratchpadBase + 0x100, 64 * 4},
        {"uncached mirror", 0x20200000, 64 * 4},
        {"a word that wraps round the end of RDRAM", kRdramSize - 14, 4 * 4},
    };
    for (const Placement& at : placements) {
        SCOPED_TRACE(at.what);
        GuestProgram p(TOOLS_INTEGER_KERNELS_ELF, nxr::translated::integer_kernels::registerGuestFunctions);
        std::memset(p.rdram, 0xA5, 0x1000);
        const int n = static_cast<int>(at.bytes / 4);
        auto byteAt = [&](uint32_t i) {
            uint32_t a = at.address + i;
            if (a >= 0x20000000u && a < 0x40000000u)
                a -= 0x20000000u;
            else if (a < 0x20000000u)
                a &= kRdramSize - 1; // the wrap
            return guestByte(p, a);
        };
        std::vector<int32_t> values(n);
        for (int i = 0; i < n; ++i)
            values[i] = (static_cast<int32_t>((i * 7919) % 1000) - 500) * 0x10101; // every byte counts
        for (uint32_t i = 0; i < at.bytes; ++i)
            *byteAt(i) = reinterpret_cast<const uint8_t*>(values.data())[i];
        std::vector<int32_t> expected = values;
        kernel_sort(expected.data(), n);
        p.reg(kRegA0) = at.address;
        p.reg(kRegA1) = n;
        p.call("kernel_sort", 100000);
        std::vector<int32_t> result(n);
        for (uint32_t i = 0; i < at.bytes; ++i)
            reinterpret_cast<uint8_t*>(result.data())[i] = *byteAt(i);
        EXPECT_EQ(result, expected);
        EXPECT_EQ(p.ctx.cop0[kCop0Status] & kStatusExl, 0u);
    }
}

// Where the open budget covers every pass a guarded loop can make, its yield checks only count:
// the ticks handed over and where the kernel's returns fall stay those of a check at every back
// edge, however large the budget and wherever a refill asks for a return.
TEST(LoopGuardRun, LoopsChargeOneCheckPerBackEdgeWhateverTheirBudget) {
    struct Run {
        const char* routine;
        uint32_t count;
        uint64_t backEdges;
    } runs[] = {
        {"kernel_checksum", 5, 4},       // fewer passes than a small budget covers
        {"kernel_checksum", 3000, 2999}, // more than the largest budget
        {"kernel_sort", 40, 0},          // back edges counted from the data below
    };
    constexpr uint32_t kData = 0x200000;
    std::vector<int32_t> values(40);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<int32_t>((i * 7919) % 101) - 50;
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (const Run& run : runs) {
        SCOPED_TRACE(run.routine);
        std::optional<uint64_t> ticks;
        for (const uint64_t room : {uint64_t{40}, uint64_t{200}, uint64_t{5000}, uint64_t{1} << 20}) {
            for (const uint32_t period : {0u, 1u, 3u}) {
                SCOPED_TRACE(testing::Message() << "room " << room << " period " << period);
                GuestProgram p(TOOLS_INTEGER_KERNELS_ELF,
                               nxr::translated::integer_kernels::registerGuestFunctions);
                for (uint32_t i = 0; i < 3000; ++i)
                    p.rdram[kData + i] = static_cast<uint8_t>(i * 13);
                if (run.backEdges == 0)
                    std::memcpy(p.rdram + kData, values.data(), values.size() * sizeof(int32_t));
                TickLedger ledger(period, room);
                p.runtime.bindSchedulerHooks(&ledger);
                p.reg(kRegA0) = kData;
                p.reg(kRegA1) = run.count;
                p.call(run.routine, 100000);
                p.runtime.bindSchedulerHooks(nullptr);
                if (run.backEdges != 0) {
                    EXPECT_EQ(p.reg(kRegV0),
                              signExtend32(kernel_checksum(p.rdram + kData, static_cast<int>(run.count))));
                    EXPECT_EQ(ledger.total(), run.backEdges * 32);
                } else {
                    std::vector<int32_t> result(values.size());
                    std::memcpy(result.data(), p.rdram + kData, result.size() * sizeof(int32_t));
                    EXPECT_EQ(result, sorted);
                }
                if (!ticks)
                    ticks = ledger.total();
                EXPECT_EQ(ledger.total(), *ticks);
                // Every check asks at the threshold as a check per back edge would: each handover is
                // the room rounded up to whole checks, however much of a loop ran without its checks.
                const uint64_t perHandover = (room + 31) / 32 * 32;
                for (const uint64_t handed : ledger.handovers())
                    EXPECT_EQ(handed, perHandover);
            }
        }
    }
}

// A loop whose counter only counts ends on the pointer that moves with it and works the counter
// out where it leaves: the guest sees the counter and pointer a pass-by-pass run leaves, at either
// exit and across budgets that run out inside the loop.
TEST(LoopGuardRun, CountersWorkedOutFromTheirPointerAreThoseOfEveryPass) {
    struct Run {
        const char* what;
        uint32_t words;
        std::optional<uint32_t> above; // the first word above the threshold, if any
    } runs[] = {
        {"one word", 1, std::nullopt},
        {"left at the word above", 1000, 300},
        {"left at the count's end, after more passes than the largest budget", 3000, std::nullopt},
    };
    constexpr uint32_t kData = 0x200000;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        const uint32_t read = run.above ? *run.above + 1 : run.words;
        for (const uint64_t room : {uint64_t{40}, uint64_t{200}, uint64_t{1} << 20}) {
            SCOPED_TRACE(testing::Message() << "room " << room);
            GuestProgram p(TOOLS_FLOW_ELF, nxr::translated::flow::registerGuestFunctions);
            for (uint32_t i = 0; i < run.words; ++i) {
                const int32_t word = run.above && i == *run.above ? 100 : static_cast<int32_t>(i % 7);
                std::memcpy(p.rdram + kData + 4 * i, &word, sizeof word);
            }
            TickLedger ledger(1, room);
            p.runtime.bindSchedulerHooks(&ledger);
            p.reg(kRegA0) = kData;
            p.reg(kRegA1) = run.words;
            p.reg(kRegA2) = 50;
            p.call("flow_count_down_words", 100000);
            p.runtime.bindSchedulerHooks(nullptr);
            EXPECT_EQ(p.reg(kRegV0), run.words - read);
            EXPECT_EQ(p.reg(kRegA0), kData + 4 * (run.above ? *run.above : run.words));
            EXPECT_EQ(ledger.total(), (read - (run.above ? 1 : 0)) * uint64_t{32}); // one check a back edge
        }
    }
}

// A base register that each pass of an outer loop sets below the words its inner loop reads, and
// that the inner loop steps up to each word: from RDRAM's first byte its value passes below 0
// between its writes, and the unchecked copy, which keeps it in 64 bits, must still read the words
// there and leave the register's word.
TEST(LoopGuardRun, BasesSteppedUpFromBelowZeroReadTheirWords) {
    constexpr uint32_t kRows = 3, kWords = 4;
    for (const uint32_t at : {0u, 0x200000u, 0x80000000u, kRdramSize - 16 * kRows}) {
        SCOPED_TRACE(testing::Message() << std::hex << at);
        GuestProgram p(TOOLS_FLOW_ELF, nxr::translated::flow::registerGuestFunctions);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < kRows * kWords; ++i) {
            const uint32_t word = 1000 * i + 7;
            std::memcpy(guestByte(p, at + 4 * i), &word, sizeof word);
            sum += word;
        }
        p.reg(kRegA0) = signExtend32(at);
        p.reg(kRegA1) = kRows;
        p.reg(kRegA2) = kWords;
        p.call("flow_sum_stepped_up");
        EXPECT_EQ(p.reg(kRegV0), signExtend32(sum));
        EXPECT_EQ(p.reg(kRegT0 + 1), signExtend32(at + 4 * (kRows * kWords - 1))); // t1
        EXPECT_EQ(p.reg(kRegA0), signExtend32(at + 16 * kRows));
    }
}

// In a guarded nest's copy the bases index RDRAM as 64-bit values: rows at either end of RDRAM
// (an inner pointer starting below 0, a store pointer ending at RDRAM's end) give the sums and
// leave every register with the 32-bit value of a pass-by-pass run, however often a refill asks
// for a return inside the nest.
TEST(LoopGuardRun, NestBasesAtRdramsEndsLeaveTheirWords) {
    constexpr uint32_t kRows = 8, kRowBytes = 16;
    struct Run {
        const char* what;
        uint32_t firstRow;
        uint32_t sums;
    } runs[] = {{"rows in RDRAM", 0x200000, 0x210000},
                {"the first row at RDRAM's start", 0, 0x210000},
                {"the last row at RDRAM's end", kRdramSize - kRows * kRowBytes, 0x210000},
                {"the sums up to RDRAM's end", 0x200000, kRdramSize - 4 * kRows},
                {"the first row in the scratchpad (checked)", kScratchpadBase, 0x210000}};
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        std::optional<uint64_t> ticks;
        for (const uint32_t period : {0u, 1u, 3u}) {
            SCOPED_TRACE(testing::Message() << "period " << period);
            GuestProgram p(TOOLS_FLOW_ELF, nxr::translated::flow::registerGuestFunctions);
            std::vector<int32_t> words(kRows * 4);
            for (size_t i = 0; i < words.size(); ++i) {
                words[i] = static_cast<int32_t>(i * 2654435761u >> 8) - 0x400000;
                std::memcpy(guestByte(p, run.firstRow + 4 * static_cast<uint32_t>(i)), &words[i], 4);
            }
            TickLedger ledger(period, 40);
            p.runtime.bindSchedulerHooks(&ledger);
            p.reg(kRegA0) = run.firstRow + (kRows - 1) * kRowBytes;
            p.reg(kRegA1) = kRows;
            p.reg(kRegA2) = run.sums;
            p.call("flow_row_sums_down", 100000);
            p.runtime.bindSchedulerHooks(nullptr);
            std::vector<int32_t> sums;
            for (uint32_t r = 0; r < kRows; ++r) {
                const uint32_t row = kRows - 1 - r; // walked down
                uint32_t sum = 0;
                for (uint32_t k = 0; k < 4; ++k)
                    sum += static_cast<uint32_t>(words[row * 4 + k]);
                int32_t got;
                std::memcpy(&got, p.rdram + run.sums + 4 * r, 4);
                EXPECT_EQ(got, static_cast<int32_t>(sum)) << r;
                sums.push_back(static_cast<int32_t>(sum));
            }
            const uint32_t lastWord = run.firstRow + 12;
            EXPECT_EQ(p.reg(kRegA0), signExtend32(run.firstRow - kRowBytes));
            EXPECT_EQ(p.reg(kRegA1), 0u);
            EXPECT_EQ(p.reg(kRegA2), signExtend32(run.sums + 4 * kRows));
            EXPECT_EQ(p.reg(kRegT0 + 1), signExtend32(lastWord));
            EXPECT_EQ(p.reg(kRegT0 + 2), signExtend32(lastWord));
            EXPECT_EQ(p.reg(kRegT0 + 3), signExtend32(static_cast<uint32_t>(words[3])));
            EXPECT_EQ(p.reg(kRegV0), signExtend32(static_cast<uint32_t>(sums.back())));
            EXPECT_EQ(p.ctx.cop0[kCop0Status] & kStatusExl, 0u);
            if (!ticks)
                ticks = ledger.total();
            EXPECT_EQ(ledger.total(), *ticks);
        }
    }
}

} // namespace
} // namespace nxr
