# Guest functions for the run tests of the translated code. Each is entered by the test with
# its registers set and ra = 0, and finishes when it returns to pc 0.
    .set noreorder
    .set arch=r5900
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jr      $ra
    nop
    .end _start

    .text
# v0 = a0 + 1 after a branch whose delay slot changes the compared register.
    .globl flow_delay_compare
    .ent flow_delay_compare
flow_delay_compare:
    li      $t0, 5
    beq     $a0, $t0, 1f
    addiu   $a0, $a0, 1
    jr      $ra
    move    $v0, $zero
1:  jr      $ra
    move    $v0, $a0
    .end flow_delay_compare

# A likely branch runs its slot only when taken: v0 = 101 for a0 = 0, 110 otherwise.
    .globl flow_likely
    .ent flow_likely
flow_likely:
    move    $v0, $zero
    beql    $a0, $zero, 1f
    addiu   $v0, $v0, 1
    addiu   $v0, $v0, 10
1:  jr      $ra
    addiu   $v0, $v0, 100
    .end flow_likely

    .globl flow_leaf_add
    .ent flow_leaf_add
flow_leaf_add:
    jr      $ra
    addu    $v0, $a0, $a1
    .end flow_leaf_add

# JAL whose slot reads ra; JALR whose slot clears the target register; v0 = (a0 + a1) * 2.
    .globl flow_calls
    .ent flow_calls
flow_calls:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     flow_leaf_add
    move    $s1, $ra
    move    $s0, $v0
    move    $a0, $v0
    move    $a1, $v0
    la      $t9, flow_leaf_add
    jalr    $t9
    move    $t9, $zero
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end flow_calls

# Two functions that tail-call each other a0 times through J; v0 counts 3 per round.
    .globl flow_chain_a
    .ent flow_chain_a
flow_chain_a:
    beqz    $a0, 1f
    addiu   $a0, $a0, -1
    j       flow_chain_b
    addiu   $v0, $v0, 1
1:  jr      $ra
    nop
    .end flow_chain_a

    .globl flow_chain_b
    .ent flow_chain_b
flow_chain_b:
    j       flow_chain_a
    addiu   $v0, $v0, 2
    .end flow_chain_b

# A counted loop: v0 = the sum 1..a0, with a backward branch (a yield point).
    .globl flow_loop
    .ent flow_loop
flow_loop:
    move    $v0, $zero
1:  addu    $v0, $v0, $a0
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    nop
    jr      $ra
    nop
    .end flow_loop

# A call of the counted loop followed by more work: a yield inside the callee leaves through the
# caller, and the caller is resumed at the call's return address later.
    .globl flow_call_loop
    .ent flow_call_loop
flow_call_loop:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    jal     flow_loop
    nop
    addiu   $v0, $v0, 1000
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end flow_call_loop

# A loop whose registers hold words, but whose OR copies a1 with all 64 bits: v1 = a1, v0 = a0
# (a0 > 0), whatever a1 holds.
    .globl flow_word_loop
    .ent flow_word_loop
flow_word_loop:
    move    $v0, $zero
1:  or      $v1, $a1, $zero
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    addiu   $v0, $v0, 1
    jr      $ra
    nop
    .end flow_word_loop

# A word loop that writes v0, t3 and v1 before it reads them: entered at its start it tests only
# a0 and a1; resumed at its head, t3 reaches v1 whole. v0 = a0 (a0 > 0), v1 = t3 = a1.
    .globl flow_word_loop_entry
    .ent flow_word_loop_entry
flow_word_loop_entry:
    move    $v0, $zero
    or      $t3, $a1, $zero
1:  or      $v1, $t3, $zero
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    addiu   $v0, $v0, 1
    jr      $ra
    nop
    .end flow_word_loop_entry

# The same with LO, which the loop copies whole: v1 = LO, v0 = a0 (a0 > 0).
    .globl flow_word_loop_lo
    .ent flow_word_loop_lo
