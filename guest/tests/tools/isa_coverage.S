# Every R5900 instruction form the decoder knows, once or more, for the objdump agreement test.
# Never run: only disassembled.
    .set noreorder
    .set arch=r5900
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    # SPECIAL
    sll     $t0, $t1, 3
    sll     $zero, $zero, 0
    srl     $t0, $t1, 31
    sra     $t0, $t1, 1
    sllv    $t0, $t1, $t2
    srlv    $t0, $t1, $t2
    srav    $t0, $t1, $t2
    movz    $t0, $t1, $t2
    movn    $t0, $t1, $t2
    syscall
    syscall 0x3c
    break
    break   7
    sync
    sync.p
    mfhi    $t0
    mthi    $t1
    mflo    $t2
    mtlo    $t3
    dsllv   $t0, $t1, $t2
    dsrlv   $t0, $t1, $t2
    dsrav   $t0, $t1, $t2
    mult    $t1, $t2
    mult    $t0, $t1, $t2
    multu   $t1, $t2
    multu   $t0, $t1, $t2
    div     $zero, $t1, $t2
    divu    $zero, $t1, $t2
    add     $t0, $t1, $t2
    addu    $t0, $t1, $t2
    sub     $t0, $t1, $t2
    subu    $t0, $t1, $t2
    and     $t0, $t1, $t2
    or      $t0, $t1, $t2
    xor     $t0, $t1, $t2
    nor     $t0, $t1, $t2
    mfsa    $t0
    mtsa    $t1
    slt     $t0, $t1, $t2
    sltu    $t0, $t1, $t2
    dadd    $t0, $t1, $t2
    daddu   $t0, $t1, $t2
    dsub    $t0, $t1, $t2
    dsubu   $t0, $t1, $t2
    tge     $t0, $t1
    tgeu    $t0, $t1
    tlt     $t0, $t1
    tltu    $t0, $t1
    teq     $t0, $t1
    tne     $t0, $t1
    dsll    $t0, $t1, 5
    dsrl    $t0, $t1, 5
    dsra    $t0, $t1, 5
    dsll32  $t0, $t1, 5
    dsrl32  $t0, $t1, 5
    dsra32  $t0, $t1, 5
    # REGIMM
1:  bltz    $t0, 1b
    nop
    bgez    $t0, 1b
    nop
    bltzl   $t0, 1b
    nop
    bgezl   $t0, 2f
    nop
    tgei    $t0, -5
    tgeiu   $t0, 5
    tlti    $t0, 5
    tltiu   $t0, 5
    teqi    $t0, 5
    tnei    $t0, 5
    bltzal  $t0, 2f
    nop
    bgezal  $t0, 2f
    nop
    bltzall $t0, 2f
    nop
    bgezall $t0, 2f
    nop
    mtsab   $t0, 0
    mtsah   $t0, 3
