#pragma once

// The C library's and the SDK's file calls, which travel through the SIF to the IOP's file server
// on the console, answered by the storage area's file operations.

#include "nxrRuntime/sif/EeSifStubs.h"

namespace ps2_stubs {
NXR_SIF_STUB(open);
NXR_SIF_STUB(sceOpen);
NXR_SIF_STUB(close);
NXR_SIF_STUB(sceClose);
NXR_SIF_STUB(read);
NXR_SIF_STUB(sceRead);
NXR_SIF_STUB(write);
NXR_SIF_STUB(sceWrite);
NXR_SIF_STUB(lseek);
NXR_SIF_STUB(sceLseek);
NXR_SIF_STUB(stat);
NXR_SIF_STUB(fstat);
NXR_SIF_STUB(sceIoctl);
NXR_SIF_STUB(sceFsInit);
NXR_SIF_STUB(sceFsReset);
NXR_SIF_STUB(sceFsDbChk);
NXR_SIF_STUB(sceFsIntrSigSema);
NXR_SIF_STUB(sceFsSemExit);
NXR_SIF_STUB(sceFsSemInit);
NXR_SIF_STUB(sceFsSigSema);
} // namespace ps2_stubs
