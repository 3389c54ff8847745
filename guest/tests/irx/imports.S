/* The IOP libraries the test modules call; every module links this one file, so each table holds
   the stubs of all of them and a module uses the ones it needs. */
#include "irx_asm.h"

    irx_imports stdio
    irx_import printf, 4
    irx_import puts, 7
    irx_imports_end

    irx_imports sysclib
    irx_import setjmp, 4
    irx_import longjmp, 5
    irx_import memcpy, 12
    irx_import sprintf, 19
    irx_import strcmp, 22
    irx_import strlen, 27
    irx_imports_end

    irx_imports sysmem
    irx_import AllocSysMemory, 4
    irx_import FreeSysMemory, 5
    irx_import Kprintf, 14
    irx_imports_end

    irx_imports loadcore
    irx_import RegisterLibraryEntries, 6
    irx_import ReleaseLibraryEntries, 7
    irx_imports_end
