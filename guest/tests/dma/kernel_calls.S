# EE kernel-call wrappers: the call number in v1, then SYSCALL; the kernel answers in v0.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jr      $ra
    nop
    .end _start

    .text
    .macro KCALL name, number
    .globl \name
    .ent \name
\name:
    li      $v1, \number
    syscall
    jr      $ra
    nop
    .end \name
    .endm

    KCALL exit, 4
    KCALL AddIntcHandler, 16
    KCALL AddDmacHandler, 18
    KCALL EnableIntc, 20
    KCALL EnableDmac, 22
    KCALL CreateSema, 64
    KCALL iSignalSema, -67
    KCALL WaitSema, 68
