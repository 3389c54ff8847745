/* The kernel libraries the scheduler scenarios call: threads, semaphores and event flags. */
#include "irx_asm.h"

    irx_imports thbase
    irx_import CreateThread, 4
    irx_import StartThread, 6
    irx_import ChangeThreadPriority, 14
    irx_import RotateThreadReadyQueue, 16
    irx_import SleepThread, 24
    irx_import iWakeupThread, 26
    irx_import DelayThread, 33
    irx_import GetSystemTime, 34
    irx_import SetAlarm, 35
    irx_imports_end

    irx_imports thsemap
    irx_import CreateSema, 4
    irx_import SignalSema, 6
    irx_import WaitSema, 8
    irx_import ReferSemaStatus, 11
    irx_imports_end

    irx_imports thevent
    irx_import CreateEventFlag, 4
    irx_import SetEventFlag, 6
    irx_import WaitEventFlag, 10
    irx_import ReferEventFlagStatus, 13
    irx_imports_end
