#pragma once

// The SDK's VU0 library on the host: 4-float vectors and 4x4 float matrices in guest memory, with
// the host's IEEE single-precision arithmetic (no fused multiply-add, not the console's float rules).
// Matrices are row-major and transform row vectors (v x M); row 3 carries the translation.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
// Vu0VectorStubs.cpp
NXR_STUB(sceVpu0Reset);
NXR_STUB(sceVu0AddVector);
NXR_STUB(sceVu0SubVector);
NXR_STUB(sceVu0MulVector);
NXR_STUB(sceVu0DivVector);
NXR_STUB(sceVu0DivVectorXYZ);
NXR_STUB(sceVu0ScaleVector);
NXR_STUB(sceVu0ScaleVectorXYZ);
NXR_STUB(sceVu0InterVector);
NXR_STUB(sceVu0InterVectorXYZ);
NXR_STUB(sceVu0CopyVector);
NXR_STUB(sceVu0CopyVectorXYZ);
NXR_STUB(sceVu0Normalize);
NXR_STUB(sceVu0OuterProduct);
NXR_STUB(sceVu0InnerProduct);
NXR_STUB(sceVu0ClampVector);
NXR_STUB(sceVu0ecossin);
NXR_STUB(sceVu0FTOI0Vector);
NXR_STUB(sceVu0FTOI4Vector);
NXR_STUB(sceVu0ITOF0Vector);
NXR_STUB(sceVu0ITOF4Vector);
NXR_STUB(sceVu0ITOF12Vector);
// Vu0MatrixStubs.cpp
NXR_STUB(sceVu0UnitMatrix);
NXR_STUB(sceVu0CopyMatrix);
NXR_STUB(sceVu0TransposeMatrix);
NXR_STUB(sceVu0MulMatrix);
NXR_STUB(sceVu0ApplyMatrix);
NXR_STUB(sceVu0TransMatrix);
NXR_STUB(sceVu0InversMatrix);
NXR_STUB(sceVu0RotMatrixX);
NXR_STUB(sceVu0RotMatrixY);
NXR_STUB(sceVu0RotMatrixZ);
NXR_STUB(sceVu0RotMatrix);
NXR_STUB(sceVu0LightColorMatrix);
NXR_STUB(sceVu0NormalLightMatrix);
NXR_STUB(sceVu0CameraMatrix);
NXR_STUB(sceVu0ViewScreenMatrix);
NXR_STUB(sceVu0DropShadowMatrix);
// Vu0TransformStubs.cpp
NXR_STUB(sceVu0RotTransPers);
NXR_STUB(sceVu0RotTransPersN);
NXR_STUB(sceVu0ClipScreen);
NXR_STUB(sceVu0ClipScreen3);
NXR_STUB(sceVu0ClipAll);
#undef NXR_STUB

} // namespace ps2_stubs
