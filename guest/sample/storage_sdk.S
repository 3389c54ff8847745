# The CD, fio and memory-card routines the storage run calls. The runtime answers them on the host:
# the translation replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED sceCdInit
    HOSTED sceCdSearchFile
    HOSTED sceCdRead
    HOSTED sceCdSync
    HOSTED fioOpen
    HOSTED fioRead
    HOSTED fioClose
    HOSTED sceMcInit
    HOSTED sceMcMkdir
    HOSTED sceMcOpen
    HOSTED sceMcRead
    HOSTED sceMcWrite
    HOSTED sceMcClose
    HOSTED sceMcSync
    HOSTED sceMcGetDir

# sampleMcGetDir(port, slot, pattern, args): args points at {mode, maximum, table}. The library
# takes its fifth and sixth arguments in $8 and $9, which a C call here cannot fill.
    .globl sampleMcGetDir
    .ent sampleMcGetDir
sampleMcGetDir:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    lw      $8, 4($7)
    lw      $9, 8($7)
    jal     sceMcGetDir
    lw      $7, 0($7)
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end sampleMcGetDir
