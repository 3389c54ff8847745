#pragma once

// A small font library that draws text as textured sprites: a font file gives a 4-bit texture, one
// glyph record per character code and an optional kerning table; strings become GIF packets in a
// guest buffer that the guest sends itself. The library's state lives in guest memory.

#include "nxrRuntime/ee/GuestFunction.h"

#include <cstdint>

namespace ps2_stubs {

using nxr::PS2Runtime;
using nxr::R5900Context;

#define NXR_STUB(name) void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime)
// FontLibraryStubs.cpp
NXR_STUB(sceeFontInit);
NXR_STUB(sceeFontLoadFont);
NXR_STUB(sceeFontClose);
NXR_STUB(sceeFontSetColour);
NXR_STUB(sceeFontSetFont);
NXR_STUB(sceeFontSetMode);
NXR_STUB(sceeFontSetScale);
// FontStringStubs.cpp: these three continue at ra themselves.
NXR_STUB(sceeFontGenerateString);
NXR_STUB(sceeFontPrintfAt);
NXR_STUB(sceeFontPrintfAt2);
#undef NXR_STUB

} // namespace ps2_stubs
