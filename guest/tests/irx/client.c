/* A client of mathlib: calls its exports through its own import table. */
#include "irx.h"

IRX_MODULE_NAME("client");

int mathlib_add(int a, int b);
int mathlib_triple(int x);

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    printf("client: add(2, 3)=%d triple(7)=%d\n", mathlib_add(2, 3), mathlib_triple(7));
    return 0;
}
