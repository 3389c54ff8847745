# The import tables a module that reads the disc carries: cdvdman's calls and the event-flag calls
# of thevent. The IOP resolves each stub by its table's library name and the index in its second word.
    .set noreorder
    .section .text.imports, "ax"

    .macro stub name, index
    .globl \name
\name:
    jr      $ra
    addiu   $zero, $zero, \index
    .endm

    .align 2
    .word   0x41E00000
    .word   0
    .word   0x00000101
    .ascii  "cdvdman\0"
    stub    sceCdInit, 4
    stub    sceCdRead, 6
    stub    sceCdGetError, 8
    stub    sceCdSearchFile, 10
    stub    sceCdSync, 11
    stub    sceCdCallback, 37
    stub    sceCdSC, 50
    .word   0
    .word   0

    .align 2
    .word   0x41E00000
    .word   0
    .word   0x00000101
    .ascii  "thevent\0"
    stub    ClearEventFlag, 8
    stub    WaitEventFlag, 10
    .word   0
    .word   0

# The module form also takes its buffer from sysmem.
    .align 2
    .word   0x41E00000
    .word   0
    .word   0x00000101
    .ascii  "sysmem\0\0"
    stub    AllocSysMemory, 4
    .word   0
    .word   0
