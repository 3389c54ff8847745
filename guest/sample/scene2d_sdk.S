# The graphics and packet library routines the 2D scene calls. The runtime answers them on the host:
# the translation replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED sceGsResetGraph
    HOSTED sceGsSetDefDBuff
    HOSTED sceGsPutDrawEnv
    HOSTED sceGsSwapDBuff
    HOSTED sceGsSyncV
    HOSTED sceGsSyncPath
    HOSTED sceGsSetDefLoadImage
    HOSTED sceGifPkInit
    HOSTED sceGifPkReset
    HOSTED sceGifPkEnd
    HOSTED sceGifPkOpenGifTag
    HOSTED sceGifPkAddGsAD
    HOSTED sceGifPkCloseGifTag
    HOSTED sceGifPkTerminate

# The library takes 64-bit and 128-bit values whole in one register, and arguments after the fourth
# in $8 to $11; a C call here splits the first over two registers and puts the others on the stack.

# sampleGifPkOpenGifTag(packet, tag): the 16-byte aligned tag goes to the library in $5 whole.
    .globl sampleGifPkOpenGifTag
    .ent sampleGifPkOpenGifTag
sampleGifPkOpenGifTag:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     sceGifPkOpenGifTag
    lq      $5, 0($5)
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end sampleGifPkOpenGifTag

# sampleGifPkAddGsAD(packet, reg, value): the value's halves in $6 and $7 become one 64-bit $6.
    .globl sampleGifPkAddGsAD
    .ent sampleGifPkAddGsAD
sampleGifPkAddGsAD:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    dsll32  $7, $7, 0
    dsll32  $6, $6, 0
    dsrl32  $6, $6, 0
    jal     sceGifPkAddGsAD
    or      $6, $6, $7
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end sampleGifPkAddGsAD

# sampleGsSetDefLoadImage(record, args): args points at {DBP, DBW, DPSM, x, y, width, height}.
    .globl sampleGsSetDefLoadImage
    .ent sampleGsSetDefLoadImage
sampleGsSetDefLoadImage:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    lw      $8, 12($5)
    lw      $9, 16($5)
    lw      $10, 20($5)
    lw      $11, 24($5)
    lw      $6, 4($5)
    lw      $7, 8($5)
    jal     sceGsSetDefLoadImage
    lw      $5, 0($5)
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end sampleGsSetDefLoadImage
