# The SIF routines the program calls; the runtime answers them on the host (forwarders).
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED sceSifInitRpc
    HOSTED sceSifSetRpcQueue
    HOSTED sceSifRegisterRpc
    HOSTED sceSifBindRpc
    HOSTED sceSifCallRpc
    HOSTED sceSifCheckStatRpc

# rpcCall(client, number, mode, send, sendSize, receive, receiveSize, end, endParam): the library
# takes the arguments after the fourth in $8 to $11 and the end parameter at 0($sp).
    .globl rpcCall
    .ent rpcCall
rpcCall:
    addiu   $sp, $sp, -32
    sw      $ra, 24($sp)
    lw      $8, 48($sp)
    lw      $9, 52($sp)
    lw      $10, 56($sp)
    lw      $11, 60($sp)
    lw      $2, 64($sp)
    jal     sceSifCallRpc
    sw      $2, 0($sp)
    lw      $ra, 24($sp)
    jr      $ra
    addiu   $sp, $sp, 32
    .end rpcCall
