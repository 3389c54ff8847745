/* The I/O manager's file calls, for the file module. */
#include "irx_asm.h"

    irx_imports ioman
    irx_import open, 4
    irx_import close, 5
    irx_import read, 6
    irx_import write, 7
    irx_import lseek, 8
    irx_imports_end
