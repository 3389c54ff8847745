/* A library module: exports "mathlib" (index 4 add, index 5 triple) and stays resident. */
#include "irx.h"

IRX_MODULE_NAME("mathlib");

extern unsigned mathlib_exports[];

int mathlib_add(int a, int b) {
    return a + b;
}

int mathlib_triple(int x) {
    return 3 * x;
}

int mathlib_reserved(void) {
    return 0;
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    if (RegisterLibraryEntries(mathlib_exports) != 0) {
        return 1;
    }
    printf("mathlib registered\n");
    return 0;
}
