// Cost of the console float rules on float-heavy guest routines. Each routine runs once through the
// helpers (as translated code calls them) and once in plain host float, and the run ends with the
// ratio of each pair.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "nxrRuntime/ee/Ps2Float.h"
#include "nxrRuntime/ee/Ps2Vu0Ops.h"

namespace {

using nxr::Reg128;

// Matrices per pass; also the item count per iteration, so the reported rate is in matrices or
// vectors, not in passes.
constexpr int kCount = 256;

struct Mat4 {
    Reg128 col[4];
};

// The inputs come from a fixed seed, so each run and both halves of a pair work on the same
// numbers.
struct Data {
    std::vector<Mat4> a = std::vector<Mat4>(kCount);
    std::vector<Mat4> b = std::vector<Mat4>(kCount);
    std::vector<Mat4> out = std::vector<Mat4>(kCount);
    Data() {
        uint32_t seed = 12345;
        auto next = [&seed] {
            // Unsigned arithmetic wraps modulo 2^32, which this generator relies on.
            seed = seed * 1664525u + 1013904223u;
            // The shift leaves 24 bits, 0 to 16777215. Taking off 2^23 and dividing by 2^20 gives
            // values from -8 up to just below 8: a shifted seed of 12582912 becomes 4194304, then
            // 4.0. Each step is exact in a float, and the small range keeps the products far from
            // overflow.
            return static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) /
                   static_cast<float>(1 << 20);
        };
        for (int m = 0; m < kCount; ++m) {
            for (int c = 0; c < 4; ++c) {
                for (int r = 0; r < 4; ++r) {
                    a[m].col[c].f[r] = next();
                    b[m].col[c].f[r] = next();
                }
            }
        }
    }
};

Data& data() {
    // Built on first use and then shared. The benchmarks must leave a and b unchanged, or later
    // ones would measure other inputs.
    static Data d;
    return d;
}

// Scalar FPU form: MUL.S then three MADD.S per element.
void mat4Ps2Scalar(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            // Column c of the result is the sum of a's columns weighted by the four elements of
            // b's column c. The order of the terms matters, because each step rounds; the host
            // form below keeps the same order.
            float s = nxr::ps2FloatMulFast(a.col[0].f[r], b.col[c].f[0]);
            s = nxr::ps2FloatMadd(s, a.col[1].f[r], b.col[c].f[1]);
            s = nxr::ps2FloatMadd(s, a.col[2].f[r], b.col[c].f[2]);
            s = nxr::ps2FloatMadd(s, a.col[3].f[r], b.col[c].f[3]);
            out.col[c].f[r] = s;
        }
    }
}
void mat4HostScalar(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            float s = a.col[0].f[r] * b.col[c].f[0];
            s = s + a.col[1].f[r] * b.col[c].f[1];
            s = s + a.col[2].f[r] * b.col[c].f[2];
            s = s + a.col[3].f[r] * b.col[c].f[3];
            out.col[c].f[r] = s;
        }
    }
}

