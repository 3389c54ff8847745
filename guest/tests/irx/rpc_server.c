/* An RPC server: its thread registers SID 0x4E585201 and waits in the RPC loop. The server
   function answers with the call's number, its size and the send data reversed. */
#include "irx.h"

IRX_MODULE_NAME("rpcsrv");

#define SERVER_SID 0x4E585201

static SifRpcServerData server;
static SifRpcDataQueue queue;
static unsigned char buffer[256] __attribute__((aligned(16)));
static unsigned char reply[256 + 8] __attribute__((aligned(16)));

static void* serve(int rpcNumber, void* data, int size) {
    unsigned char* in = data;
    unsigned* words = (unsigned*)reply;
    words[0] = (unsigned)rpcNumber;
    words[1] = (unsigned)size;
    for (int i = 0; i < size && i < 256; ++i) {
        reply[8 + i] = in[size - 1 - i];
    }
    return reply;
}

static void serverThread(void* argument) {
    (void)argument;
    sceSifSetRpcQueue(&queue, GetThreadId());
    sceSifRegisterRpc(&server, SERVER_SID, serve, buffer, 0, 0, &queue);
    printf("rpc server ready\n");
    sceSifRpcLoop(&queue);
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    ThreadParam param = {0x02000000, 0, serverThread, 0x800, 30};
    int thread = CreateThread(&param);
    if (thread <= 0) {
        return 1;
    }
    StartThread(thread, 0);
    return 0;
}
