# The image's entry: the host calls the routines one by one, so the entry only returns.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jr      $ra
    nop
    .end _start