// VU0 macro form: VMULAx, VMADDAy, VMADDAz, VMADDw per column.
void mat4Ps2Vu0(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int c = 0; c < 4; ++c) {
        const Reg128 bx = nxr::ps2Vec4Broadcast(&b.col[c], 0);
        const Reg128 by = nxr::ps2Vec4Broadcast(&b.col[c], 1);
        const Reg128 bz = nxr::ps2Vec4Broadcast(&b.col[c], 2);
        const Reg128 bw = nxr::ps2Vec4Broadcast(&b.col[c], 3);
        // The accumulator is carried by hand from step to step, and the fourth step writes the
        // result column instead of the accumulator.
        Reg128 acc = nxr::ps2Vec4Mul(&a.col[0], &bx);
        acc = nxr::ps2Vec4Madd(&acc, &a.col[1], &by);
        acc = nxr::ps2Vec4Madd(&acc, &a.col[2], &bz);
        out.col[c] = nxr::ps2Vec4Madd(&acc, &a.col[3], &bw);
    }
}
void mat4HostVu0(const Mat4& a, const Mat4& b, Mat4& out) {
    for (int c = 0; c < 4; ++c) {
        const __m128 v = nxr::ps2Vec4Load(&b.col[c]);
        // The shuffle constants copy one lane to all four: 0x00 takes x, 0x55 y, 0xAA z and 0xFF
        // w. They do the work of the broadcasts in the helper form.
        __m128 acc = _mm_mul_ps(nxr::ps2Vec4Load(&a.col[0]), _mm_shuffle_ps(v, v, 0x00));
        acc = _mm_add_ps(acc, _mm_mul_ps(nxr::ps2Vec4Load(&a.col[1]), _mm_shuffle_ps(v, v, 0x55)));
        acc = _mm_add_ps(acc, _mm_mul_ps(nxr::ps2Vec4Load(&a.col[2]), _mm_shuffle_ps(v, v, 0xAA)));
        acc = _mm_add_ps(acc, _mm_mul_ps(nxr::ps2Vec4Load(&a.col[3]), _mm_shuffle_ps(v, v, 0xFF)));
        // This store needs a 16-byte aligned address, unlike the unaligned stores into the plain
        // int arrays further down.
        _mm_store_ps(out.col[c].f, acc);
    }
}

// Scalar FPU normalise of xyz: three products summed, SQRT.S, DIV.S, three products.
void normalisePs2(Reg128& v) {
    // Only x, y and z take part; w neither enters the length nor gets scaled.
    float s = nxr::ps2FloatMulFast(v.f[0], v.f[0]);
    s = nxr::ps2FloatMadd(s, v.f[1], v.f[1]);
    s = nxr::ps2FloatMadd(s, v.f[2], v.f[2]);
    const float inv = nxr::ps2FloatDiv(1.0f, nxr::ps2FloatSqrt(s));
    for (int i = 0; i < 3; ++i) {
        v.f[i] = nxr::ps2FloatMulFast(v.f[i], inv);
    }
}
void normaliseHost(Reg128& v) {
    float s = v.f[0] * v.f[0];
    s = s + v.f[1] * v.f[1];
    s = s + v.f[2] * v.f[2];
    const float inv = 1.0f / std::sqrt(s);
    for (int i = 0; i < 3; ++i) {
        v.f[i] = v.f[i] * inv;
    }
}

// The routine is a template argument, so each instance calls it directly and both halves of a pair
// share the same loop.
template <void (*Multiply)(const Mat4&, const Mat4&, Mat4&)>
void BM_Mat4(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int m = 0; m < kCount; ++m) {
            Multiply(d.a[m], d.b[m], d.out[m]);
        }
        // Without these two the compiler could drop the products, since nothing reads them: the
        // first lets the array's address escape, the second makes its contents count as read.
        benchmark::DoNotOptimize(d.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

template <void (*Normalise)(Reg128&)>
void BM_Normalise(benchmark::State& state) {
    Data& d = data();
    for (auto _ : state) {
        for (int m = 0; m < kCount; ++m) {
            // Works on a copy. Scaled in place, the vectors would have unit length from the second
            // iteration on. The index cycles through the columns: matrix 5 gives column 1.
            Reg128 v = d.a[m].col[m & 3];
            Normalise(v);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// CVT.W.S of every element of a matrix, and VFTOI4 of its columns: the console's truncation that
// saturates by sign against the host's own, which the values here never make saturate.
void toIntPs2Scalar(const Mat4& a, int32_t* out) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[4 * c + r] = nxr::ps2FloatToInt32(a.col[c].f[r]);
}
void toIntHostScalar(const Mat4& a, int32_t* out) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            out[4 * c + r] = static_cast<int32_t>(a.col[c].f[r]);
}
void toIntPs2Vu0(const Mat4& a, int32_t* out) {
    // The factor 16 keeps four fraction bits: 1.5 becomes 24. Inputs below 8 in size stay within
    // 128, far inside the integer range.
    for (int c = 0; c < 4; ++c)
        _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * c),
                      nxr::ps2Vec4FloatToIntM128(nxr::ps2Vec4Load(&a.col[c]), 16.0f));
}
void toIntHostVu0(const Mat4& a, int32_t* out) {
    for (int c = 0; c < 4; ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * c),
                         _mm_cvttps_epi32(_mm_mul_ps(nxr::ps2Vec4Load(&a.col[c]), _mm_set1_ps(16.0f))));
}

