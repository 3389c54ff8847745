/*
 * Writes optional diagnostic lines to stderr for the primitives handed to traceDrawnPrimitive. The
 * logo trace runs first and is independent of the sprite trace, which drops untextured and
 * skip-listed primitives before taking a number from a process-wide counter. The switches and the
 * skip list live in function-local statics, so changing the environment after their first use has
 * no effect.
 */
#include "nxrRuntime/gs/GsDrawTrace.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nxrRuntime/common/EnvSwitch.h"

namespace nxr {
namespace {

// Decimal numbers separated by commas, up to the first text that is not one.
std::vector<uint32_t> parseSkipList(const std::optional<std::string>& text) {
    std::vector<uint32_t> out;
    if (!text) {
        return out;
    }
    size_t at = 0;
    while (at < text->size()) {
        const size_t comma = text->find(',', at);
        const std::string_view item(text->data() + at,
                                    (comma == std::string::npos ? text->size() : comma) - at);
        uint32_t value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value);
        // A space, an empty item or a value too large for 32 bits ends the list but keeps the
        // earlier numbers: "12,7,0x40,9" gives 12 and 7, because from_chars stops at the x.
        if (error != std::errc{} || end != item.data() + item.size()) {
            break;
        }
        out.push_back(value);
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    return out;
}

// Converting a NaN or an out-of-range float to int is undefined, so those give 0; 2e9 lies just
// inside the int range.
int truncated(float value) {
    return std::isfinite(value) && std::fabs(value) < 2e9f ? static_cast<int>(value) : 0;
}

} // namespace

void traceDrawnPrimitive(const GSPrimitive& prim) {
    static const bool logoOn = envFlag("NXR_TRACE_LOGO");
    static const uint64_t spriteLines = envUnsigned("NXR_TRACE_SPRITES", 0);
    const GSPrimAttributes& a = prim.attributes;
    const GSContextRegs& c = prim.context;
    if (logoOn) {
        thread_local uint32_t counts[2] = {0, 0};
        const uint32_t n = ++counts[a.tme ? 1 : 0];
        if (n <= 8 || (n & (n - 1)) == 0) {
            std::fprintf(stderr, "[draw] n=%u textured=%u type=%u fbp=%u tbp=%u\n", n, a.tme ? 1u : 0u,
                         a.type, c.fbp, c.tex0.tbp0);
        }
    }
    if (spriteLines == 0 || !a.tme) {
        return;
    }
    static const std::vector<uint32_t> skip = parseSkipList(envString("NXR_TRACE_SPRITES_SKIP_TBP"));
    for (uint32_t tbp : skip) {
        if (tbp == c.tex0.tbp0) {
            return;
        }
    }
    static std::atomic<uint64_t> count{0};
    // Skipped textures have returned by now and use up none of the N lines. Relaxed order is
    // enough because threads need only distinct numbers; their lines may still print out of order.
    const uint64_t n = count.fetch_add(1, std::memory_order_relaxed);
    if (n >= spriteLines) {
        return;
    }
    const GSVertex& v0 = prim.vertices[0];
    const GSVertex& v1 = prim.vertices[1];
    const GSTex0& t = c.tex0;
    std::fprintf(
        stderr,
        "[sprite] n=%ld type=%u fst=%u tbp=%u tbw=%u psm=0x%x tw=%u th=%u cbp=%u cpsm=0x%x csa=%u fbp=%u "
        "xy0=(%d,%d) xy1=(%d,%d) uv0=(%u,%u) uv1=(%u,%u) st0=(%g,%g,%g) st1=(%g,%g,%g)\n",
        static_cast<long>(n), a.type, a.fst, t.tbp0, t.tbw, t.psm, t.tw, t.th, t.cbp, t.cpsm, t.csa, c.fbp,
        truncated(v0.x), truncated(v0.y), truncated(v1.x), truncated(v1.y), v0.u, v0.v, v1.u, v1.v, v0.s,
        v0.t, v0.q, v1.s, v1.t, v1.q);
}

} // namespace nxr
