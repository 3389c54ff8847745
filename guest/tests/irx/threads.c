/* A threads module: its start creates a semaphore and a worker thread and returns; the worker
   prints three rounds, sleeping between them, and signals the semaphore each round. */
#include "irx.h"

IRX_MODULE_NAME("threads");

static int sema;

static void worker(void* argument) {
    int base = (int)argument;
    for (int round = 1; round <= 3; ++round) {
        printf("worker round %d\n", base + round);
        SignalSema(sema);
        DelayThread(1000);
    }
    printf("worker done\n");
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    SemaParam semaParam = {0, 0, 0, 8};
    sema = CreateSema(&semaParam);
    ThreadParam param = {0x02000000, 0, worker, 0x800, 40};
    int thread = CreateThread(&param);
    if (sema <= 0 || thread <= 0) {
        return 1;
    }
    StartThread(thread, (void*)100);
    return 0;
}
