# The SIF routines the SIF run calls. The runtime answers them on the host: the translation
# replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED sceSifInitRpc
    HOSTED sceSifLoadModule
    HOSTED sceSifBindRpc
    HOSTED sceSifCallRpc
    HOSTED sceSifCheckStatRpc
    HOSTED sceSifAllocIopHeap
    HOSTED sceSifFreeIopHeap
    HOSTED sceSifGetOtherData

# sampleCallRpc(client, number, send, sendSize, receive, receiveSize): no-wait off, no end
# function. The library takes the rest of its arguments in $8 to $11 and on the stack.
    .globl sampleCallRpc
    .ent sampleCallRpc
sampleCallRpc:
    addiu   $sp, $sp, -32
    sw      $ra, 24($sp)
    move    $8, $7
    lw      $9, 48($sp)
    lw      $10, 52($sp)
    move    $11, $0
    sw      $0, 0($sp)
    move    $7, $6
    move    $6, $0
    jal     sceSifCallRpc
    nop
    lw      $ra, 24($sp)
    jr      $ra
    addiu   $sp, $sp, 32
    .end sampleCallRpc
