# The game's socket pad library as the pad run calls it. The runtime answers it on the host: the
# translation replaces each by a forwarder, so these bodies never run; natively they answer -1.
    .set noreorder
    .text

#include "hosted.inc"

    HOSTED pad2InitSockets
    HOSTED pad2CreateSocket
    HOSTED pad2Read
