# FPU and VU0 macro-mode kernels for the translated-run tests. The host sets the input registers
# in the context, calls one routine and compares the result registers with the float helpers.
    .set noreorder
    .set arch=r5900

# The entry the linker script places at 0x100008; the tests call the routines below directly.
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jr      $ra
    nop
    .end _start

    .text

# f1, f2 and the accumulator in; results in f3-f14 and f16, branch outcomes in v0, MFC1 of f3 in v1.
    .globl fpu_ops
    .ent fpu_ops
fpu_ops:
    add.s   $f3, $f1, $f2
    sub.s   $f4, $f1, $f2
    mul.s   $f5, $f1, $f2
    div.s   $f6, $f1, $f2
    madd.s  $f7, $f1, $f2
    msub.s  $f8, $f1, $f2
    min.s   $f9, $f1, $f2
    max.s   $f10, $f1, $f2
    trunc.w.s $f11, $f1          # CVT.W.S
    cvt.s.w $f12, $f2
    abs.s   $f13, $f1
    neg.s   $f14, $f1
    .word   0x46020404           # sqrt.s $f16, $f2: the radicand in ft, fs = 0
    move    $v0, $zero
    c.lt.s  $f1, $f2
    bc1t    1f
    ori     $v0, $v0, 0x80       # the slot of an ordinary branch always runs
    ori     $v0, $v0, 1          # f1 < f2 is false
1:  c.eq.s  $f1, $f2
    bc1fl   2f
    ori     $v0, $v0, 0x10       # only when taken: f1 != f2
    ori     $v0, $v0, 2          # f1 == f2
2:  c.le.s  $f1, $f2
    bc1tl   3f
    ori     $v0, $v0, 0x20       # only when taken: f1 <= f2
    nop
3:  c.f.s   $f1, $f2
    bc1f    4f
    nop
    ori     $v0, $v0, 0x40       # never: C.F clears the condition
4:  jr      $ra
    mfc1    $v1, $f3
    .end fpu_ops

# RSQRT.S: f3 = f1 / sqrt(f2).
    .globl fpu_rsqrt
    .ent fpu_rsqrt
fpu_rsqrt:
    jr      $ra
    .word   0x460208D6           # rsqrt.s $f3, $f1, $f2
    .end fpu_rsqrt

# FPU control registers: t0-t2 CFC1 of 0, 1 and 15; t3-t5 of 16, 30 and 31; t6 CFC1 of 31 after
# CTC1 of a0 to it, t7 after CTC1 of a1; v0 CFC1 of 0 after CTC1 of a0 to it.
    .globl fpu_control
    .ent fpu_control
fpu_control:
    .word   0x44480000           # cfc1 $t0, $0
    .word   0x44490800           # cfc1 $t1, $1
    .word   0x444A7800           # cfc1 $t2, $15
    .word   0x444B8000           # cfc1 $t3, $16
    .word   0x444CF000           # cfc1 $t4, $30
    .word   0x444DF800           # cfc1 $t5, $31
    .word   0x44C4F800           # ctc1 $a0, $31
    .word   0x444EF800           # cfc1 $t6, $31
    .word   0x44C5F800           # ctc1 $a1, $31
    .word   0x444FF800           # cfc1 $t7, $31
    .word   0x44C40000           # ctc1 $a0, $0
    jr      $ra
    .word   0x44420000           # cfc1 $v0, $0
    .end fpu_control

# The accumulate forms on f1, f2 with the accumulator in: ACC after MULA, MADDA and MSUBA in f17-f19.
    .globl fpu_accumulate
    .ent fpu_accumulate
fpu_accumulate:
    mula.s  $f1, $f2
    madda.s $f1, $f2
    madd.s  $f17, $f0, $f0       # f0 = 0: ACC + 0 reads the accumulator out
    msuba.s $f1, $f2
    madd.s  $f18, $f0, $f0
    suba.s  $f1, $f2
    jr      $ra
    madd.s  $f19, $f0, $f0
    .end fpu_accumulate

# Words into FPU registers: constants made by LUI and ORI (which the translation knows), and a0's
# word, which it does not; f3 = -1.0, f4 = 1.0 + one unit, f5 = a0, f6 = f4 + f5, f7 = a0 + 1.0.
    .globl fpu_moves
    .ent fpu_moves
