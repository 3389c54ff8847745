// The vertex queue and primitive assembly: vertex kicks, the vertices each primitive type needs
// and keeps, and the display-source note of full-screen texture copies.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "nxrRuntime/gs/GSState.h"

namespace nxr {

namespace {

// Vertices a primitive type needs; 0 for the reserved type 7, which never draws.
constexpr int kVerticesNeeded[8] = {1, 2, 2, 3, 3, 3, 2, 0};

enum GsPrimType : uint8_t {
    kPoint = 0,
    kLine = 1,
    kLineStrip = 2,
    kTriangle = 3,
    kTriangleStrip = 4,
    kTriangleFan = 5,
    kSprite = 6,
    kReserved = 7,
};

// The frame buffer copy that a game presents through: ALPHA (Cs - Cd) * FIX + Cd with FIX 0x60 or
// 0x80, i.e. the texture copied as it stands.
bool isCopyBlend(uint64_t alpha) {
    const uint64_t fix = (alpha >> 32) & 0xFF;
    return (alpha & 0xFF) == 0x64 && (fix == 0x60 || fix == 0x80);
}

} // namespace

const GSContextRegs& GSState::activeContext() const {
    return regs_.context[regs_.active.ctxt ? 1 : 0];
}

void GSState::pushVertex(float x, float y, double z, uint8_t fog, bool drawing) {
    const GSRegisterFile& r = regs_;
    GSVertex& v = queue_.slots[queue_.count % kGsVertexSlots];
    v.x = x;
    v.y = y;
    v.z = z;
    v.r = r.r;
    v.g = r.g;
    v.b = r.b;
    v.a = r.a;
    v.q = r.q;
    v.s = r.s;
    v.t = r.t;
    v.u = r.u;
    v.v = r.v;
    v.fog = fog;
    vertexKick(drawing);
}

void GSState::vertexKick(bool drawing) {
    ++queue_.count;
    const uint8_t type = regs_.active.type;
    if (type == kReserved) {
        // The count grows without drawing; keep it clear of overflow without moving its slot.
        if (queue_.count >= (1 << 30)) {
            queue_.count -= (1 << 30) / kGsVertexSlots * kGsVertexSlots;
        }
        return;
    }
    const int needed = kVerticesNeeded[type];
    if (queue_.count < needed) {
        return;
    }
    if (drawing && backend_) {
        GSPrimitive& prim = kicked_;
        buildPrimitive(prim, needed);
        trackDisplaySource(prim);
        logDrawStats(prim);
        backend_->drawPrimitive(prim);
    }
    GSVertex* const s = queue_.slots;
    switch (type) {
        case kLineStrip:
            s[0] = s[1];
            queue_.count = 1;
            break;
        case kTriangleStrip:
            s[0] = s[1];
            s[1] = s[2];
            queue_.count = 2;
            break;
        case kTriangleFan:
            s[1] = s[2];
            queue_.count = 2;
            break;
        default:
            queue_.count = 0;
            break;
    }
}

void GSState::buildPrimitive(GSPrimitive& out, int vertexCount) const {
    const GSRegisterFile& r = regs_;
    // Every field is assigned below: only the unused vertices need clearing, which spares a
    // primitive-sized memset per kick.
    out.vertexCount = static_cast<uint8_t>(std::min(vertexCount, 3));
    std::copy_n(queue_.slots, out.vertexCount, out.vertices);
    std::fill(out.vertices + out.vertexCount, out.vertices + 3, GSVertex{});
    out.context = activeContext();
    out.attributes = r.active;
    out.ta0 = r.ta0;
    out.aem = r.aem;
    out.ta1 = r.ta1;
    out.texClut = r.texClut;
    out.pabe = r.pabe;
    out.scanmsk = r.scanmsk;
    out.dimx = r.dimx;
    out.dthe = r.dthe;
    out.colclamp = r.colclamp;
    out.fogColR = r.fogColR;
    out.fogColG = r.fogColG;
    out.fogColB = r.fogColB;
    const GSTex0& tex = out.context.tex0;
    out.texWidth = static_cast<uint16_t>(1u << std::min<uint8_t>(tex.tw, 10));
    out.texHeight = static_cast<uint16_t>(1u << std::min<uint8_t>(tex.th, 10));
    // MMAG linear, MMIN linear, or MMIN 4-7 (the mipmapped linear modes).
    const uint64_t tex1 = out.context.tex1;
    const uint64_t mmin = (tex1 >> 6) & 7;
    out.linearFilter = ((tex1 >> 5) & 1) || mmin == 1 || (mmin & 4) ? 1 : 0;
}

void GSState::trackDisplaySource(const GSPrimitive& prim) {
    const GSContextRegs& ctx = prim.context;
    if (displaySource_.valid && ctx.fbp == displaySource_.frameBase) {
        displaySource_.valid = 0;
    }
    const GSPrimAttributes& a = prim.attributes;
    if (a.type != kSprite || prim.vertexCount < 2 || !a.tme || !a.abe || !a.fst || !a.ctxt ||
        ctx.tex0.tbp0 == ctx.fbp || !isCopyBlend(ctx.alpha)) {
        return;
    }
    int64_t x[2];
    int64_t y[2];
    for (int i = 0; i < 2; ++i) {
        x[i] = static_cast<int64_t>(std::trunc(prim.vertices[i].x)) - (ctx.ofx >> 4);
        y[i] = static_cast<int64_t>(std::trunc(prim.vertices[i].y)) - (ctx.ofy >> 4);
    }
    const int64_t minX = std::min(x[0], x[1]);
    const int64_t minY = std::min(y[0], y[1]);
    const int64_t w = std::max<int64_t>(std::llabs(x[1] - x[0]), 1);
    const int64_t h = std::max<int64_t>(std::llabs(y[1] - y[0]), 1);
    if (minX > 0 || minY > 0 || minX + w - 1 < 639 || minY + h - 1 < 447) {
        return;
    }
    displaySource_ = {ctx.tex0.tbp0, ctx.tex0.tbw, ctx.tex0.psm, 0, ctx.fbp, 1};
}

} // namespace nxr
