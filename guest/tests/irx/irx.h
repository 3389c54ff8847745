/* What the test modules call: the IOP libraries of imports.S and the module's own name. */
#ifndef NXR_TEST_IRX_H
#define NXR_TEST_IRX_H

/* The name in the module-info record. */
#define IRX_MODULE_NAME(text) \
    __asm__(".pushsection .iopmod.name, \"\"\n.ascii \"" text "\"\n.popsection")

typedef __builtin_va_list va_list;

int printf(const char* format, ...);
int puts(const char* text);
int Kprintf(const char* format, ...);

typedef unsigned int jmp_buf[12];
int setjmp(jmp_buf buffer);
void longjmp(jmp_buf buffer, int value) __attribute__((noreturn));
void* memcpy(void* destination, const void* source, unsigned size);
int sprintf(char* buffer, const char* format, ...);
int strcmp(const char* a, const char* b);
unsigned strlen(const char* text);

void* AllocSysMemory(int type, unsigned size, void* address);
int FreeSysMemory(void* address);

int RegisterLibraryEntries(void* exports);
int ReleaseLibraryEntries(void* exports);

typedef struct {
    unsigned attr;
    unsigned option;
    void (*entry)(void* argument);
    unsigned stackSize;
    unsigned priority;
} ThreadParam;
int CreateThread(ThreadParam* param);
int StartThread(int thread, void* argument);
int GetThreadId(void);
int SleepThread(void);
int DelayThread(unsigned microseconds);

typedef struct {
    unsigned attr;
    unsigned option;
    int initial;
    int maximum;
} SemaParam;
int CreateSema(SemaParam* param);
int SignalSema(int sema);
int WaitSema(int sema);

int RegisterIntrHandler(int irq, int mode, int (*handler)(void* argument), void* argument);
int EnableIntr(int irq);

int AllocHardTimer(int source, int width, int prescale);
int SetTimerHandler(int timer, unsigned compare, unsigned (*handler)(void* argument), void* argument);
int SetupHardTimer(int timer, int source, int mode, int prescale);
int StartHardTimer(int timer);

/* The module's records of an RPC server, opaque here: the IOP side writes a few of their words. */
typedef struct {
    unsigned words[17];
} SifRpcServerData;
typedef struct {
    unsigned words[6];
} SifRpcDataQueue;
typedef void* (*SifRpcFunction)(int rpcNumber, void* buffer, int size);
void sceSifSetRpcQueue(SifRpcDataQueue* queue, int thread);
void sceSifRegisterRpc(SifRpcServerData* server, unsigned sid, SifRpcFunction function, void* buffer,
                       void* cfunction, void* cbuffer, SifRpcDataQueue* queue);
void sceSifRpcLoop(SifRpcDataQueue* queue);
unsigned sceSifSendCmd(unsigned command, void* packet, int size, void* extraSource, void* extraDestination,
                       int extraSize);

typedef struct {
    int (*init)(void* device);
    int (*deinit)(void* device);
} DeviceOps;
typedef struct {
    const char* name;
    unsigned type;
    unsigned version;
    const char* description;
    DeviceOps* ops;
} Device;
int AddDrv(Device* device);
int DelDrv(const char* name);

#endif
