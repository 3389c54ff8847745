/* The sample's own IOP module. Its start keeps the first argument as a tag and starts a thread that
   registers the RPC server SAMPLE_IRX_SID and waits in the RPC loop. Function SAMPLE_IRX_FOLD answers
   with the number of the call, the byte count, and the tag followed by the text it was sent reversed
   and upper-cased: work only the IOP side does, so the reply shows that the module ran. */
#include "sample_irx.h"
#include "irx.h"

IRX_MODULE_NAME("sample");

#define TAG_MAX 16

static SifRpcServerData server;
static SifRpcDataQueue queue;
static unsigned char buffer[SAMPLE_IRX_TEXT_MAX] __attribute__((aligned(16)));
static SampleIrxReply reply __attribute__((aligned(16)));
static char tag[TAG_MAX];
static unsigned calls;

static char upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

static void* serve(int number, void* data, int size) {
    const char* in = data;
    reply.number = (unsigned)number;
    reply.calls = ++calls;
    reply.size = 0;
    if (size > SAMPLE_IRX_TEXT_MAX) {
        size = SAMPLE_IRX_TEXT_MAX; /* what the buffer holds */
    }
    if (number != SAMPLE_IRX_FOLD || size < 0) {
        reply.text[0] = 0;
        return &reply;
    }
    unsigned n = strlen(tag);
    memcpy(reply.text, tag, n);
    for (int i = size - 1; i >= 0 && n + 1 < SAMPLE_IRX_TEXT_MAX; --i) {
        reply.text[n++] = upper(in[i]);
    }
    reply.text[n] = 0;
    reply.size = (unsigned)size;
    return &reply;
}

static void serverThread(void* argument) {
    (void)argument;
    sceSifSetRpcQueue(&queue, GetThreadId());
    sceSifRegisterRpc(&server, SAMPLE_IRX_SID, serve, buffer, 0, 0, &queue);
    printf("sample module: serving 0x%x\n", SAMPLE_IRX_SID);
    sceSifRpcLoop(&queue);
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    /* The argument vector lives only as long as the module is told; the tag is kept here. */
    unsigned n = argc > 1 ? strlen(argv[1]) : 0;
    if (n >= TAG_MAX) {
        n = TAG_MAX - 1;
    }
    if (n > 0) {
        memcpy(tag, argv[1], n);
    }
    tag[n] = 0;
    printf("sample module: started with %d arguments, tag '%s'\n", argc, tag);
    ThreadParam param = {0x02000000, 0, serverThread, 0x800, 40};
    const int thread = CreateThread(&param);
    if (thread <= 0) {
        return 1; /* not resident */
    }
    StartThread(thread, 0);
    return 0;
}