fpu_moves:
    lui     $t0, 0xBF80
    mtc1    $t0, $f3
    lui     $t1, 0x3F80
    ori     $t1, $t1, 1
    mtc1    $t1, $f4
    mtc1    $a0, $f5
    add.s   $f6, $f4, $f5
    lui     $t2, 0x3F80
    mtc1    $t2, $f8
    jr      $ra
    add.s   $f7, $f5, $f8
    .end fpu_moves

# vf1, vf2, ACC and Q in; vf3-vf13 and ACC out; vf3.w is kept by the mask.
    .globl vu0_ops
    .ent vu0_ops
vu0_ops:
    vmul.xyz    $vf3, $vf1, $vf2
    vadd.xyzw   $vf4, $vf1, $vf2
    vsub.xyzw   $vf5, $vf1, $vf2
    vmaddx.xyzw $vf6, $vf1, $vf2x
    vmsub.xyzw  $vf7, $vf1, $vf2
    vmulq.xyzw  $vf8, $vf1, $Q
    vmini.xyzw  $vf9, $vf1, $vf2
    vmax.xyzw   $vf10, $vf1, $vf2
    vftoi4.xyzw $vf11, $vf1
    vitof4.xyzw $vf12, $vf2
    vopmula.xyz $ACC, $vf1, $vf2
    vopmsub.xyz $vf13, $vf2, $vf1
    vclipw.xyz  $vf1, $vf2w
    jr          $ra
    vnop
    .end vu0_ops

# Q from vf1.x and vf2.y: VDIV into t0, VSQRT of vf2.y into t1, VRSQRT (vf0.w over vf2.y) into t2.
    .globl vu0_q
    .ent vu0_q
vu0_q:
    vdiv    $Q, $vf1x, $vf2y
    vwaitq
    cfc2    $t0, $vi22
    vsqrt   $Q, $vf2y
    cfc2    $t1, $vi22
    vrsqrt  $Q, $vf0w, $vf2y
    jr      $ra
    cfc2    $t2, $vi22
    .end vu0_q

# Transfers: a0 (128 bits) through vf14 to v0; a1 through vi1 and the integer unit; R and clip.
    .globl vu0_moves
    .ent vu0_moves
vu0_moves:
    qmtc2   $a0, $vf14
    vmr32.xyzw $vf15, $vf14
    qmfc2   $v0, $vf15
    ctc2    $a1, $vi1
    viaddi  $vi2, $vi1, -3
    viand   $vi3, $vi1, $vi2
    vmfir.xy $vf16, $vi2
    cfc2    $t0, $vi2
    cfc2    $t1, $vi3
    ctc2    $a1, $vi20           # R
    cfc2    $t2, $vi20
    ctc2    $zero, $vi17         # the MAC flag is not written
    cfc2    $t3, $vi17
    bc2f    1f                   # VU0 is idle
    nop
    move    $t3, $a1
1:  jr      $ra
    nop
    .end vu0_moves

# LQC2 of the quadword at a0 into vf0 (a constant: unchanged) and into vf1.
    .globl vu0_load_constant
    .ent vu0_load_constant
vu0_load_constant:
    lqc2    $vf0, 0($a0)
    jr      $ra
    lqc2    $vf1, 0($a0)
    .end vu0_load_constant

# Compares in a loop whose one operand (f1) stays put: for each of the a1 words at a0, v0 counts
# f1 < x, v1 x < f1, a2 f1 <= x and a3 x <= f1.
    .globl fpu_held_compares
    .ent fpu_held_compares
fpu_held_compares:
    move    $v0, $zero
    move    $v1, $zero
    move    $a2, $zero
    move    $a3, $zero
1:  lwc1    $f4, 0($a0)
    c.lt.s  $f1, $f4
    bc1f    2f
    nop
    addiu   $v0, $v0, 1
2:  c.lt.s  $f4, $f1
    bc1f    3f
    nop
    addiu   $v1, $v1, 1
3:  c.le.s  $f1, $f4
    bc1f    4f
    nop
    addiu   $a2, $a2, 1
4:  c.le.s  $f4, $f1
    bc1f    5f
    nop
    addiu   $a3, $a3, 1
5:  addiu   $a1, $a1, -1
    bgtz    $a1, 1b
    addiu   $a0, $a0, 4
    jr      $ra
    nop
    .end fpu_held_compares

# Products that only the sum after them reads, for each of the a1 triples (a, b, c) at a0, four
# results at a2: a*b + c, c - a*b, a*b + c*c (with a product made between) and a*b + a*b with the
# product written over a.
    .globl fpu_product_sums
    .ent fpu_product_sums
