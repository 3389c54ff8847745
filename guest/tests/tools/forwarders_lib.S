# Stand-ins for library routines that the runtime answers on the host. The translation replaces
# each by a forwarder, so these bodies run only natively; they answer -100 so a test can tell.
    .set noreorder
    .text

# Calls fw_unnamed through an address built in registers; v0 is its answer.
    .globl fw_call_unnamed
    .ent fw_call_unnamed
fw_call_unnamed:
    addiu   $sp, $sp, -16
    sw      $ra, 0($sp)
    lui     $t9, %hi(fw_unnamed)
    addiu   $t9, $t9, %lo(fw_unnamed)
    jalr    $t9
    nop
    lw      $ra, 0($sp)
    jr      $ra
    addiu   $sp, $sp, 16
    .end fw_call_unnamed

    .macro STANDIN name
    .globl \name
    .ent \name
\name:
    jr      $ra
    li      $v0, -100
    .end \name
    .endm

    STANDIN memcpy
    STANDIN printf
    STANDIN sceMpegFlush
    STANDIN sceDeci2Open

# After the last stand-in and padding, code that no function symbol names.
    nop
    nop
fw_unnamed:
    jr      $ra
    li      $v0, 33
