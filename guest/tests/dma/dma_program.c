/* Drives the DMA controller as the game does, by stores to its registers: a GIF chain and a VIF1
   chain, a normal VIF1 transfer, and DMAC handlers that the completions run. While the first GIF
   packet is with the GS, its SIGNAL handler (run by the host's test GS) starts a second GIF chain and
   a VIF1 chain from inside the transfer. */

#include "kernel.h"

#define REG(a) (*(volatile unsigned int*)(a))
#define D_STAT 0x1000E010
#define VIF1_CHCR 0x10009000
#define VIF1_MADR 0x10009010
#define VIF1_QWC 0x10009020
#define VIF1_TADR 0x10009030
#define GIF_CHCR 0x1000A000
#define GIF_TADR 0x1000A030
#define CHCR_CHAIN_START 0x105 /* STR, MOD chain, DIR */
#define CHCR_NORMAL_START 0x101

#define TAG_CNT 1u
#define TAG_END 7u

/* The chains and their data: tag, data quadwords, next tag. The host test fills the data. */
unsigned int gif_chain_a[4 * 4] __attribute__((aligned(16)));
unsigned int gif_chain_b[4 * 2] __attribute__((aligned(16)));
unsigned int vif1_chain[4 * 3] __attribute__((aligned(16)));
unsigned int vif1_data[4 * 2] __attribute__((aligned(16)));

volatile int gif_done;
volatile int vif1_done;
volatile int gs_signals;
volatile unsigned int gif_chcr_in_signal;
volatile unsigned int dstat_at_end;
static int gifSema, vif1Sema;

static void tag(unsigned int* at, unsigned int id, unsigned int qwc, unsigned int addr) {
    at[0] = qwc | (id << 28);
    at[1] = addr;
    at[2] = 0;
    at[3] = 0;
}

static int onGifDone(int cause) {
    (void)cause;
    ++gif_done;
    iSignalSema(gifSema);
    return 0;
}

static int onVif1Done(int cause) {
    (void)cause;
    ++vif1_done;
    iSignalSema(vif1Sema);
    return 0;
}

/* Runs while a GIF packet is being delivered: the first starts more DMA, the second (the packet
   of that start) looks whether its channel still reads as busy. */
static int onGsSignal(int cause) {
    (void)cause;
    if (gs_signals++ == 0) {
        REG(GIF_TADR) = (unsigned int)gif_chain_b;
        REG(GIF_CHCR) = CHCR_CHAIN_START;
        REG(VIF1_TADR) = (unsigned int)vif1_chain;
        REG(VIF1_CHCR) = CHCR_CHAIN_START;
    } else {
        gif_chcr_in_signal = REG(GIF_CHCR);
    }
    return 0;
}

/* Starts a channel as the game's own code does, for the host's tests of one start at a time. */
void start_chain(unsigned int base, unsigned int tadr, unsigned int chcr) {
    REG(base + 0x30) = tadr;
    REG(base) = chcr;
}

void start_normal(unsigned int base, unsigned int madr, unsigned int qwc, unsigned int chcr) {
    REG(base + 0x10) = madr;
    REG(base + 0x20) = qwc;
    REG(base) = chcr;
}

int main(void) {
    struct SampleSemaParam param = {0, 8, 0, 0, 0, 0};
    gifSema = CreateSema(&param);
    vif1Sema = CreateSema(&param);
    AddDmacHandler(2, onGifDone, 0, 0);
    AddDmacHandler(1, onVif1Done, 0, 0);
    EnableDmac(2);
    EnableDmac(1);
    AddIntcHandler(0, onGsSignal, 0, 0);
    EnableIntc(0);

    tag(gif_chain_a, TAG_CNT, 2, 0);
    tag(gif_chain_a + 12, TAG_END, 0, 0);
    tag(gif_chain_b, TAG_END, 1, 0);
    tag(vif1_chain, TAG_END, 2, 0);

    REG(GIF_TADR) = (unsigned int)gif_chain_a;
    REG(GIF_CHCR) = CHCR_CHAIN_START;
    WaitSema(gifSema);
    WaitSema(gifSema);
    WaitSema(vif1Sema);

    REG(VIF1_MADR) = (unsigned int)vif1_data;
    REG(VIF1_QWC) = 2;
    REG(VIF1_CHCR) = CHCR_NORMAL_START;
    WaitSema(vif1Sema);

    dstat_at_end = REG(D_STAT);
    REG(D_STAT) = 0x6; /* clears the two status bits */
    return (int)REG(D_STAT);
}