fpu_product_sums:
1:  lwc1    $f1, 0($a0)
    lwc1    $f2, 4($a0)
    lwc1    $f3, 8($a0)
    mul.s   $f4, $f1, $f2
    add.s   $f4, $f4, $f3
    mul.s   $f5, $f1, $f2
    sub.s   $f5, $f3, $f5
    mul.s   $f6, $f1, $f2
    mul.s   $f7, $f3, $f3
    add.s   $f6, $f6, $f7
    mul.s   $f1, $f1, $f2
    add.s   $f1, $f1, $f1
    swc1    $f4, 0($a2)
    swc1    $f5, 4($a2)
    swc1    $f6, 8($a2)
    swc1    $f1, 12($a2)
    addiu   $a1, $a1, -1
    addiu   $a0, $a0, 12
    bgtz    $a1, 1b
    addiu   $a2, $a2, 16
    jr      $ra
    nop
    .end fpu_product_sums

# Constants a loop holds in registers it never writes, an integer in t0 and a float in f7: for each
# of the a1 (> 0) pairs at a0 of a float x and a word w, x becomes x + x where f7 < x, and w becomes
# t0 - w. A yield at the loop's back edge leaves both in the context for the resume at its head.
    .globl fpu_held_constants
    .ent fpu_held_constants
fpu_held_constants:
    lui     $t0, 0x5F37
    ori     $t0, $t0, 0x59DF
    mtc1    $zero, $f7
    sll     $a1, $a1, 3
    addu    $a1, $a0, $a1
1:  lwc1    $f1, 0($a0)
    lw      $t1, 4($a0)
    c.lt.s  $f7, $f1
    subu    $t1, $t0, $t1
    bc1f    2f
    sw      $t1, 4($a0)
    add.s   $f1, $f1, $f1
    swc1    $f1, 0($a0)
2:  addiu   $a0, $a0, 8
    bne     $a0, $a1, 1b
    nop
    jr      $ra
    nop
    .end fpu_held_constants

# A product left in its register by a sum in the loop branch's delay slot, as a dot product leaves
# it: for the pairs (a, b) from a0 up to a1, f1 += a*b, and f0 ends as the last product.
    .globl fpu_live_product
    .ent fpu_live_product
fpu_live_product:
    nop                          # the loop is entered from before its head
1:  lwc1    $f0, 0($a0)
    lwc1    $f2, 4($a0)
    addiu   $a0, $a0, 8
    mul.s   $f0, $f0, $f2
    bne     $a0, $a1, 1b
    add.s   $f1, $f1, $f0
    jr      $ra
    nop
    .end fpu_live_product

# A nest of two loops whose sum runs on from the value f1 holds at the call: for each of a2 columns c,
# f1 += a0[k] * a1[4k + c] over the four words k of the row at a0 (a3 = a0 + 16), stored at t1 + 4c.
    .globl fpu_carried_sums
    .ent fpu_carried_sums
fpu_carried_sums:
    addu    $t0, $zero, $zero
1:  sll     $v1, $t0, 2
    addu    $v1, $a1, $v1
    addu    $v0, $a0, $zero
2:  lwc1    $f0, 0($v0)
    lwc1    $f2, 0($v1)
    mul.s   $f0, $f0, $f2
    add.s   $f1, $f0, $f1
    addiu   $v0, $v0, 4
    bne     $v0, $a3, 2b
    addiu   $v1, $v1, 16
    swc1    $f1, 0($t1)
    addiu   $t1, $t1, 4
    addiu   $t0, $t0, 1
    bne     $t0, $a2, 1b
    nop
    jr      $ra
    nop
    .end fpu_carried_sums

# Squares left in their registers by the sum of three squares, as a vector length leaves them: for
# the a1 triples (x, y, z) at a0, x*x + y*y + z*z at a2; f4 and f5 end as the last y*y and z*z, and
# v0 counts the sums not above 0 (those go the other way at the branch after them).
    .globl fpu_live_squares
    .ent fpu_live_squares
fpu_live_squares:
    move    $v0, $zero
    mtc1    $zero, $f7
1:  lwc1    $f1, 0($a0)
    lwc1    $f2, 4($a0)
    lwc1    $f3, 8($a0)
    mul.s   $f6, $f1, $f1
    mul.s   $f4, $f2, $f2
    mul.s   $f5, $f3, $f3
    add.s   $f6, $f6, $f4
    add.s   $f6, $f6, $f5
    c.lt.s  $f7, $f6
    bc1t    2f
    addiu   $a0, $a0, 12
    addiu   $v0, $v0, 1
