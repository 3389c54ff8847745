#include "irx_asm.h"

    /* Indices 0 to 3 are the module's own entries; a zero word ends the table. */
    irx_exports mathlib, mathlib_exports
    irx_export _start
    irx_export mathlib_reserved
    irx_export mathlib_reserved
    irx_export mathlib_reserved
    irx_export mathlib_add
    irx_export mathlib_triple
    irx_exports_end
