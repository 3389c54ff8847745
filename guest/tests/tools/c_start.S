# Entry of the C sample: set a stack, call main, and return to the host loop through pc 0.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    lui     $sp, 0x01f0
    addiu   $sp, $sp, -32
    sd      $ra, 16($sp)
    jal     main
    nop
    ld      $ra, 16($sp)
    jr      $ra
    addiu   $sp, $sp, 32
    .end _start