2:  # jumps and immediate forms
    j       1b
    nop
    jal     2b
    nop
    jr      $ra
    nop
    jalr    $t9
    nop
    jalr    $t0, $t9
    nop
    beq     $t0, $t1, 2b
    nop
    bne     $t0, $t1, 2b
    nop
    blez    $t0, 2b
    nop
    bgtz    $t0, 2b
    nop
    beql    $t0, $t1, 2b
    nop
    bnel    $t0, $t1, 2b
    nop
    blezl   $t0, 2b
    nop
    bgtzl   $t0, 2b
    nop
    addi    $t0, $t1, -100
    addiu   $t0, $t1, 100
    slti    $t0, $t1, -1
    sltiu   $t0, $t1, 0x7fff
    andi    $t0, $t1, 0xffff
    ori     $t0, $t1, 0x1234
    xori    $t0, $t1, 0x8000
    lui     $t0, 0xbfc0
    daddi   $t0, $t1, -32768
    daddiu  $t0, $t1, 32767
    # loads and stores
    ldl     $t0, 7($sp)
    ldr     $t0, 0($sp)
    lq      $t0, 16($sp)
    sq      $t0, -16($sp)
    lb      $t0, -1($a0)
    lh      $t0, 2($a0)
    lwl     $t0, 3($a0)
    lw      $t0, 4($a0)
    lbu     $t0, 5($a0)
    lhu     $t0, 6($a0)
    lwr     $t0, 0($a0)
    lwu     $t0, 8($a0)
    sb      $t0, 9($a0)
    sh      $t0, 10($a0)
    swl     $t0, 11($a0)
    sw      $t0, 12($a0)
    sdl     $t0, 15($a0)
    sdr     $t0, 8($a0)
    swr     $t0, 16($a0)
    cache   0x18, 0($t0)
    lwc1    $f4, 20($a0)
    pref    0, 0($t0)
    lqc2    $vf5, 32($a0)
    ld      $t0, 24($a0)
    swc1    $f4, 20($a0)
    sqc2    $vf5, 48($a0)
    sd      $t0, 24($a0)
    # MMI and the R5900 multiply family
    madd    $t1, $t2
    madd    $t0, $t1, $t2
    maddu   $t0, $t1, $t2
    plzcw   $t0, $t1
    mfhi1   $t0
    mthi1   $t1
    mflo1   $t2
    mtlo1   $t3
    mult1   $t0, $t1, $t2
    multu1  $t0, $t1, $t2
    div1    $zero, $t1, $t2
    divu1   $zero, $t1, $t2
    madd1   $t0, $t1, $t2
    maddu1  $t0, $t1, $t2
    pmfhl.lw  $t0
    pmfhl.uw  $t0
    pmfhl.slw $t0
    pmfhl.lh  $t0
    pmfhl.sh  $t0
    pmthl.lw  $t0
    psllh   $t0, $t1, 3
    psrlh   $t0, $t1, 4
    psrah   $t0, $t1, 15
    psllw   $t0, $t1, 31
    psrlw   $t0, $t1, 1
    psraw   $t0, $t1, 2
    # MMI0
    paddw   $t0, $t1, $t2
    psubw   $t0, $t1, $t2
    pcgtw   $t0, $t1, $t2
    pmaxw   $t0, $t1, $t2
    paddh   $t0, $t1, $t2
    psubh   $t0, $t1, $t2
    pcgth   $t0, $t1, $t2
    pmaxh   $t0, $t1, $t2
    paddb   $t0, $t1, $t2
    psubb   $t0, $t1, $t2
    pcgtb   $t0, $t1, $t2
    paddsw  $t0, $t1, $t2
    psubsw  $t0, $t1, $t2
    pextlw  $t0, $t1, $t2
    ppacw   $t0, $t1, $t2
    paddsh  $t0, $t1, $t2
    psubsh  $t0, $t1, $t2
    pextlh  $t0, $t1, $t2
    ppach   $t0, $t1, $t2
    paddsb  $t0, $t1, $t2
    psubsb  $t0, $t1, $t2
    pextlb  $t0, $t1, $t2
    ppacb   $t0, $t1, $t2
    pext5   $t0, $t1
    ppac5   $t0, $t1
    # MMI1
    pabsw   $t0, $t1
    pceqw   $t0, $t1, $t2
    pminw   $t0, $t1, $t2
    padsbh  $t0, $t1, $t2
    pabsh   $t0, $t1
    pceqh   $t0, $t1, $t2
    pminh   $t0, $t1, $t2
    pceqb   $t0, $t1, $t2
    padduw  $t0, $t1, $t2
    psubuw  $t0, $t1, $t2
    pextuw  $t0, $t1, $t2
    padduh  $t0, $t1, $t2
    psubuh  $t0, $t1, $t2
    pextuh  $t0, $t1, $t2
    paddub  $t0, $t1, $t2
    psubub  $t0, $t1, $t2
    pextub  $t0, $t1, $t2
    qfsrv   $t0, $t1, $t2
    # MMI2
    pmaddw  $t0, $t1, $t2
    psllvw  $t0, $t1, $t2
    psrlvw  $t0, $t1, $t2
    pmsubw  $t0, $t1, $t2
    pmfhi   $t0
    pmflo   $t0
    pinth   $t0, $t1, $t2
    pmultw  $t0, $t1, $t2
    pdivw   $t1, $t2
    pcpyld  $t0, $t1, $t2
    pmaddh  $t0, $t1, $t2
    phmadh  $t0, $t1, $t2
    pand    $t0, $t1, $t2
    pxor    $t0, $t1, $t2
    pmsubh  $t0, $t1, $t2
    phmsbh  $t0, $t1, $t2
    pexeh   $t0, $t1
    prevh   $t0, $t1
    pmulth  $t0, $t1, $t2
    pdivbw  $t1, $t2
    pexew   $t0, $t1
    prot3w  $t0, $t1
    # MMI3
    pmadduw $t0, $t1, $t2
    psravw  $t0, $t1, $t2
    pmthi   $t0
    pmtlo   $t0
    pinteh  $t0, $t1, $t2
    pmultuw $t0, $t1, $t2
    pdivuw  $t1, $t2
    pcpyud  $t0, $t1, $t2
    por     $t0, $t1, $t2
    pnor    $t0, $t1, $t2
    pexch   $t0, $t1
    pcpyh   $t0, $t1
    pexcw   $t0, $t1
    # COP0
    mfc0    $t0, $12
    mfc0    $t0, $13
    mfc0    $t0, $14
    mfc0    $t0, $8
    mfc0    $t0, $23
    mtc0    $t0, $12
    mtc0    $t0, $14
    mtc0    $t0, $0
    mtc0    $t0, $2
    mtc0    $t0, $6
    mtc0    $t0, $10
    mtc0    $t0, $30
    mfbpc   $t0
    mtbpc   $t0
    mfiab   $t0
    mtiab   $t0
    mfiabm  $t0
    mtiabm  $t0
    mfdab   $t0
    mtdab   $t0
    mfdabm  $t0
    mtdabm  $t0
    mfdvb   $t0
    mtdvb   $t0
    mfdvbm  $t0
    mtdvbm  $t0
    mfps    $t0, 0
    mtps    $t0, 0
    mfpc    $t0, 1
    mtpc    $t0, 0
