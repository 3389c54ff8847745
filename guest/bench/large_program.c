/* The large guest program of the translation-cost benchmark: 56 instances of the routine family
   (family.c), about 5 KiB of code each, and a main that runs them all. */
#include "family_common.h"

/* Builds many near-copies of one routine family into a single program, to give a translator a lot
   of distinct code. Each block sets F, includes family.c, which pastes F onto its routine names,
   and drops F again so that the next definition does not clash. F has to be a plain number, since
   an expression or parentheses could not be pasted into a name. main then runs each instance on
   its own World and chains the results into its return value. */
#define F 0
#include "family.c"
#undef F
#define F 1
#include "family.c"
#undef F
#define F 2
#include "family.c"
#undef F
#define F 3
#include "family.c"
#undef F
#define F 4
#include "family.c"
#undef F
#define F 5
#include "family.c"
#undef F
#define F 6
#include "family.c"
#undef F
#define F 7
#include "family.c"
#undef F
#define F 8
#include "family.c"
#undef F
#define F 9
#include "family.c"
#undef F
#define F 10
#include "family.c"
#undef F
#define F 11
#include "family.c"
#undef F
#define F 12
#include "family.c"
#undef F
#define F 13
#include "family.c"
#undef F
#define F 14
#include "family.c"
#undef F
#define F 15
#include "family.c"
#undef F
#define F 16
#include "family.c"
#undef F
#define F 17
#include "family.c"
#undef F
#define F 18
#include "family.c"
#undef F
#define F 19
#include "family.c"
#undef F
#define F 20
#include "family.c"
#undef F
#define F 21
#include "family.c"
#undef F
#define F 22
#include "family.c"
#undef F
#define F 23
#include "family.c"
#undef F
#define F 24
#include "family.c"
#undef F
#define F 25
#include "family.c"
#undef F
#define F 26
#include "family.c"
#undef F
#define F 27
#include "family.c"
#undef F
#define F 28
#include "family.c"
#undef F
#define F 29
#include "family.c"
#undef F
#define F 30
#include "family.c"
#undef F
#define F 31
#include "family.c"
#undef F
/* From here the masked uses of F repeat: F & 31 is 0 again, so step sets flag bit 0 as instance 0
   does. Unmasked uses still differ, such as state = 1 + F, which gives 33 here and 1 there. */
#define F 32
#include "family.c"
#undef F
#define F 33
#include "family.c"
#undef F
#define F 34
#include "family.c"
#undef F
#define F 35
#include "family.c"
#undef F
#define F 36
#include "family.c"
#undef F
#define F 37
#include "family.c"
#undef F
#define F 38
#include "family.c"
#undef F
#define F 39
#include "family.c"
#undef F
#define F 40
#include "family.c"
#undef F
#define F 41
#include "family.c"
#undef F
#define F 42
#include "family.c"
#undef F
#define F 43
#include "family.c"
#undef F
#define F 44
#include "family.c"
#undef F
#define F 45
#include "family.c"
#undef F
#define F 46
#include "family.c"
#undef F
#define F 47
#include "family.c"
#undef F
#define F 48
#include "family.c"
#undef F
#define F 49
#include "family.c"
#undef F
#define F 50
#include "family.c"
#undef F
#define F 51
#include "family.c"
#undef F
#define F 52
#include "family.c"
#undef F
#define F 53
#include "family.c"
#undef F
#define F 54
#include "family.c"
#undef F
#define F 55
#include "family.c"
#undef F

/* Static storage starts zeroed, which the interpreter's registers need. The size must exceed the
   highest instance number, as RUN uses that number as the index. */
static struct World worlds[56];

/* Pastes n into the function name, so n must be a literal and a loop cannot replace the list
   below. It also updates the caller's h: RUN(3) becomes h = familyMix(h, run_3(&worlds[3])). */
#define RUN(n) h = familyMix(h, FAMILY_NAME(run, n)(&worlds[n]))
int main(void) {
    u32 h = 0;
    /* With h still 0, this leaves exactly run_0's result in h; the 55 later mixes rotate it by 275
       bits, which is 19 modulo 32. */
    RUN(0);
    RUN(1);
    RUN(2);
    RUN(3);
    RUN(4);
    RUN(5);
    RUN(6);
    RUN(7);
    RUN(8);
    RUN(9);
    RUN(10);
    RUN(11);
    RUN(12);
    RUN(13);
    RUN(14);
    RUN(15);
    RUN(16);
    RUN(17);
    RUN(18);
    RUN(19);
    RUN(20);
    RUN(21);
    RUN(22);
    RUN(23);
    RUN(24);
    RUN(25);
    RUN(26);
    RUN(27);
    RUN(28);
    RUN(29);
    RUN(30);
    RUN(31);
    RUN(32);
    RUN(33);
    RUN(34);
    RUN(35);
    RUN(36);
    RUN(37);
    RUN(38);
    RUN(39);
    RUN(40);
    RUN(41);
    RUN(42);
    RUN(43);
    RUN(44);
    RUN(45);
    RUN(46);
    RUN(47);
    RUN(48);
    RUN(49);
    RUN(50);
    RUN(51);
    RUN(52);
    RUN(53);
    RUN(54);
    RUN(55);
    return (int)h;
}
