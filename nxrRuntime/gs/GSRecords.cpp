// Layout promises of the records in GS.h that code elsewhere relies on.

#include <cstddef>
#include <type_traits>

#include "nxrRuntime/gs/GS.h"

namespace nxr {

// A context's FRAME fields are read as a surface.
static_assert(offsetof(GSContextRegs, fbp) == offsetof(GSSurfaceDesc, base));
static_assert(offsetof(GSContextRegs, fbw) == offsetof(GSSurfaceDesc, width));
static_assert(offsetof(GSContextRegs, psm) == offsetof(GSSurfaceDesc, psm));
static_assert(offsetof(GSContextRegs, fbmsk) == offsetof(GSSurfaceDesc, mask));
static_assert(std::is_standard_layout_v<GSContextRegs> && std::is_standard_layout_v<GSSurfaceDesc>);

// Records copied by value into every primitive and transfer.
static_assert(std::is_trivially_copyable_v<GSPrimitive>);
static_assert(std::is_trivially_copyable_v<GSTransferRegs>);
static_assert(std::is_trivially_copyable_v<GSDisplaySnapshot>);

} // namespace nxr
