/* A module's way of reading a disc file: find it, take the library's event flag and register a
   callback, read its sectors into its own buffer, wait on the flag, then wait for the callback. */

typedef unsigned int u32;

struct CdFileRecord {
    u32 lbn;
    u32 size;
    char name[16];
    unsigned char type;
    unsigned char reserved[7];
};

/* What the host reads back: one word each. */
struct DiscReadReport {
    u32 found;
    u32 lbn;
    u32 size;
    u32 readResult;
    u32 waitResult;
    u32 flagBits;
    u32 error;
    u32 callbackReason;
    u32 callbacksBeforeWait;
    u32 callbacks;
};

int sceCdInit(int mode);
int sceCdRead(u32 lbn, u32 sectors, void* buffer, void* mode);
int sceCdGetError(void);
int sceCdSearchFile(struct CdFileRecord* record, const char* path);
int sceCdSync(int mode);
void* sceCdCallback(void (*function)(int));
int sceCdSC(int code, int* parameter);
int ClearEventFlag(int flag, u32 keep);
int WaitEventFlag(int flag, u32 bits, int mode, u32* result);

static volatile u32 callbackReason;
static volatile u32 callbacks;

static void onCompletion(int reason) {
    callbackReason = (u32)reason;
    callbacks = callbacks + 1;
}

/* a0: the path, a1: the report, a2: a buffer of at least `size` rounded up to whole sectors. */
int discReadFile(const char* path, struct DiscReadReport* report, unsigned char* buffer) {
    struct CdFileRecord record;
    int parameter = 0;
    u32 bits = 0;

    sceCdInit(1);
    const int flag = sceCdSC(-11, &parameter);
    sceCdCallback(onCompletion);
    report->found = (u32)sceCdSearchFile(&record, path);
    if (!report->found) {
        return -1;
    }
    report->lbn = record.lbn;
    report->size = record.size;
    ClearEventFlag(flag, 0);
    report->readResult = (u32)sceCdRead(record.lbn, (record.size + 2047) / 2048, buffer, 0);
    report->callbacksBeforeWait = callbacks;
    report->waitResult = (u32)WaitEventFlag(flag, 1, 0, &bits);
    report->flagBits = bits;
    sceCdSync(0);
    report->error = (u32)sceCdGetError();
    for (u32 spins = 0; callbacks == 0 && spins < 100000; ++spins) {
    }
    report->callbackReason = callbackReason;
    report->callbacks = callbacks;
    return 0;
}
