# The image's entry is the reader itself: the host calls it with its three arguments.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    j       discReadFile
    nop
    .end _start
