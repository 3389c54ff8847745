# The C-library routines the sample calls. The runtime answers them on the host: the translation
# replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED sprintf
    HOSTED puts
    HOSTED sceDmaSend
    HOSTED sceDmaSync
    HOSTED sceGsExecLoadImage
    HOSTED sceGsExecStoreImage
