/*
 * Exercises the link between the EE and the IOP and prints a line for each result. Control starts
 * in sifRun, which waits for the IOP's ready flag, sends a block to IOP memory and reads it back,
 * then loads a module from disc and calls its RPC server. The steps return no status: one that
 * fails early prints its line and the next still runs. sifModuleRun comes last.
 */
#include "sif.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);

int sampleSifGetReg(unsigned int number);
int sampleSifSetDma(void* list, int count);
int sampleSifDmaStat(int id);
int sceSifInitRpc(int mode);
int sceSifLoadModule(const char* path, int argumentLength, const char* arguments);
int sceSifBindRpc(void* client, unsigned int sid, int mode);
int sceSifCheckStatRpc(void* client);
int sceSifAllocIopHeap(int size);
int sceSifFreeIopHeap(int address);
typedef struct {
    unsigned int header[4];
    unsigned int source, destination, size;
} SifReceiveData;
int sceSifGetOtherData(SifReceiveData* record, int source, void* destination, int size, int mode);
int sampleCallRpc(void* client, int number, void* send, int sendSize, void* receive, int receiveSize);

#define SIF_REG_SMFLAG 4
#define SIF_STAT_SIFINIT 0x20000
#define DBCMAN_SID 0x80001300u
#define DBCMAN_VERSION 0x80001363

typedef struct {
    unsigned int source, destination;
    int size;
    unsigned int attributes;
} SifDmaElement;

static unsigned int outgoing[8] __attribute__((aligned(64)));
static unsigned int incoming[8] __attribute__((aligned(64)));
static SifDmaElement element __attribute__((aligned(16)));
static SifReceiveData received;
/* Handed to the library as its client record; this code itself looks only at word 9. */
static unsigned int client[10];
static unsigned int reply[4] __attribute__((aligned(64)));

static void say(const char* line) {
    puts(line);
}

static void dmaRoundTrip(void) {
    char line[96];
    const int iop = sceSifAllocIopHeap(sizeof outgoing);
    if (iop == 0) {
        say("[sample] sif: no IOP memory");
        return;
    }
    for (int i = 0; i < 8; ++i) {
        /* Each word differs, from 0x51F00000 up to 0x51F07777 for i = 7, so words that arrive
           shifted or swapped fail the comparison. */
        outgoing[i] = 0x51F00000u + (unsigned int)i * 0x1111u;
        /* Cleared so that a read back that delivers nothing cannot pass as a match. */
        incoming[i] = 0;
    }
    element.source = (unsigned int)outgoing;
    element.destination = (unsigned int)iop;
    element.size = sizeof outgoing;
    element.attributes = 0;
    const int id = sampleSifSetDma(&element, 1);
    /* A negative status means the transfer has ended. It is sampled once, without waiting, so one
       still under way is reported as NOT COMPLETE. */
    const int done = sampleSifDmaStat(id) < 0;
    sceSifGetOtherData(&received, iop, incoming, sizeof incoming, 0);
    int same = 1;
    for (int i = 0; i < 8; ++i) {
        same &= incoming[i] == outgoing[i];
    }
    /* Two values a line: the host's sprintf takes its arguments from the argument registers. */
    sprintf(line, "[sample] sif dma: %d bytes to the IOP and back, %s", (int)received.size,
            same ? "the same" : "DIFFERENT");
    say(line);
    say(id != 0 && done ? "[sample] sif dma: the transfer is complete" : "[sample] sif dma: NOT COMPLETE");
    sceSifFreeIopHeap(iop);
}

static void callModule(void) {
    char line[96];
    /* The load and the bind below are themselves RPC traffic, so this comes first. */
    sceSifInitRpc(0);
    const int module = sceSifLoadModule("cdrom0:\\MODULES\\DBCMAN.IRX;1", 0, 0);
    if (module <= 0) {
        say("[sample] sif: the module did not load");
        return;
    }
    sceSifBindRpc(client, DBCMAN_SID, 0);
    /* Word 9 is the server's address, which stays zero when no server has registered the SID. */
    if (client[9] == 0) {
        say("[sample] sif: no server for the module's SID");
        return;
    }
    sampleCallRpc(client, DBCMAN_VERSION, 0, 0, reply, sizeof reply);
    sprintf(line, "[sample] sif rpc: version 0x%x 0x%x", reply[0], reply[3]);
    say(line);
    say(sceSifCheckStatRpc(client) ? "[sample] sif rpc: the call is still busy" : "[sample] sif rpc: the call is done");
}

void sifRun(void) {
    /* Start-up code waits for the IOP's SIF to come up before its first command. */
    int polls = 0;
    /* The count stays 0 when the flag is already up. */
    while (!(sampleSifGetReg(SIF_REG_SMFLAG) & SIF_STAT_SIFINIT)) {
        ++polls;
    }
    char line[64];
    sprintf(line, "[sample] sif: the IOP is up after %d polls", polls);
    say(line);
    dmaRoundTrip();
    callModule();
    sifModuleRun();
}
