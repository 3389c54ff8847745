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

    irx_imports thbase
    irx_import CreateThread, 4
    irx_import StartThread, 6
    irx_import GetThreadId, 20
    irx_import SleepThread, 24
    irx_import DelayThread, 33
    irx_imports_end

    irx_imports thsemap
    irx_import CreateSema, 4
    irx_import SignalSema, 7
    irx_import WaitSema, 8
    irx_imports_end

    irx_imports intrman
    irx_import RegisterIntrHandler, 4
    irx_import EnableIntr, 6
    irx_imports_end

    irx_imports timrman
    irx_import AllocHardTimer, 4
    irx_import SetTimerHandler, 20
    irx_import SetupHardTimer, 22
    irx_import StartHardTimer, 23
    irx_imports_end

    irx_imports sifcmd
    irx_import sceSifSendCmd, 12
    irx_import sceSifRegisterRpc, 17
    irx_import sceSifSetRpcQueue, 19
    irx_import sceSifRpcLoop, 22
    irx_imports_end

    irx_imports ioman
    irx_import AddDrv, 20
    irx_import DelDrv, 21
    irx_imports_end
