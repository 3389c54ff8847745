# A function for the debug-probe tests, at the entry 0x100008 so that the probe table can name
# its addresses: it counts its calls in the record at a0 and leaves v0 = the new count.
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .globl probe_fixture
    .ent probe_fixture
_start:
probe_fixture:
    lw      $v0, 0($a0)         # 0x100008
    addiu   $v0, $v0, 1         # 0x10000c
    sw      $v0, 0($a0)         # 0x100010
    addiu   $t0, $v0, 0x50      # 0x100014
    jr      $ra                 # 0x100018: the instruction probe sees t0 and v0 of this call
    nop
    .end probe_fixture