flow_word_loop_lo:
    move    $v0, $zero
1:  mflo    $v1
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    addiu   $v0, $v0, 1
    jr      $ra
    nop
    .end flow_word_loop_lo

# v0 = a0 << 32 | 5: a doubleword, not a sign-extended word.
    .globl flow_doubleword
    .ent flow_doubleword
flow_doubleword:
    dsll32  $v0, $a0, 0
    jr      $ra
    ori     $v0, $v0, 5
    .end flow_doubleword

# A loop whose callee returns a doubleword that the caller copies whole: t0 = a1 << 32 | 5, t1 = 3.
    .globl flow_word_loop_call
    .ent flow_word_loop_call
flow_word_loop_call:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    move    $t1, $zero
1:  jal     flow_doubleword
    move    $a0, $a1
    or      $t0, $v0, $zero
    addiu   $t1, $t1, 1
    slti    $t2, $t1, 3
    bnez    $t2, 1b
    nop
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end flow_word_loop_call

# SYSCALL with the number in v1 (GetThreadId); entering after it skips the call and the code
# before it.
    .globl flow_syscall
    .ent flow_syscall
flow_syscall:
    addiu   $a2, $a2, 1
    li      $v1, 0x2f
    syscall
    addiu   $a2, $a2, 10
    jr      $ra
    nop
    .end flow_syscall

# An overflowing ADD leaves t0 as it was and the next instruction runs; then the traps.
    .globl flow_exceptions
    .ent flow_exceptions
flow_exceptions:
    li      $t0, 123
    lui     $t1, 0x7fff
    ori     $t1, $t1, 0xffff
    add     $t0, $t1, $t1
    addiu   $v0, $t0, 1
    tge     $a0, $a1
    jr      $ra
    nop
    .end flow_exceptions

# An unsigned trap between the same operands.
    .globl flow_trap_unsigned
    .ent flow_trap_unsigned
flow_trap_unsigned:
    tgeu    $a0, $a1
    jr      $ra
    nop
    .end flow_trap_unsigned

# 128-bit store and load at a misaligned address (a0 + 8) and the unaligned word pair.
    .globl flow_quadwords
    .ent flow_quadwords
flow_quadwords:
    sq      $a1, 8($a0)
    lq      $v0, 8($a0)
    lwl     $v1, 6($a0)
    lwr     $v1, 3($a0)
    jr      $ra
    nop
    .end flow_quadwords

# The unaligned word and doubleword stores at a1 + 1 and a1 + 5, through the slow path.
    .globl flow_unaligned_stores
    .ent flow_unaligned_stores
flow_unaligned_stores:
    swl     $a0, 1($a1)
    swr     $a0, 1($a1)
    sdl     $a0, 13($a1)
    jr      $ra
    nop
    .end flow_unaligned_stores

# Stores to addresses that are not RDRAM: the whole VU window and an unmapped physical address.
    .globl flow_not_rdram
    .ent flow_not_rdram
flow_not_rdram:
    li      $t0, 0x11000000
    sw      $a0, 0($t0)
    li      $t0, 0x1100c000
    sw      $a0, 0($t0)
    li      $t0, 0x1c000000
    sw      $a0, 0($t0)
    lui     $t0, 0x7000
    sw      $a0, 0x4000($t0)
    sw      $a0, 0($a1)
    jr      $ra
    lw      $v0, 0($a1)
    .end flow_not_rdram

# Multiply, divide and the R5900 three-operand and pipeline-1 forms; MMI lane operations.
    .globl flow_arith
    .ent flow_arith