3:  bc0f    3b
    nop
    bc0t    3b
    nop
    bc0fl   3b
    nop
    bc0tl   3b
    nop
    tlbr
    tlbwi
    tlbwr
    tlbp
    eret
    ei
    di
    # COP1
    mfc1    $t0, $f1
    cfc1    $t0, $31
    mtc1    $t0, $f1
    ctc1    $t0, $31
4:  bc1f    4b
    nop
    bc1t    4b
    nop
    bc1fl   4b
    nop
    bc1tl   4b
    nop
    add.s   $f0, $f1, $f2
    sub.s   $f0, $f1, $f2
    mul.s   $f0, $f1, $f2
    div.s   $f0, $f1, $f2
    .word   0x46020004           # sqrt.s $f0, $f2: the R5900 reads the radicand from ft
    sqrt.s  $f0, $f2             # the assembler puts it in fs: no R5900 encoding
    abs.s   $f0, $f1
    mov.s   $f0, $f1
    neg.s   $f0, $f1
    .word   0x46020816           # rsqrt.s $f0, $f1, $f2: f1 / sqrt(f2)
    adda.s  $f1, $f2
    suba.s  $f1, $f2
    mula.s  $f1, $f2
    madd.s  $f0, $f1, $f2
    msub.s  $f0, $f1, $f2
    madda.s $f1, $f2
    msuba.s $f1, $f2
    trunc.w.s $f0, $f1
    max.s   $f0, $f1, $f2
    min.s   $f0, $f1, $f2
    c.f.s   $f1, $f2
    c.eq.s  $f1, $f2
    c.lt.s  $f1, $f2
    c.le.s  $f1, $f2
    cvt.s.w $f0, $f1
    # COP2 moves and branches
    qmfc2   $t0, $vf1
    qmfc2.i $t0, $vf1
    cfc2    $t0, $vi1
    cfc2.i  $t0, $vi2
    qmtc2   $t0, $vf1
    qmtc2.i $t0, $vf1
    ctc2    $t0, $vi1
    ctc2.i  $t0, $vi3
