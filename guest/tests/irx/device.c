/* A device module: registers the device "tdev" with the I/O manager; its initialisation prints,
   and registering it a second time under another descriptor is refused by its own init. */
#include "irx.h"

IRX_MODULE_NAME("tdev");

static int initialised;

static int tdevInit(void* device) {
    (void)device;
    if (initialised) {
        return -5;
    }
    initialised = 1;
    printf("tdev init\n");
    return 0;
}

static int tdevDeinit(void* device) {
    (void)device;
    printf("tdev deinit\n");
    return 0;
}

static DeviceOps ops = {tdevInit, tdevDeinit};
static Device device = {"tdev", 0x10, 1, "test device", &ops};
static Device again = {"tdev2", 0x10, 1, "second registration", &ops};

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    int first = AddDrv(&device);
    int second = AddDrv(&again);
    printf("tdev AddDrv %d %d\n", first, second);
    return first == 0 ? 0 : 1;
}
