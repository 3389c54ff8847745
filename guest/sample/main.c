/* The sample guest program. Two threads hand work to each other: the producer fills one slot at a
   time and signals a semaphore, the consumer folds the slot into a checksum and answers through an
   event flag. Then main waits for a few vertical blanks (counted by an INTC handler), sends a DMA
   chain to the GIF through the DMA library and waits for the DMAC interrupt of its completion, and
   exits with the checksum, which is also left in sample_result for the tests, after printing it. */
#include "kernel.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceDmaSend(void* channel, void* tag);
int sceDmaSync(void* channel, int mode, int timeout);

#define SLOTS 8
#define VBLANKS_TO_WAIT 3
#define STACK_BYTES 0x4000

int sample_args[2]; /* argc, argv: filled by nobody, as on the console */
volatile int sample_result;
volatile int sample_vblanks;
volatile int sample_init_done;

#define GIF_TADR (*(volatile unsigned int*)0x1000A030)

static int slots[SLOTS];
static int checksum;
static int workSema, vblankSema, finishedSema, answerFlag, dmaSema;
static volatile int dmaCause = -1;
/* cnt with two quadwords (an empty GIF packet, then a tag that ends it), then end: 48 bytes go. */
static unsigned int gifChain[4][4] __attribute__((aligned(16))) = {
    {2 | (1u << 28), 0, 0, 0},
    {0, 0x10000000, 0xE, 0},
    {0x8000, 0x10000000, 0xE, 0},
    {7u << 28, 0, 0, 0},
};
static unsigned char producerStack[STACK_BYTES] __attribute__((aligned(16)));
static unsigned char consumerStack[STACK_BYTES] __attribute__((aligned(16)));
extern char _gp[];

void sample_init(void) {
    sample_init_done = 1;
}

static int onVblank(int cause) {
    (void)cause;
    ++sample_vblanks;
    iSignalSema(vblankSema);
    return 0;
}

static int onGifDmaDone(int cause) {
    dmaCause = cause;
    iSignalSema(dmaSema);
    return 0;
}

/* Sends the chain and waits for its completion; prints what the DMA controller left behind. */
static void sendGifChain(void) {
    AddDmacHandler(SAMPLE_DMAC_GIF, onGifDmaDone, 0, 0);
    EnableDmac(SAMPLE_DMAC_GIF);
    void* gif = (void*)0x1000A000;
    char line[80];
    if (sceDmaSend(gif, gifChain) < 0) {
        puts("[sample] no DMA library");
    } else {
        WaitSema(dmaSema);
        /* Two values at most: a third would go on the stack, which the host printf reads as t0. */
        sprintf(line, "[sample] GIF chain done: end tag at +%d, DMAC cause %d",
                (int)(GIF_TADR - (unsigned int)gifChain), dmaCause);
        puts(sceDmaSync(gif, 0, 0) == 0 ? line : "[sample] GIF channel still busy");
    }
    DisableDmac(SAMPLE_DMAC_GIF);
}

static void producer(void* arg) {
    int seed = (int)(long)arg;
    for (int i = 0; i < SLOTS; ++i) {
        slots[i] = seed * (i + 3) + i * i;
        SignalSema(workSema);
        unsigned bits = 0;
        WaitEventFlag(answerFlag, 1u << i, SAMPLE_EF_WAIT_OR | SAMPLE_EF_CLEAR_PATTERN, &bits);
    }
    SignalSema(finishedSema);
    ExitThread();
}

static void consumer(void* arg) {
    (void)arg;
    for (int i = 0; i < SLOTS; ++i) {
        WaitSema(workSema);
        checksum = (checksum << 3) ^ (checksum >> 29) ^ slots[i];
        SetEventFlag(answerFlag, 1u << i);
    }
    SignalSema(finishedSema);
    ExitThread();
}

static int startThread(void (*entry)(void*), unsigned char* stack, int priority, void* arg) {
    struct SampleThreadParam param = {0, entry, stack, STACK_BYTES, _gp, priority, 0, 0, 0};
    int id = CreateThread(&param);
    if (id >= 0) {
        StartThread(id, arg);
    }
    return id;
}

static int makeSema(int initial, int max) {
    struct SampleSemaParam param = {0, max, initial, 0, 0, 0};
    return CreateSema(&param);
}

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    workSema = makeSema(0, SLOTS);
    vblankSema = makeSema(0, 255);
    finishedSema = makeSema(0, 2);
    dmaSema = makeSema(0, 1);
    struct SampleEventFlagParam flagParam = {0, 0, 0};
    answerFlag = CreateEventFlag(&flagParam);
    if (workSema < 0 || vblankSema < 0 || finishedSema < 0 || dmaSema < 0 || answerFlag < 0) {
        return -1;
    }

    AddIntcHandler(SAMPLE_INTC_VBLANK_START, onVblank, 0, 0);
    EnableIntc(SAMPLE_INTC_VBLANK_START);

    if (startThread(consumer, consumerStack, 40, 0) < 0 ||
        startThread(producer, producerStack, 41, (void*)7) < 0) {
        return -2;
    }
    WaitSema(finishedSema);
    WaitSema(finishedSema);

    for (int i = 0; i < VBLANKS_TO_WAIT; ++i) {
        WaitSema(vblankSema);
    }
    DisableIntc(SAMPLE_INTC_VBLANK_START);
    sendGifChain();

    sample_result = sample_init_done ? checksum : -3;
    char line[48];
    sprintf(line, "[sample] checksum=%d", sample_result);
    puts(line);
    return sample_result;
}
