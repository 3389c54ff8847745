# EE kernel-call wrappers: the call number in v1, then SYSCALL; the kernel answers in v0.
    .set noreorder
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

    KCALL ExitThread, 35
    KCALL CreateThread, 32
    KCALL StartThread, 34
    KCALL GetThreadId, 47
    KCALL SleepThread, 50
    KCALL WakeupThread, 51
    KCALL CreateSema, 64
    KCALL DeleteSema, 65
    KCALL SignalSema, 66
    KCALL iSignalSema, -67
    KCALL WaitSema, 68
    KCALL CreateEventFlag, 80
    KCALL SetEventFlag, 82
    KCALL WaitEventFlag, 86
    KCALL AddIntcHandler, 16
    KCALL AddDmacHandler, 18
    KCALL EnableIntc, 20
    KCALL DisableIntc, 21
    KCALL EnableDmac, 22
    KCALL DisableDmac, 23
    KCALL FlushCache, 100
# The SIF's kernel calls under names of their own, so that the translation keeps them kernel calls
# rather than forwarders: 122 reads a SIF register, 119 starts a SIF DMA list, 118 asks after it.
    KCALL sampleSifGetReg, 122
    KCALL sampleSifSetDma, 119
    KCALL sampleSifDmaStat, 118

# exit: translated, it is a forwarder to the host exit, which stops the run; natively it ends the
# calling thread through Exit (4).
    .globl exit
    .ent exit
exit:
    li      $v1, 4
    syscall
1:  b       1b
    nop
    .end exit
