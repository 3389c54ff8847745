/* The smallest module: prints its arguments through stdio and stays resident. */
#include "irx.h"

IRX_MODULE_NAME("hello");

static const char* greeting = "hello from the IOP";

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    printf("%s: argc=%d\n", greeting, argc);
    for (int i = 1; i < argc; ++i) {
        printf("argv[%d]=%s\n", i, argv[i]);
    }
    puts("hello done");
    return 0;
}
