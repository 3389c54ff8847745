# The C-library routines the sample calls. The runtime answers them on the host: the translation
# replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

    .macro HOSTED name
    .globl \name
    .ent \name
\name:
    jr      $ra
    li      $v0, -1
    .end \name
    .endm

    HOSTED sprintf
    HOSTED puts
    HOSTED sceDmaSend
    HOSTED sceDmaSync
    HOSTED sceGsExecLoadImage
    HOSTED sceGsExecStoreImage