2:  swc1    $f6, 0($a2)
    addiu   $a1, $a1, -1
    bgtz    $a1, 1b
    addiu   $a2, $a2, 4
    jr      $ra
    nop
    .end fpu_live_squares

# FPU and VU0 registers that the translation keeps in host locals meet a callee and the scheduler:
# a0 rounds of vf3 += vf1, a clip test of vf3 against vf2.w and C = (f1 < f2), each followed by a
# call that reads them through the context and changes vf4. v0 is the clip flag at the end, a1 the
# sum of the clip flags read right after each test, v1 the sum of those the callee saw and t1 the
# number of rounds in which it saw C set.
    .globl vu0_loop_with_call
    .ent vu0_loop_with_call
vu0_loop_with_call:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    move    $v1, $zero
    move    $t1, $zero
    move    $a1, $zero
1:  vadd.xyzw  $vf3, $vf3, $vf1
    vclipw.xyz $vf3, $vf2w
    cfc2    $t2, $vi18
    addu    $a1, $a1, $t2
    c.lt.s  $f1, $f2
    jal     vu0_callee
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    vmulw.xyzw $vf5, $vf4, $vf0w     # the callee's vf4, read back after each call
    cfc2    $v0, $vi18
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end vu0_loop_with_call

    .ent vu0_callee
vu0_callee:
    vadd.xyzw $vf4, $vf4, $vf3
    cfc2    $t0, $vi18
    bc1f    1f
    addu    $v1, $v1, $t0
    addiu   $t1, $t1, 1
1:  jr      $ra
    nop
    .end vu0_callee

# Sums of two squares scaled by a power of two from the read-only data: for the a1 pairs (x, y) at
# a0, (x*x + y*y) * S at a2, the squares in SQ1 and SQ2, the product's operands PA and PB. S is 2^-31
# (fpu_scaled_down, whose sum keeps y*y live) or 2^31 (fpu_scaled_up, which keeps both squares
# live), the powers of two farthest from 1 whose products with the sums' range stay ordinary.
    .macro scaled_sums name, scale, sq1, sq2, pa, pb
    .globl \name
    .ent \name
\name:
    lui     $t0, %hi(\scale)
    lwc1    $f8, %lo(\scale)($t0)
    sll     $a1, $a1, 3
    addu    $a1, $a0, $a1
1:  lwc1    $f1, 0($a0)
    lwc1    $f2, 4($a0)
    mul.s   \sq1, $f1, $f1
    mul.s   \sq2, $f2, $f2
    add.s   $f0, \sq1, \sq2
    mul.s   $f0, \pa, \pb
    swc1    $f0, 0($a2)
    addiu   $a0, $a0, 8
    bne     $a0, $a1, 1b
    addiu   $a2, $a2, 4
    jr      $ra
    nop
    .end \name
    .endm
    scaled_sums fpu_scaled_down, fpu_scale_down, $f0, $f3, $f0, $f8
    scaled_sums fpu_scaled_up, fpu_scale_up, $f3, $f4, $f8, $f0

# Products that replace an operand the same pass loaded: for the a1 triples (x, y, k) at a0, x*k,
# k*y and k*k at a2. In the loop's copy their out-of-line paths read x, y and k from memory again.
    .globl fpu_products_in_place
    .ent fpu_products_in_place
fpu_products_in_place:
    sll     $t0, $a1, 1
    addu    $a1, $t0, $a1
    sll     $a1, $a1, 2
    addu    $a1, $a0, $a1
1:  lwc1    $f1, 0($a0)
    lwc1    $f2, 4($a0)
    lwc1    $f3, 8($a0)
    mul.s   $f1, $f1, $f3
    mul.s   $f2, $f3, $f2
    mul.s   $f3, $f3, $f3
    swc1    $f1, 0($a2)
    swc1    $f2, 4($a2)
    swc1    $f3, 8($a2)
    addiu   $a0, $a0, 12
    bne     $a0, $a1, 1b
    addiu   $a2, $a2, 12
    jr      $ra
    nop
    .end fpu_products_in_place

    .section .rodata
    .globl fpu_scale_down
    .globl fpu_scale_up
    .align 2
fpu_scale_down:
    .word 0x30000000
fpu_scale_up:
    .word 0x4F000000
