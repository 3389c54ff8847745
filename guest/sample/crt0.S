# Start-up routine of the sample program, entered at 0x100008. It makes the same kernel calls in
# the same order as the game's own start-up: clear the registers and .bss, SetupThread (60), the
# heap call (61), the init routine, FlushCache through its wrapper, EI, main(argc, argv), exit.
    .set noreorder
    .set arch=r5900
    .set noat
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    # Registers 1-25 and 28-31 in all 128 bits (k0/k1 untouched), HI/LO of both pipelines, SA.
    .irp n, 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,28,29,30,31
    por     $\n, $0, $0
    .endr
    mthi    $0
    mtlo    $0
    mthi1   $0
    mtlo1   $0
    mtsa    $0
    .irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    mtc1    $0, $f\n
    .endr
    adda.s  $f0, $f1
    ctc1    $0, $31

    # .bss: bytes up to 16-byte alignment, quadwords, then the byte tail.
    la      $v0, _bss_start
    la      $v1, _bss_end
1:  andi    $a0, $v0, 0xF
    beqz    $a0, 2f
    nop
    sb      $0, 0($v0)
    b       1b
    addiu   $v0, $v0, 1
2:  li      $a0, -16
    and     $a0, $v1, $a0
3:  beq     $v0, $a0, 4f
    nop
    sq      $0, 0($v0)
    b       3b
    addiu   $v0, $v0, 16
4:  beq     $v0, $v1, 5f
    nop
    sb      $0, 0($v0)
    b       4b
    addiu   $v0, $v0, 1

5:  # SetupThread(gp, stack base, stack size, argument block, root function): v0 is the stack top.
    la      $a0, _gp
    li      $a1, 0x1FF8000          # the top 32 KiB of RDRAM
    li      $a2, 0x8000
    la      $a3, sample_args
    la      $t0, _root
    move    $gp, $a0
    li      $v1, 60
    syscall
    move    $sp, $v0

    # Heap from the end of .bss.
    la      $a0, _end
    li      $a1, 0x8000
    li      $v1, 61
    syscall

    jal     sample_init
    nop
    jal     FlushCache
    move    $a0, $0
    ei

    la      $v0, sample_args
    lw      $a0, 0($v0)
    jal     main
    addiu   $a1, $v0, 4
    j       exit
    move    $a0, $v0
    .end _start

# Root function handed to the kernel: a thread that returns here ends.
    .globl _root
    .ent _root
_root:
    li      $v1, 35
    syscall
    .end _root
