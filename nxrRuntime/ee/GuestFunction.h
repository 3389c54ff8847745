#pragma once

#include <cstdint>

namespace nxr {

struct R5900Context;
class PS2Runtime;

// The one signature of every translated guest function and every host stub: the RDRAM base, the
// running guest thread's registers, and the runtime. Results travel in the context (v0/v1).
using GuestFunctionType = void(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
using GuestFunction = GuestFunctionType*;

} // namespace nxr
