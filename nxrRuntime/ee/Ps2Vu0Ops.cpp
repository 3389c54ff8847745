/*
 * Recomputes four-lane results when the host's has an exponent-255 lane, either lane by lane or as
 * a checked product and then a checked accumulate.
 */
#include "nxrRuntime/ee/Ps2Vu0Ops.h"

namespace nxr {

Reg128 ps2Vec4Slow(const Reg128* first, const Reg128* second, int mode) {
    Reg128 out;
    for (int lane = 0; lane < 4; ++lane) {
        const float a = first->f[lane];
        const float b = second->f[lane];
        out.f[lane] = mode == kPs2Vec4ModeAdd   ? ps2FloatAdd(a, b)
                      : mode == kPs2Vec4ModeSub ? ps2FloatSub(a, b)
                                                : ps2FloatMul(a, b);
    }
    return out;
}

__m128 ps2Vec4SlowM128(__m128 first, __m128 second, int mode) {
    const Reg128 a = ps2Vec4FromM128(first);
    const Reg128 b = ps2Vec4FromM128(second);
    const Reg128 out = ps2Vec4Slow(&a, &b, mode);
    return ps2Vec4Load(&out);
}

__m128 ps2Vec4MaddSubSlowM128(__m128 acc, __m128 a, __m128 b, int mode) {
    // An overflowed product lane is redone by ps2FloatMul before ACC sees it, rather than entering
    // the sum as host infinity.
    const __m128 product = ps2Vec4MulM128(a, b);
    // Every mode but add subtracts here, whereas ps2Vec4Slow multiplies on other values.
    return mode == kPs2Vec4ModeAdd ? ps2Vec4AddM128(acc, product) : ps2Vec4SubM128(acc, product);
}

} // namespace nxr
