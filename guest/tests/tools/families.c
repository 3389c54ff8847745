/* Two instances of the large benchmark program's routine family (guest/bench/family.c): its shapes
   (switch tables, a bytecode interpreter, deep call chains, calls through pointers, FPU and VU0
   kernels, a long update function) run translated and natively, and main's hash must agree. */
#include "../../bench/family_common.h"

#define F 0
#include "../../bench/family.c"
#undef F
#define F 1
#include "../../bench/family.c"
#undef F

static struct World worlds[2];

int main(void) {
    u32 h = FAMILY_NAME(run, 0)(&worlds[0]);
    h = familyMix(h, FAMILY_NAME(run, 1)(&worlds[1]));
    return (int)h;
}