5:  bc2f    5b
    nop
    bc2t    5b
    nop
    bc2fl   5b
    nop
    bc2tl   5b
    nop
    # VU0 macro: special1
    vaddx.xyzw  $vf1, $vf2, $vf3x
    vaddy.x     $vf1, $vf2, $vf3y
    vaddz.y     $vf1, $vf2, $vf3z
    vaddw.z     $vf1, $vf2, $vf3w
    vsubx.w     $vf1, $vf2, $vf3x
    vsubw.xw    $vf1, $vf2, $vf3w
    vmaddx.xyz  $vf1, $vf2, $vf3x
    vmaddz.xyz  $vf1, $vf2, $vf3z
    vmsuby.xyz  $vf1, $vf2, $vf3y
    vmaxx.xyzw  $vf1, $vf2, $vf3x
    vminiw.xyzw $vf1, $vf2, $vf3w
    vmulx.xyzw  $vf1, $vf2, $vf3x
    vmulw.xyzw  $vf1, $vf2, $vf3w
    vmulq.xyzw  $vf1, $vf2, $Q
    vmaxi.xyzw  $vf1, $vf2, $I
    vmuli.xyzw  $vf1, $vf2, $I
    vminii.xyzw $vf1, $vf2, $I
    vaddq.xyzw  $vf1, $vf2, $Q
    vmaddq.xyzw $vf1, $vf2, $Q
    vaddi.xyzw  $vf1, $vf2, $I
    vmaddi.xyzw $vf1, $vf2, $I
    vsubq.xyzw  $vf1, $vf2, $Q
    vmsubq.xyzw $vf1, $vf2, $Q
    vsubi.xyzw  $vf1, $vf2, $I
    vmsubi.xyzw $vf1, $vf2, $I
    vadd.xyzw   $vf1, $vf2, $vf3
    vmadd.xyzw  $vf1, $vf2, $vf3
    vmul.xyzw   $vf1, $vf2, $vf3
    vmax.xyzw   $vf1, $vf2, $vf3
    vsub.xyzw   $vf1, $vf2, $vf3
    vmsub.xyzw  $vf1, $vf2, $vf3
    vopmsub.xyz $vf1, $vf2, $vf3
    vmini.xyzw  $vf1, $vf2, $vf3
    viadd       $vi1, $vi2, $vi3
    visub       $vi1, $vi2, $vi3
    viaddi      $vi1, $vi2, -3
    viand       $vi1, $vi2, $vi3
    vior        $vi1, $vi2, $vi3
    vcallms     0x100
    vcallmsr    $vi27
    # VU0 macro: special2
    vaddax.xyzw  $ACC, $vf2, $vf3x
    vsubay.xyzw  $ACC, $vf2, $vf3y
    vmaddaz.xyzw $ACC, $vf2, $vf3z
    vmsubaw.xyzw $ACC, $vf2, $vf3w
    vitof0.xyzw  $vf1, $vf2
    vitof4.xyzw  $vf1, $vf2
    vitof12.xyzw $vf1, $vf2
    vitof15.xyzw $vf1, $vf2
    vftoi0.xyzw  $vf1, $vf2
    vftoi4.xyzw  $vf1, $vf2
    vftoi12.xyzw $vf1, $vf2
    vftoi15.xyzw $vf1, $vf2
    vmulax.xyzw  $ACC, $vf2, $vf3x
    vmulaq.xyzw  $ACC, $vf2, $Q
    vabs.xyzw    $vf1, $vf2
    vmulai.xyzw  $ACC, $vf2, $I
    vclipw.xyz   $vf1, $vf2w
    vaddaq.xyzw  $ACC, $vf2, $Q
    vmaddaq.xyzw $ACC, $vf2, $Q
    vaddai.xyzw  $ACC, $vf2, $I
    vmaddai.xyzw $ACC, $vf2, $I
    vsubaq.xyzw  $ACC, $vf2, $Q
    vmsubaq.xyzw $ACC, $vf2, $Q
    vsubai.xyzw  $ACC, $vf2, $I
    vmsubai.xyzw $ACC, $vf2, $I
    vadda.xyzw   $ACC, $vf2, $vf3
    vmadda.xyzw  $ACC, $vf2, $vf3
    vmula.xyzw   $ACC, $vf2, $vf3
    vsuba.xyzw   $ACC, $vf2, $vf3
    vmsuba.xyzw  $ACC, $vf2, $vf3
    vopmula.xyz  $ACC, $vf2, $vf3
    vnop
    vmove.xyzw   $vf1, $vf2
    vmr32.xyzw   $vf1, $vf2
    vlqi.xyzw    $vf1, ($vi2++)
    vsqi.xyzw    $vf1, ($vi2++)
    vlqd.xyzw    $vf1, (--$vi2)
    vsqd.xyzw    $vf1, (--$vi2)
    vdiv         $Q, $vf1x, $vf2y
    vsqrt        $Q, $vf2z
    vrsqrt       $Q, $vf1w, $vf2x
    vwaitq
    vmtir        $vi1, $vf2x
    vmfir.xyzw   $vf1, $vi2
    vilwr.x      $vi1, ($vi2)
    viswr.y      $vi1, ($vi2)
    vrnext.xyzw  $vf1, $R
    vrget.xyzw   $vf1, $R
    vrinit       $R, $vf2x
    vrxor        $R, $vf2y
    jr      $ra
    nop
    .end _start