// RSQRT.S scaling each column's x, y and z by the reciprocal root of their squares' sum: the
// console's rounded-once quotient against the host's reciprocal of its rounded root.
void rsqrtPs2(Reg128& v) {
    // Sum and scaling are host arithmetic in both versions, so the pair differs only in the root
    // and the quotient.
    const float s = nxr::ps2FloatRsqrt(1.0f, v.f[0] * v.f[0] + v.f[1] * v.f[1] + v.f[2] * v.f[2]);
    for (int i = 0; i < 3; ++i)
        v.f[i] = v.f[i] * s;
}
void rsqrtHost(Reg128& v) {
    const float s = 1.0f / std::sqrt(v.f[0] * v.f[0] + v.f[1] * v.f[1] + v.f[2] * v.f[2]);
    for (int i = 0; i < 3; ++i)
        v.f[i] = v.f[i] * s;
}

template <void (*Convert)(const Mat4&, int32_t*)>
void BM_ToInt(benchmark::State& state) {
    Data& d = data();
    int32_t out[16];
    for (auto _ : state) {
        for (int m = 0; m < kCount; ++m) {
            Convert(d.a[m], out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// The names carry the pairing: printRatios matches "<case>/host" with "<case>/ps2", so a new pair
// must agree in everything but that part.
BENCHMARK(BM_Mat4<mat4HostScalar>)->Name("mat4_fpu/host");
BENCHMARK(BM_Mat4<mat4Ps2Scalar>)->Name("mat4_fpu/ps2");
BENCHMARK(BM_Mat4<mat4HostVu0>)->Name("mat4_vu0/host");
BENCHMARK(BM_Mat4<mat4Ps2Vu0>)->Name("mat4_vu0/ps2");
BENCHMARK(BM_Normalise<normaliseHost>)->Name("normalise_fpu/host");
BENCHMARK(BM_Normalise<normalisePs2>)->Name("normalise_fpu/ps2");
BENCHMARK(BM_Normalise<rsqrtHost>)->Name("rsqrt_fpu/host");
BENCHMARK(BM_Normalise<rsqrtPs2>)->Name("rsqrt_fpu/ps2");
BENCHMARK(BM_ToInt<toIntHostScalar>)->Name("toint_fpu/host");
BENCHMARK(BM_ToInt<toIntPs2Scalar>)->Name("toint_fpu/ps2");
BENCHMARK(BM_ToInt<toIntHostVu0>)->Name("toint_vu0/host");
BENCHMARK(BM_ToInt<toIntPs2Vu0>)->Name("toint_vu0/ps2");

// Prints the usual table, then "name: ps2/host = ratio" for every pair measured in this run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A name that comes again, as with repetitions, overwrites its earlier time, so the
            // last run stands. Aggregates have names of their own.
            times_[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    void printRatios() const {
        for (const auto& [name, time] : times_) {
            const std::string::size_type at = name.find("/host");
            // Skips the ps2 entries, which are reached through their partners, and times that
            // cannot be divided by.
            if (at == std::string::npos || time <= 0) {
                continue;
            }
            const std::string rest = name.substr(at + 5); // aggregate suffixes such as _mean
            // A ratio of two spreads says nothing about speed, so these aggregates get no line.
            if (rest == "_stddev" || rest == "_cv") {
                continue;
            }
            // For "mat4_fpu/host_mean" this looks up "mat4_fpu/ps2_mean". If a command-line filter
            // left the partner out, no line is printed.
            const auto ps2 = times_.find(name.substr(0, at) + "/ps2" + rest);
            if (ps2 != times_.end()) {
                std::printf("%s%s: ps2/host = %.2f\n", name.substr(0, at).c_str(), rest.c_str(),
                            ps2->second / time);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv, so whatever is left is unknown and
    // ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the times collected during the run, so they come after it.
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
