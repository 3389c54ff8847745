#include "nxrRuntime/ee/R5900Context.h"

#include <cstddef>

namespace nxr {

// Translated code moves these fields with 128-bit loads and stores.
static_assert(offsetof(R5900Context, r) % 16 == 0);
static_assert(offsetof(R5900Context, vf) % 16 == 0);
static_assert(offsetof(R5900Context, acc) % 16 == 0);

} // namespace nxr