flow_arith:
    mult    $t0, $a0, $a1
    mult1   $t1, $a1, $a1
    div     $zero, $a2, $zero
    mflo    $t2
    mfhi    $t3
    pminw   $t4, $a0, $a1
    padduw  $t5, $a0, $a1
    ppacb   $t6, $a0, $a1
    plzcw   $s3, $a0
    pmfhi   $t7
    mthi1   $a0
    ctc1    $a3, $31
    cfc1    $s2, $31
    mtc1    $a0, $f1
    mtc1    $a1, $f2
    adda.s  $f1, $f2
    jr      $ra
    pmflo   $t8
    .end flow_arith

# COP0: DI, EI, then ERET to the address in EPC (another registered function).
    .globl flow_eret
    .ent flow_eret
flow_eret:
    di
    mfc0    $t0, $12
    ei
    mfc0    $t1, $12
    la      $t2, flow_eret_target
    mtc0    $t2, $14
    ori     $t3, $t1, 2
    mtc0    $t3, $12
    sync.p
    eret
    .end flow_eret

# ERET to an address inside the same function: it must be found through the table.
    .globl flow_eret_inside
    .ent flow_eret_inside
flow_eret_inside:
    la      $t2, 1f
    mtc0    $t2, $14
    mfc0    $t3, $12
    ori     $t3, $t3, 2
    mtc0    $t3, $12
    eret
1:  jr      $ra
    li      $v0, 88
    .end flow_eret_inside

    .globl flow_eret_target
    .ent flow_eret_target
flow_eret_target:
    jr      $ra
    li      $v0, 77
    .end flow_eret_target

# A load in the slot of a branch and a store in the slot of JR ra, both at a0 (slow-path addresses).
    .globl flow_slot_faults
    .ent flow_slot_faults
flow_slot_faults:
    b       1f
    lw      $v0, 0($a0)
1:  jr      $ra
    sw      $a1, 0($a0)
    .end flow_slot_faults

# A loop around a jump table whose base the compiler set up once, before the loop, and whose
# register takes another value after it: v0 = the sum, over the a0 bytes at a1, of 10, 20 and 30
# for the bytes 0, 1 and 2, and of nothing for other bytes. The variants keep the loop the same but
# leave the base unknown at the JR: another value in one of the cases, a call in one of the cases,
# an entry path that skips its LUI (a2 = 0), or a jump from another function into the loop.
    .macro loop_switch name, clobber=0, call=0, skip=0
    .globl \name
    .ent \name
\name:
    .if \skip
    beqz    $a2, 1f
    nop
    .endif
    lui     $t1, %hi(\name\()_table)
    move    $t0, $zero
    addiu   $t1, $t1, %lo(\name\()_table)
1:  lbu     $t2, 0($a1)
    addiu   $a1, $a1, 1
    sltiu   $t3, $t2, 3
    beqz    $t3, 8f
    sll     $t2, $t2, 2
    addu    $t2, $t1, $t2
    lw      $t2, 0($t2)
    jr      $t2
    nop
2:  .if \call
    jal     flow_leaf_add
    nop
    .endif
    b       8f
    addiu   $t0, $t0, 10
3:  .if \clobber
    move    $t1, $a2
    .endif
    b       8f
    addiu   $t0, $t0, 20
4:  addiu   $t0, $t0, 30
8:  addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    nop
    move    $t1, $t0
    jr      $ra
    move    $v0, $t1
    .end \name
    .section .rodata
    .align 2
\name\()_table:
    .word 2b, 3b, 4b
    .text
    .endm

    loop_switch flow_loop_switch
    loop_switch flow_loop_switch_clobbered, clobber=1
    loop_switch flow_loop_switch_call, call=1
    loop_switch flow_loop_switch_skip, skip=1
    loop_switch flow_loop_switch_entered

# Enters the loop of flow_loop_switch_entered past its table base set-up.
    .globl flow_enter_loop_switch
    .ent flow_enter_loop_switch
flow_enter_loop_switch:
    j       flow_loop_switch_entered + 12
    nop
    .end flow_enter_loop_switch

# A jump table (the compiler's form) reached through JR: v0 = 10 * (a0 + 1) for a0 < 3, else 0.
    .globl flow_switch
    .ent flow_switch
