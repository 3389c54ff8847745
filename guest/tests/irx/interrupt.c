/* An interrupt module: a handler for interrupt 9 that prints its argument. */
#include "irx.h"

IRX_MODULE_NAME("intr");

static int onInterrupt(void* argument) {
    printf("interrupt 9 argument=%x\n", (unsigned)argument);
    return 1;
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    if (RegisterIntrHandler(9, 1, onInterrupt, (void*)0xC0DE) != 0 || EnableIntr(9) != 0) {
        return 1;
    }
    return 0;
}
