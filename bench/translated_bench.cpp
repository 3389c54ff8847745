// Translated integer routines against the same C compiled for the host, measured side by side.
// Prints one line per routine with both times and their ratio (target: translated <= 1.5x).

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/ee/GuestSchedulerHooks.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

extern "C" {
// C linkage keeps these names unmangled; the same strings are looked up in the guest image below.
unsigned kernel_checksum(const unsigned char* p, int n);
unsigned kernel_crc(const unsigned char* p, int n);
void kernel_sort(int* v, int n);
}

namespace nxr::translated::bench {
size_t registerGuestFunctions();
}

int main() {
    using namespace nxr;
    gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_INTEGER_KERNELS_ELF);
    PS2Runtime runtime;
    bench::loadGuestImage(runtime, image);
    uint8_t* rdram = runtime.memory.rdram;
    // Has to precede the first runGuest, whose loop finds code through lookupGuestFunction.
    nxr::translated::bench::registerGuestFunctions();
    auto symbol = [&](const char* name) { return bench::guestSymbol(image, name); };

    constexpr uint32_t kData = 0x200000;
    constexpr int kBytes = 16384, kInts = 512;
    std::vector<unsigned char> bytes(kBytes);
    // i * 7 alone repeats every 256 bytes as an unsigned char; the shifted term breaks that. Byte
    // 0 is 0, while byte 256 is 1792 + 8 = 1800, stored as 8.
    for (int i = 0; i < kBytes; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 5));
    std::memcpy(rdram + kData, bytes.data(), kBytes);
    std::vector<int> ints(kInts), scratch(kInts);
    // Values lie between -500 and 499: i = 1 gives 919 - 500 = 419. With 512 entries none repeats,
    // because 7919 shares no factor with 1000.
    for (int i = 0; i < kInts; ++i)
        ints[i] = (i * 7919) % 1000 - 500;

    R5900Context ctx;
    // Calls a guest function by hand. The return address is 0, so the function's return sets pc to
    // 0 and ends the loop; until then each pass dispatches whatever address pc holds. An entry of
    // 0 would run nothing and return the old v0. ctx is shared by all calls, so registers not set
    // here keep their earlier values.
    auto runGuest = [&](uint32_t entry, uint32_t a0, uint32_t a1) {
        ctx.r[kRegA0].u64[0] = a0;
        ctx.r[kRegA1].u64[0] = a1;
        ctx.r[kRegRa].u64[0] = 0;
        // Stack top, far above the data, which ends at 0x204000.
        ctx.r[kRegSp].u64[0] = 0x1F00000;
        ctx.pc = entry;
        while (ctx.pc != 0)
            runtime.lookupGuestFunction(ctx.pc)(rdram, &ctx, &runtime);
        return static_cast<uint32_t>(ctx.r[kRegV0].u64[0]);
    };

    struct Row {
        const char* name;
        std::function<void()> native, translated;
    };
    // Volatile, so the compiler must perform each store and cannot discard the native result.
    volatile unsigned sink = 0;
    const uint32_t checksum = symbol("kernel_checksum"), crc = symbol("kernel_crc"),
                   sort = symbol("kernel_sort");
    const Row rows[] = {
        {"checksum 16 KiB", [&] { sink = kernel_checksum(bytes.data(), kBytes); },
         [&] { sink = runGuest(checksum, kData, kBytes); }},
        {"crc32 16 KiB", [&] { sink = kernel_crc(bytes.data(), kBytes); },
         [&] { sink = runGuest(crc, kData, kBytes); }},
        {"insertion sort 512",
         [&] {
             // The sort works in place, so each run starts from a fresh unsorted copy; sorted
             // input would make insertion sort far cheaper. The guest side pays for the same
             // 2048-byte copy.
             scratch = ints;
             kernel_sort(scratch.data(), kInts);
         },
         [&] {
             // Overwrites the start of the bytes that the checksum and crc rows read, so this row
             // has to stay after them.
             std::memcpy(rdram + kData, ints.data(), kInts * sizeof(int));
             runGuest(sort, kData, kInts);
         }},
    };
    // Checked before any timing, while guest memory still holds the byte pattern, so a wrong
    // translation stops the run instead of yielding a ratio.
    if (runGuest(crc, kData, kBytes) != kernel_crc(bytes.data(), kBytes)) {
        std::fprintf(stderr, "translated crc differs from the native one\n");
        return 1;
    }
    // The translated code alone, then with the EE kernel charging every loop iteration (its
    // advanceTicks moves timers and the IOP along, as in the game).
    GuestSchedulerHooks* kernelHooks = runtime.schedulerHooks;
    std::printf("%-22s %12s %14s %8s %16s %8s\n", "routine", "native ns", "translated ns", "ratio",
                "with kernel ns", "ratio");
    for (const Row& row : rows) {
        const std::vector<double> best = bench::bestNanoseconds({row.native,
                                                                 [&] {
                                                                     // Each closure binds its own hooks, so neither
                                                                     // depends on which one ran before.
                                                                     runtime.bindSchedulerHooks(nullptr);
                                                                     row.translated();
                                                                 },
                                                                 [&] {
                                                                     runtime.bindSchedulerHooks(kernelHooks);
                                                                     row.translated();
                                                                 }});
        // Results follow the order of the closures, and both ratios divide by native: 1000, 1500
        // and 2000 ns print 1.50 and 2.00.
        const double n = best[0], t = best[1], k = best[2];
        std::printf("%-22s %12.0f %14.0f %8.2f %16.0f %8.2f\n", row.name, n, t, t / n, k, k / n);
    }
    (void)sink;
    return 0;
}
