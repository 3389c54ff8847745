/* The sample guest program. Two threads hand work to each other: the producer fills one slot at a
   time and signals a semaphore, the consumer folds the slot into a checksum and answers through an
   event flag. Then main waits for a few vertical blanks (counted by an INTC handler), sends a DMA
   chain to the GIF through the DMA library and waits for the DMAC interrupt of its completion, sends
   a small image to GS local memory over path 3 and reads it back, and exits with the checksum, which is also
   left in sample_result for the tests, after printing it. */
#include "kernel.h"
#include "object3d.h"
#include "pad.h"
#include "scene2d.h"
#include "sif.h"
#include "storage.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceDmaSend(void* channel, void* tag);
int sceDmaSync(void* channel, int mode, int timeout);
int sceGsExecLoadImage(void* record, void* image);
int sceGsExecStoreImage(void* record, void* destination);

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
/* A 16 x 8 image of 32-bit pixels, placed at block 0x1000 of GS local memory and read back. */
#define IMAGE_WIDTH 16
#define IMAGE_HEIGHT 8
#define IMAGE_WORDS (IMAGE_WIDTH * IMAGE_HEIGHT)
#define IMAGE_GS_BLOCK 0x1000
static unsigned int image[IMAGE_WORDS] __attribute__((aligned(16)));
static unsigned int imageBack[IMAGE_WORDS] __attribute__((aligned(16)));
static unsigned long long loadRecord[12] __attribute__((aligned(16)));
static unsigned short storeRecord[6] __attribute__((aligned(16)));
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

static unsigned int checksumOf(const unsigned int* words, int count) {
    unsigned int sum = 0x811C9DC5u;
    for (int i = 0; i < count; ++i) {
        sum = ((sum << 5) | (sum >> 27)) ^ words[i];
        sum *= 0x01000193u;
    }
    return sum;
}

/* Uploads the image (BITBLTBUF, TRXPOS, TRXREG and TRXDIR through A+D, then an IMAGE tag and the
   pixels), downloads it again and prints the checksum of what came back. Records are built here:
   the setup calls take more arguments than reach the host in registers. */
static void gsRoundTrip(void) {
    for (int i = 0; i < IMAGE_WORDS; ++i) {
        image[i] = 0x01000193u * (unsigned int)(i + 1) ^ (unsigned int)(i << 24);
        imageBack[i] = 0;
    }
    const unsigned long long ad = 0xE, psmct32 = 0, bufferWidth = 1;
    loadRecord[0] = 0x1000000000000004ull; /* NLOOP 4, PACKED, one A+D register */
    loadRecord[1] = ad;
    loadRecord[2] = (unsigned long long)IMAGE_GS_BLOCK << 32 | bufferWidth << 48 | psmct32 << 56;
    loadRecord[3] = 0x50; /* BITBLTBUF */
    loadRecord[4] = 0;    /* TRXPOS: destination (0, 0) */
    loadRecord[5] = 0x51;
    loadRecord[6] = IMAGE_WIDTH | (unsigned long long)IMAGE_HEIGHT << 32;
    loadRecord[7] = 0x52; /* TRXREG */
    loadRecord[8] = 0;    /* TRXDIR: host to local */
    loadRecord[9] = 0x53;
    loadRecord[10] = 0x0800000000008000ull + IMAGE_WORDS / 4; /* IMAGE, EOP, quadwords */
    loadRecord[11] = 0;
    /* x, y, width, height, base in units of 8 blocks, then buffer width and mode bytes. */
    storeRecord[0] = 0;
    storeRecord[1] = 0;
    storeRecord[2] = IMAGE_WIDTH;
    storeRecord[3] = IMAGE_HEIGHT;
    storeRecord[4] = IMAGE_GS_BLOCK / 8;
    storeRecord[5] = (unsigned short)bufferWidth;
    FlushCache(0);
    char line[80];
    if (sceGsExecLoadImage(loadRecord, image) != 0 || sceGsExecStoreImage(storeRecord, imageBack) != 0) {
        puts("[sample] GS round trip failed");
        return;
    }
    const unsigned int back = checksumOf(imageBack, IMAGE_WORDS);
    sprintf(line, "[sample] GS round trip: %d bytes, checksum 0x%08x", (int)sizeof(imageBack), back);
    puts(line);
    puts(back == checksumOf(image, IMAGE_WORDS) ? "[sample] GS round trip matches the image"
                                                : "[sample] GS round trip differs from the image");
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
    gsRoundTrip();
    padStart();
    scene2dSetDrawnHook(object3dDraw);
    scene2dRun();
    storageRun();
    sifRun();

    sample_result = sample_init_done ? checksum : -3;
    char line[48];
    sprintf(line, "[sample] checksum=%d", sample_result);
    puts(line);
    return sample_result;
}
