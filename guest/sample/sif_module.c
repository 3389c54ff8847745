/* The sample's own IOP module from the EE side: loaded from the disc with a tag argument, bound once
   its server thread has registered, called with a text, and its reply printed. */
#include "sample_irx.h"
#include "sif.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceSifLoadModule(const char* path, int argumentLength, const char* arguments);
int sceSifBindRpc(void* client, unsigned int sid, int mode);
int sampleCallRpc(void* client, int number, void* send, int sendSize, void* receive, int receiveSize);

#define BIND_TRIES 64
#define SPINS_BETWEEN_TRIES 0x20000

static const char moduleTag[] = "iop:";
static char text[] = "ashen quill";
static unsigned int client[10];
static SampleIrxReply reply __attribute__((aligned(64)));

/* The module's thread registers its server when the IOP next runs: wait as start-up code does,
   binding again after a pause until the client has a server. */
static int bindWhenServed(void) {
    for (int i = 0; i < BIND_TRIES; ++i) {
        sceSifBindRpc(client, SAMPLE_IRX_SID, 0);
        if (client[9] != 0) {
            return 1;
        }
        for (volatile int spin = 0; spin < SPINS_BETWEEN_TRIES; ++spin) {
        }
    }
    return 0;
}

void sifModuleRun(void) {
    char line[96];
    const int module = sceSifLoadModule("cdrom0:\\MODULES\\SAMPLE.IRX;1", sizeof moduleTag, moduleTag);
    if (module <= 0) {
        puts("[sample] sif module: SAMPLE.IRX did not load");
        return;
    }
    if (!bindWhenServed()) {
        puts("[sample] sif module: the module's server never came up");
        return;
    }
    reply.text[0] = 0;
    sampleCallRpc(client, SAMPLE_IRX_FOLD, text, sizeof text - 1, &reply, sizeof reply);
    sprintf(line, "[sample] sif module: the IOP answered '%s' for %d bytes", reply.text, (int)reply.size);
    puts(line);
}
