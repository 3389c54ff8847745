// The backend a GSState makes for itself when none is given.

#include "nxrRuntime/gs/GSState.h"

namespace nxr {

// No software backend yet: the front end decodes packets into registers and draws nothing.
std::unique_ptr<GSRasterBackend> makeDefaultGsBackend() {
    return nullptr;
}

} // namespace nxr
