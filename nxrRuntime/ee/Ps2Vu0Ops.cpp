#include "nxrRuntime/ee/Ps2Vu0Ops.h"

#include <bit>

namespace nxr {

namespace {

uint64_t signExtend32(uint32_t value) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

} // namespace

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

uint64_t ps2Vu0ReadControl(const R5900Context& context, unsigned n) {
    if (n >= 1 && n <= 15) {
        return context.vi[n];
    }
    switch (n) {
        case kVu0ControlStatus:
            return context.statusFlag;
        case kVu0ControlMac:
            return signExtend32(context.macFlag);
        case kVu0ControlClip:
            return context.clipFlag & 0xFFFFFFu;
        case kVu0ControlR:
            return signExtend32(context.vuR[0]);
        case kVu0ControlI:
            return signExtend32(std::bit_cast<uint32_t>(context.i));
        case kVu0ControlQ:
            return signExtend32(std::bit_cast<uint32_t>(context.q));
        default:
            return 0; // vi0 and the registers translated code never names
    }
}

void ps2Vu0WriteControl(R5900Context& context, unsigned n, uint32_t value) {
    if (n >= 1 && n <= 15) {
        context.vi[n] = static_cast<uint16_t>(value);
        return;
    }
    switch (n) {
        case kVu0ControlStatus:
            context.statusFlag = static_cast<uint16_t>(value);
            break;
        case kVu0ControlClip:
            context.clipFlag = value & 0xFFFFFFu;
            break;
        case kVu0ControlR:
            context.vuR[0] = context.vuR[1] = context.vuR[2] = context.vuR[3] = value;
            break;
        case kVu0ControlI:
            context.i = std::bit_cast<float>(value);
            break;
        case kVu0ControlQ:
            context.q = std::bit_cast<float>(value);
            break;
        default:
            break; // the MAC flag only follows arithmetic, which translated code does not track
    }
}

} // namespace nxr
