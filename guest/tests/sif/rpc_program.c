/* Serves remote procedure calls on the EE side as a game does when no IOP module owns the server id:
   main registers a server of its own, binds a client to it and calls it three times. The results
   are left in rpc_* words for the test. */
#include "kernel.h"

int sceSifInitRpc(int mode);
int sceSifSetRpcQueue(void* queue, int thread);
int sceSifRegisterRpc(void* server, unsigned sid, void* (*function)(int, void*, int), void* buffer,
                      void* callbackFunction, void* callbackBuffer, void* queue);
int sceSifBindRpc(void* client, unsigned sid, int mode);
int sceSifCheckStatRpc(void* client);
int rpcCall(void* client, int number, int mode, void* send, int sendSize, void* receive, int receiveSize,
            void (*end)(void*), void* endParam);

#define SERVER_SID 0x00E5E001u
#define NUMBER_REVERSE 7 /* answers from a reply buffer of its own */
#define NUMBER_ECHO 8    /* answers 0: the reply comes from the server's buffer */
#define NO_WAIT 1

static unsigned int server[17];
static unsigned int queue[6];
static unsigned int client[10];
static unsigned char serverBuffer[64] __attribute__((aligned(64)));
static unsigned char serverReply[16] __attribute__((aligned(64)));
static const char sendText[8] = "abcdefgh";

unsigned char rpc_reverse_reply[16] __attribute__((aligned(64)));
unsigned char rpc_echo_reply[16] __attribute__((aligned(64)));
unsigned char rpc_no_wait_reply[16] __attribute__((aligned(64)));
volatile int rpc_bound;      /* 1 when the client was bound to the registered server */
volatile int rpc_numbers[4]; /* function number and send size of each call the server saw */
volatile int rpc_sizes[4];
volatile int rpc_calls;
volatile int rpc_busy_after[2]; /* the client's status after each waiting call */
volatile int rpc_end_param;     /* what the end function was given */
volatile int rpc_busy_in_end;   /* the client's status inside the end function */
volatile int rpc_waited;        /* main's wait for the end function's signal returned */

static void* serve(int number, void* data, int size) {
    const unsigned char* in = data;
    if (rpc_calls < 4) {
        rpc_numbers[rpc_calls] = number;
        rpc_sizes[rpc_calls] = size;
    }
    ++rpc_calls;
    if (number != NUMBER_REVERSE) {
        return 0;
    }
    for (int i = 0; i < size && i < 16; ++i) {
        serverReply[i] = in[size - 1 - i];
    }
    return serverReply;
}

static void onCallEnd(void* param) {
    rpc_end_param = (int)param;
    rpc_busy_in_end = sceSifCheckStatRpc(client);
    iSignalSema((int)param);
}

int main(void) {
    struct SampleSemaParam semaParam = {0, 1, 0, 0, 0, 0};
    const int endSema = CreateSema(&semaParam);
    sceSifInitRpc(0);
    sceSifSetRpcQueue(queue, GetThreadId());
    sceSifRegisterRpc(server, SERVER_SID, serve, serverBuffer, 0, 0, queue);
    sceSifBindRpc(client, SERVER_SID, 0);
    rpc_bound = client[9] == (unsigned int)server;

    rpcCall(client, NUMBER_REVERSE, 0, (void*)sendText, 8, rpc_reverse_reply, 16, 0, 0);
    rpc_busy_after[0] = sceSifCheckStatRpc(client);
    rpcCall(client, NUMBER_ECHO, 0, (void*)sendText, 8, rpc_echo_reply, 16, 0, 0);
    rpc_busy_after[1] = sceSifCheckStatRpc(client);

    /* No-wait: the end function says when the call is over. */
    rpcCall(client, NUMBER_REVERSE, NO_WAIT, (void*)sendText, 8, rpc_no_wait_reply, 16, onCallEnd,
            (void*)endSema);
    WaitSema(endSema);
    rpc_waited = 1;
    return 0;
}
