// Translated float routines (FPU code and VU0 macro code through the console float rules) against the
// same C compiled for the host, measured side by side. Prints one line per routine with both times
// and their ratio.

#include "bench/TranslatedBenchSupport.h"
#include "nxrRuntime/runtime/PS2Runtime.h"
#include "tools/generator/ElfImage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

extern "C" {
void float_mat_mul(const float* a, const float* b, float* out);
void float_normalise(float* v, int n);
int float_transform(const float* m, const float* in, float* out, int n);
}

namespace nxr::translated::bench_float {
size_t registerGuestFunctions();
}

int main() {
    using namespace nxr;
    gen::ElfImage image = gen::ElfImage::fromFile(TOOLS_FLOAT_KERNELS_ELF);
    PS2Runtime runtime;
    bench::loadGuestImage(runtime, image);
    uint8_t* rdram = runtime.memory.rdram;
    nxr::translated::bench_float::registerGuestFunctions();
    auto symbol = [&](const char* name) { return bench::guestSymbol(image, name); };

    // Guest data: two 4x4 matrices and their product at kMat, 1024 vectors at kVec, a matrix in
    // columns at kCols, 1024 four-lane points at kPoints and their transforms at kMoved (VU0 code).
    constexpr uint32_t kMat = 0x200000, kVec = 0x210000, kCols = 0x220000, kPoints = 0x220100,
                       kMoved = 0x230100;
    constexpr int kVectors = 1024, kMatMuls = 256;
    float a[16], b[16], out[16];
    static float vectors[3 * kVectors], scratch[3 * kVectors];
    alignas(16) static float cols[16], points[4 * kVectors], moved[4 * kVectors];
    for (int i = 0; i < 16; ++i) {
        a[i] = static_cast<float>(i % 5) * 0.75f - 1.5f;
        b[i] = static_cast<float>(i % 7) * 0.5f - 1.0f;
    }
    for (int i = 0; i < 3 * kVectors; ++i)
        vectors[i] = static_cast<float>((i * 37) % 201 - 100);
    for (int i = 0; i < 16; ++i)
        cols[i] = a[i] * 0.5f + static_cast<float>(i % 4 == i / 4);
    for (int i = 0; i < 4 * kVectors; ++i)
        points[i] = static_cast<float>((i * 29) % 97 - 48) * 0.25f;
    std::memcpy(rdram + kMat, a, sizeof a);
    std::memcpy(rdram + kMat + 64, b, sizeof b);
    std::memcpy(rdram + kCols, cols, sizeof cols);
    std::memcpy(rdram + kPoints, points, sizeof points);

    R5900Context ctx;
    auto runGuest = [&](uint32_t entry, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3 = 0) {
        ctx.r[kRegA0].u64[0] = a0;
        ctx.r[kRegA1].u64[0] = a1;
        ctx.r[kRegA2].u64[0] = a2;
        ctx.r[kRegA3].u64[0] = a3;
        ctx.r[kRegRa].u64[0] = 0;
        ctx.r[kRegSp].u64[0] = 0x1F00000;
        ctx.pc = entry;
        while (ctx.pc != 0)
            runtime.lookupGuestFunction(ctx.pc)(rdram, &ctx, &runtime);
    };
    const uint32_t matMul = symbol("float_mat_mul"), normalise = symbol("float_normalise"),
                   transform = symbol("float_transform");

    int outside = 0; // the native transform's count of points outside the clip volume
    struct Row {
        const char* name;
        std::function<void()> native, translated;
    };
    const Row rows[] = {
        {"4x4 matrix multiply x256",
         [&] {
             for (int i = 0; i < kMatMuls; ++i)
                 float_mat_mul(a, b, out);
         },
         [&] {
             for (int i = 0; i < kMatMuls; ++i)
                 runGuest(matMul, kMat, kMat + 64, kMat + 128);
         }},
        {"normalise 1024 vectors",
         [&] {
             std::memcpy(scratch, vectors, sizeof vectors);
             float_normalise(scratch, kVectors);
         },
         [&] {
             std::memcpy(rdram + kVec, vectors, sizeof vectors);
             runGuest(normalise, kVec, kVectors, 0);
         }},
        {"VU0 transform 1024 points", [&] { outside = float_transform(cols, points, moved, kVectors); },
         [&] { runGuest(transform, kCols, kPoints, kMoved, kVectors); }},
    };
    // The translated results are the native ones, bit for bit.
    for (const Row& row : rows) {
        row.native();
        row.translated();
    }
    if (std::memcmp(rdram + kMat + 128, out, sizeof out) != 0 ||
        std::memcmp(rdram + kVec, scratch, sizeof scratch) != 0 ||
        std::memcmp(rdram + kMoved, moved, sizeof moved) != 0 ||
        static_cast<int32_t>(ctx.r[kRegV0].u64[0]) != outside) {
        std::fprintf(stderr, "translated float results differ from the native ones\n");
        return 1;
    }
    std::printf("%-26s %12s %14s %8s\n", "routine", "native ns", "translated ns", "ratio");
    for (const Row& row : rows) {
        const std::vector<double> best = bench::bestNanoseconds({row.native, row.translated});
        const double n = best[0], t = best[1];
        std::printf("%-26s %12.0f %14.0f %8.2f\n", row.name, n, t, t / n);
    }
    return 0;
}
