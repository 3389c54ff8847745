/* Calls of library routines that become forwarders: memcpy and printf have host implementations,
   sceDeci2Open's host stub only reports itself, and sceMpegFlush has no host function at all. */
typedef unsigned long size_t;
void* memcpy(void* dest, const void* src, size_t n);
int printf(const char* format, ...);
int sceMpegFlush(void* mpeg);
int sceDeci2Open(unsigned short protocol, void* opt, void (*handler)(int, int, void*));

volatile size_t fw_length = 11;
char fw_source[16] = "forwarded!";
char fw_dest[16];
int fw_printed;
int fw_stage;

int main(void) {
    memcpy(fw_dest, fw_source, fw_length);
    fw_stage = 1;
    fw_printed = printf("sum=%d %s\n", 42, fw_dest);
    fw_stage = 2;
    sceMpegFlush((void*)3);
    fw_stage = 3;
    return 7;
}

int fw_open_deci2(void) {
    return sceDeci2Open(5, 0, 0);
}
