# Branches and jumps in the delay slots of others, for the translated-run tests. Every pair is
# hand-encoded: the first transfer at +4, the second in its slot at +8. a0 = 0 takes a first branch
# on a0, a1 = 0 a second on a1 (-1 takes neither); a2 holds the register target. Each word after
# the pair sets a bit of v0 when it runs: +0x0C 0x1, +0x10 0x2, +0x20 (the first's target) 0x10,
# +0x24 0x20, +0x30 (the second's target) 0x100. t7 keeps ra across the links.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:                              # the entry every guest ELF has: returns at once
    .word   0x03E00008, 0            # jr $ra; nop

# Each routine takes 0x40 bytes from pair_at, so that jumps can be encoded with their address.
    .set pair_at, 0x100100

    .macro PAIR name, first, second
    .org    pair_at - 0x100008
    .set    TA, pair_at + 0x20
    .set    TC, pair_at + 0x30
    .globl  \name
    .ent    \name
\name:
    .word   0x03E07821           # addu $t7, $ra, $zero
    .word   \first
    .word   \second
    .word   0x34420001           # ori $v0, $v0, 0x1
    .word   0x34420002           # ori $v0, $v0, 0x2
    .word   0x01E0F821           # addu $ra, $t7, $zero
    .word   0x03E00008           # jr $ra
    .word   0
    .word   0x34420010           # +0x20: ori $v0, $v0, 0x10
    .word   0x34420020           # ori $v0, $v0, 0x20
    .word   0x03E00008           # jr $ra
    .word   0
    .word   0x34420100           # +0x30: ori $v0, $v0, 0x100
    .word   0x03E00008           # jr $ra
    .word   0
    .word   0
    .end    \name
    .set    pair_at, pair_at + 0x40
    .endm

# 0x10800006 beq $a0, $zero, +0x20     0x50800006 beql $a0, $zero, +0x20
# 0x10A00009 beq $a1, $zero, +0x30     0x50A00009 beql $a1, $zero, +0x30
# 0x45010006 bc1t +0x20                0x45030006 bc1tl +0x20
# 0x45000009 bc1f +0x30                0x45020009 bc1fl +0x30
# 0x04B10009 bgezal $a1, +0x30         0x00C00008 jr $a2        0x00C0F809 jalr $a2
    PAIR pair_beq_beq, 0x10800006, 0x10A00009
    PAIR pair_beq_beql, 0x10800006, 0x50A00009
    PAIR pair_beql_beq, 0x50800006, 0x10A00009
    PAIR pair_beql_beql, 0x50800006, 0x50A00009
    PAIR pair_j_beq, 0x08000000|(TA>>2), 0x10A00009
    PAIR pair_beq_j, 0x10800006, 0x08000000|(TC>>2)
    PAIR pair_jal_beq, 0x0C000000|(TA>>2), 0x10A00009
    PAIR pair_beq_jal, 0x10800006, 0x0C000000|(TC>>2)
    PAIR pair_beq_jr, 0x10800006, 0x00C00008
    PAIR pair_beq_jalr, 0x10800006, 0x00C0F809
    PAIR pair_bc1t_bc1f, 0x45010006, 0x45000009
    PAIR pair_bc1tl_bc1fl, 0x45030006, 0x45020009
    PAIR pair_beq_bgezal, 0x10800006, 0x04B10009
    PAIR pair_jr_beq, 0x00C00008, 0x10A00009

# A loop whose back branch has a likely branch in its slot: not taken (a1 = -1), it annuls the
# loop head, so every round after the first starts past it; taken (a1 = 0), the head runs as its
# slot and the loop is left. v0 gains 0x100 per run of the head and 1 per round.
    .org    pair_at - 0x100008
    .globl  pair_loop
    .ent    pair_loop
pair_loop:
    .word   0x24420100           # addiu $v0, $v0, 0x100
    .word   0x24420001           # addiu $v0, $v0, 1
    .word   0x2484FFFF           # addiu $a0, $a0, -1
    .word   0x1C80FFFC           # bgtz $a0, pair_loop
    .word   0x50A00002           # beql $a1, $zero, +0x1C
    .word   0x03E00008           # jr $ra (annulled when the loop ends with a1 = -1)
    .word   0
    .word   0x03E00008           # +0x1C: jr $ra
    .word   0
    .end    pair_loop
