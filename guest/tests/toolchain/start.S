# Minimal entry: clear .bss, set a stack, call main, then spin on the result.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    la      $t0, _bss_start
    la      $t1, _bss_end
1:  sltu    $t2, $t0, $t1
    beqz    $t2, 2f
    nop
    sq      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 16
2:  lui     $sp, 0x0200
    jal     main
    addiu   $sp, $sp, -16
3:  b       3b
    nop
    .end _start
