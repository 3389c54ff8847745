/*
 * Turns an environment setting into the global VU1 cycle budget during static initialisation.
 */
#include "nxrRuntime/common/Vu1CycleCap.h"

#include "nxrRuntime/common/EnvSwitch.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace nxr {

uint32_t resolveVu1CycleCap(const char* value) {
    const uint64_t cap = parseEnvUnsigned("NXR_VU1_CYCLE_CAP", value, kDefaultVu1CycleCap);
    // Clamps before narrowing, since 0x100000000 would otherwise wrap to 0.
    return static_cast<uint32_t>(std::min<uint64_t>(cap, std::numeric_limits<uint32_t>::max()));
}

uint32_t vu1CycleCap = resolveVu1CycleCap(std::getenv("NXR_VU1_CYCLE_CAP"));

} // namespace nxr
