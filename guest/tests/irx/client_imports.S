#include "irx_asm.h"

    irx_imports mathlib
    irx_import mathlib_add, 4
    irx_import mathlib_triple, 5
    irx_imports_end