flow_switch:
    sltiu   $v0, $a0, 3
    beqz    $v0, 9f
    sll     $a0, $a0, 2
    lui     $v0, %hi(flow_switch_table)
    addiu   $v0, $v0, %lo(flow_switch_table)
    addu    $v0, $v0, $a0
    lw      $v0, 0($v0)
    jr      $v0
    nop
1:  jr      $ra
    li      $v0, 10
2:  jr      $ra
    li      $v0, 20
3:  jr      $ra
    li      $v0, 30
9:  jr      $ra
    move    $v0, $zero
    .end flow_switch

    .section .rodata
    .align 2
flow_switch_table:
    .word 1b, 2b, 3b

    .text
# A loop whose every turn makes a system call (GetThreadId), which leaves every register in the
# context: v0 = 3 * a0 (a0 > 0).
    .globl flow_syscall_loop
    .ent flow_syscall_loop
flow_syscall_loop:
    move    $a2, $zero
1:  li      $v1, 0x2f
    syscall
    addiu   $a0, $a0, -1
    bgtz    $a0, 1b
    addiu   $a2, $a2, 3
    jr      $ra
    move    $v0, $a2
    .end flow_syscall_loop

# A rotated loop whose counter only counts beside a pointer that moves with it: reads the words
# from a0 on, at most a1 of them (a1 > 0), up to the first one above a2. v0 = a1 less the words
# read, which the translation works out from the pointer where the loop leaves.
    .globl flow_count_down_words
    .ent flow_count_down_words
flow_count_down_words:
    b       2f
    move    $v0, $a1
1:  beq     $v0, $zero, 3f
    addiu   $a0, $a0, 4
2:  lw      $t0, 0($a0)
    addiu   $v0, $v0, -1
    slt     $t1, $a2, $t0
    beq     $t1, $zero, 1b
    nop
3:  jr      $ra
    nop
    .end flow_count_down_words

# Sums a1 rows (a1 > 0) of a2 words (0 < a2 <= 4) 16 bytes apart from a0 on, each row's words read
# through t1, which every row sets 4 below its first word and each word steps up to it: with a0 at
# RDRAM's first byte, t1 passes below address 0 between its writes. t1 is left at the last word.
    .globl flow_sum_stepped_up
    .ent flow_sum_stepped_up
flow_sum_stepped_up:
    move    $v0, $zero
    move    $t2, $zero
1:  addiu   $t1, $a0, -4
    move    $t3, $zero
2:  addiu   $t1, $t1, 4
    lw      $t0, 0($t1)
    addiu   $t3, $t3, 1
    bne     $t3, $a2, 2b
    addu    $v0, $v0, $t0
    addiu   $t2, $t2, 1
    bne     $t2, $a1, 1b
    addiu   $a0, $a0, 16
    jr      $ra
    nop
    .end flow_sum_stepped_up

# A loop nest entered at its head that walks a1 rows of four words (a1 > 0) down from the last
# one at a0, each row's inner pointer starting a word before the row and moved before its load
# (below 0 for a row at 0): stores each row's sum at a2 on, and leaves a0 one row below the
# first, t1 and t2 at the first row's last word, t3 that word.
    .globl flow_row_sums_down
    .ent flow_row_sums_down
flow_row_sums_down:
1:  addiu   $t1, $a0, -4
    addiu   $t2, $a0, 12
    addu    $v0, $zero, $zero
2:  addiu   $t1, $t1, 4
    lw      $t3, 0($t1)
    bne     $t1, $t2, 2b
    addu    $v0, $v0, $t3
    sw      $v0, 0($a2)
    addiu   $a1, $a1, -1
    addiu   $a2, $a2, 4
    bne     $a1, $zero, 1b
    addiu   $a0, $a0, -16
    jr      $ra
    nop
    .end flow_row_sums_down
