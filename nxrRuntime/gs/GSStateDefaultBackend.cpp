// The backend a GSState makes for itself when none is given: the software one.

#include "nxrRuntime/gs/GSCpuBackend.h"
#include "nxrRuntime/gs/GSState.h"

namespace nxr {

std::unique_ptr<GSRasterBackend> makeDefaultGsBackend() {
    // alignas(64) on the class: new allocates it aligned and delete frees it the same way.
    return std::make_unique<GSCpuBackend>();
}

} // namespace nxr
