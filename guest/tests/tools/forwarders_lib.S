# Stand-ins for library routines that the runtime answers on the host. The translation replaces
# each by a forwarder, so these bodies run only natively; they answer -100 so a test can tell.
    .set noreorder
    .text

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
    STANDIN close
    STANDIN sceDeci2Open
