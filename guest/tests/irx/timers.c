/* A timers module: a 32-bit hardware timer whose compare handler runs three times, then stops. */
#include "irx.h"

IRX_MODULE_NAME("timers");

static volatile int fired;

static unsigned onCompare(void* argument) {
    (void)argument;
    if (++fired < 3) {
        return 0x8000; /* the next compare value: go on */
    }
    printf("timer fired %d times\n", fired);
    return 0; /* stop */
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    int timer = AllocHardTimer(1, 32, 1);
    if (timer <= 0 || SetTimerHandler(timer, 0x8000, onCompare, 0) != 0 || SetupHardTimer(timer, 1, 0, 1) != 0 ||
        StartHardTimer(timer) != 0) {
        printf("timer setup failed: %d\n", timer);
        return 1;
    }
    return 0;
}
