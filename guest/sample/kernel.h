/* Declarations of the EE kernel calls the sample uses (kernel.S). */
#ifndef SAMPLE_KERNEL_H
#define SAMPLE_KERNEL_H

/* Declares the kernel calls and the parameter blocks that the create calls take by pointer. main.c
   fills the blocks by position, so field order matters there as well as to the kernel. The create
   calls return an id, which main.c treats as a failure when negative. */
struct SampleThreadParam {
    int status;
    void (*entry)(void*);
    void* stack;
    int stackSize;
    void* gp;
    int initialPriority;
    int currentPriority;
    unsigned attributes;
    unsigned option;
};

struct SampleSemaParam {
    /* The maximum comes before the initial count: makeSema(0, 8) fills {0, 8, 0, 0, 0, 0}. */
    int count;
    int maxCount;
    int initCount;
    int waitThreads;
    unsigned attributes;
    unsigned option;
};

struct SampleEventFlagParam {
    unsigned attributes;
    unsigned option;
    unsigned initPattern;
};

#define SAMPLE_EF_WAIT_OR 0x01
/* Combined with the OR mode as 0x11, so the producer's wait also clears the flag before the next
   slot. */
#define SAMPLE_EF_CLEAR_PATTERN 0x10
#define SAMPLE_INTC_VBLANK_START 2
#define SAMPLE_DMAC_GIF 2

int CreateThread(struct SampleThreadParam* param);
int StartThread(int id, void* arg);
void ExitThread(void);
int GetThreadId(void);
int SleepThread(void);
int WakeupThread(int id);
int CreateSema(struct SampleSemaParam* param);
int DeleteSema(int id);
int SignalSema(int id);
/* The form for interrupt handlers, used by both handlers in main.c. */
int iSignalSema(int id);
int WaitSema(int id);
int CreateEventFlag(struct SampleEventFlagParam* param);
int SetEventFlag(int id, unsigned bits);
int WaitEventFlag(int id, unsigned bits, int mode, unsigned* result);
int AddIntcHandler(int cause, int (*handler)(int), int next, void* arg);
int EnableIntc(int cause);
int DisableIntc(int cause);
int AddDmacHandler(int cause, int (*handler)(int), int next, void* arg);
int EnableDmac(int cause);
int DisableDmac(int cause);
void FlushCache(int mode);
void exit(int code) __attribute__((noreturn));

#endif
