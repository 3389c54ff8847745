/* The sample's 2D scene, drawn the way the game draws: each frame is one DMA chain to the GIF
   (path 3) holding A+D register writes and the primitives, drawn into the buffer not on screen;
   at the next vertical blank the display circuit is pointed at it. The palette texture and its
   CLUT go up once as IMAGE transfers in the first frame's chain. */
#include "scene2d.h"

#include "kernel.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceDmaSend(void* channel, void* tag);
int sceDmaSync(void* channel, int mode, int timeout);

#define SCREEN_W 320
#define SCREEN_H 224
#define FRAME_PAGES 35 /* 320 x 224 PSMCT32: 5 x 7 pages */
#define FBW 5
#define TEXTURE_BLOCK 2240 /* page 70 */
#define CLUT_BLOCK 2272    /* page 71 */
#define TEXTURE_SIZE 32
#define FRAMES 8
#define HOLD_VBLANKS 24
#define SPRITE_SIZE 16

#define GS_PMODE (*(volatile unsigned int*)0x12000000)
#define GS_SMODE2 (*(volatile unsigned int*)0x12000020)
#define GS_DISPFB1_LO (*(volatile unsigned int*)0x12000070)
#define GS_DISPFB1_HI (*(volatile unsigned int*)0x12000074)
#define GS_DISPLAY1_LO (*(volatile unsigned int*)0x12000080)
#define GS_DISPLAY1_HI (*(volatile unsigned int*)0x12000084)
#define GS_BGCOLOR (*(volatile unsigned int*)0x120000E0)

/* GS register numbers. */
enum {
    PRIM = 0x00,
    RGBAQ = 0x01,
    UV = 0x03,
    XYZ2 = 0x05,
    TEX0_1 = 0x06,
    CLAMP_1 = 0x08,
    TEX1_1 = 0x14,
    XYOFFSET_1 = 0x18,
    PRMODECONT = 0x1A,
    TEXFLUSH = 0x3F,
    SCISSOR_1 = 0x40,
    ALPHA_1 = 0x42,
    COLCLAMP = 0x46,
    TEST_1 = 0x47,
    FRAME_1 = 0x4C,
    ZBUF_1 = 0x4E,
    BITBLTBUF = 0x50,
    TRXPOS = 0x51,
    TRXREG = 0x52,
    TRXDIR = 0x53
};
enum { TRIANGLE = 3, TRI_STRIP = 4, SPRITE = 6, IIP = 1 << 3, TME = 1 << 4, ABE = 1 << 6, FST = 1 << 8 };
#define PSMCT32 0
#define PSMT4 0x14
#define OFFSET 2048 /* XYOFFSET puts screen pixel 0 at this GS coordinate */

/* The moving sprite's top-left corner; `placed` once a caller has set it. */
static struct { int x, y, placed; } sprite = {24, 150, 0};

void scene2dSetSpritePosition(int x, int y) {
    sprite.x = x;
    sprite.y = y;
    sprite.placed = 1;
}

static unsigned long long chain[2 * 400] __attribute__((aligned(16)));
static unsigned long long* cursor;
static unsigned long long* openTag;
static unsigned int texels[TEXTURE_SIZE * TEXTURE_SIZE / 8] __attribute__((aligned(16))); /* 4 bits each */
static unsigned int clut[16] __attribute__((aligned(16)));
static int vblankSema;

static void quad(unsigned long long low, unsigned long long high) {
    cursor[0] = low;
    cursor[1] = high;
    cursor += 2;
}

/* A PACKED GIF tag of A+D writes, its count filled by closeAd. */
static void openAd(void) {
    openTag = cursor;
    quad(0, 0xE);
}
static void ad(int reg, unsigned long long value) {
    quad(value, (unsigned long long)reg);
}
static void closeAd(void) {
    const unsigned int writes = (unsigned int)(cursor - openTag) / 2 - 1;
    openTag[0] = writes | 1ull << 60; /* NLOOP, NREG 1 */
}

static unsigned long long xyz(int x, int y) {
    return (unsigned int)((x + OFFSET) << 4) | (unsigned long long)(unsigned int)((y + OFFSET) << 4) << 16;
}
static unsigned long long colour(unsigned int r, unsigned int g, unsigned int b, unsigned int a) {
    return r | g << 8 | b << 16 | a << 24 | 0x3F80000000000000ull; /* Q = 1.0 */
}
static void vertex(unsigned long long rgba, int x, int y) {
    ad(RGBAQ, rgba);
    ad(XYZ2, xyz(x, y));
}
static void rectangle(unsigned long long rgba, int prim, int x, int y, int w, int h) {
    ad(PRIM, (unsigned long long)prim);
    vertex(rgba, x, y);
    vertex(rgba, x + w, y + h);
}

/* Host-to-local transfer of `qwords` quadwords of `data` to `block` (an IMAGE tag after the A+D). */
static void upload(unsigned int block, unsigned int psm, unsigned int w, unsigned int h, const void* data,
                   unsigned int qwords) {
    openAd();
    ad(BITBLTBUF, (unsigned long long)block << 32 | 1ull << 48 | (unsigned long long)psm << 56);
    ad(TRXPOS, 0);
    ad(TRXREG, w | (unsigned long long)h << 32);
    ad(TRXDIR, 0);
    closeAd();
    quad(qwords | 2ull << 58, 0); /* IMAGE */
    const unsigned long long* from = data;
    for (unsigned int i = 0; i < qwords; ++i) {
        quad(from[2 * i], from[2 * i + 1]);
    }
}

static void makeTexture(void) {
    for (int i = 0; i < 16; ++i) {
        /* A warm ramp: index 0 dark red, 15 pale yellow. */
        clut[i] = (unsigned int)(64 + i * 12) | (unsigned int)(i * 16) << 8 | (unsigned int)(i * 6) << 16 |
                  0x80u << 24;
    }
    for (int y = 0; y < TEXTURE_SIZE; ++y) {
        for (int x = 0; x < TEXTURE_SIZE; ++x) {
            const int dx = x - 16, dy = y - 16;
            const unsigned int index = (unsigned int)((dx * dx + dy * dy) / 16) & 15; /* rings */
            const int i = y * TEXTURE_SIZE + x;
            texels[i / 8] |= index << ((i % 8) * 4);
        }
    }
}

static void buildFrame(int frame, unsigned int fbp) {
    cursor = chain + 2; /* after the DMA tag */
    if (frame == 0) {
        upload(TEXTURE_BLOCK, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, texels, sizeof(texels) / 16);
        upload(CLUT_BLOCK, PSMCT32, 8, 2, clut, sizeof(clut) / 16);
    }
    openAd();
    ad(FRAME_1, fbp | (unsigned long long)FBW << 16 | (unsigned long long)PSMCT32 << 24);
    ad(ZBUF_1, 300 | 1ull << 32);  /* depth writes masked */
    ad(TEST_1, 1 << 16 | 1 << 17); /* depth test ALWAYS */
    ad(XYOFFSET_1, (unsigned long long)(OFFSET << 4) | (unsigned long long)(OFFSET << 4) << 32);
    ad(SCISSOR_1, (SCREEN_W - 1) << 16 | (unsigned long long)(SCREEN_H - 1) << 48);
    ad(PRMODECONT, 1);
    ad(COLCLAMP, 1);
    ad(ALPHA_1, 0 | 1 << 2 | 0 << 4 | 1 << 6); /* (Cs - Cd) * As + Cd */
    ad(TEXFLUSH, 0);

    /* Background, then a Gouraud band and a triangle. */
    rectangle(colour(24, 32, 72, 128), SPRITE, 0, 0, SCREEN_W, SCREEN_H);
    ad(PRIM, TRI_STRIP | IIP);
    vertex(colour(255, 64, 32, 128), 16, 16);
    vertex(colour(32, 64, 255, 128), 16, 80);
    vertex(colour(255, 224, 32, 128), 150, 16);
    vertex(colour(32, 224, 96, 128), 150, 80);
    ad(PRIM, TRIANGLE | IIP);
    vertex(colour(255, 0, 0, 128), 240, 20);
    vertex(colour(0, 255, 0, 128), 300, 120);
    vertex(colour(0, 0, 255, 128), 180, 110);

    /* The palette texture, 32 x 32 stretched to 64 x 64, nearest texels, DECAL. */
    ad(TEX0_1, TEXTURE_BLOCK | 1ull << 14 | (unsigned long long)PSMT4 << 20 | 5ull << 26 | 5ull << 30 |
                   1ull << 34 | 1ull << 35 | (unsigned long long)CLUT_BLOCK << 37 | 1ull << 61);
    ad(TEX1_1, 0);
    ad(CLAMP_1, 0);
    ad(PRIM, SPRITE | TME | FST);
    ad(UV, 0);
    ad(XYZ2, xyz(40, 100));
    ad(UV, (TEXTURE_SIZE << 4) | (unsigned long long)(TEXTURE_SIZE << 4) << 16);
    ad(XYZ2, xyz(104, 164));

    /* Text-like strokes, half-transparent over the band: a "K" and a bar. */
    const unsigned long long ink = colour(255, 255, 255, 0x50);
    rectangle(ink, SPRITE | ABE, 170, 30, 4, 36);
    rectangle(ink, SPRITE | ABE, 174, 46, 8, 4);
    rectangle(ink, SPRITE | ABE, 182, 30, 4, 16);
    rectangle(ink, SPRITE | ABE, 182, 50, 4, 16);
    rectangle(ink, SPRITE | ABE, 196, 62, 60, 4);

    /* The moving sprite. */
    rectangle(colour(255, 240, 64, 128), SPRITE, sprite.x, sprite.y, SPRITE_SIZE, SPRITE_SIZE);
    closeAd();

    const unsigned int quadwords = (unsigned int)(cursor - chain) / 2 - 1;
    chain[0] = quadwords | 7u << 28; /* end: the quadwords after the tag */
    chain[1] = 0;
}

static void showBuffer(unsigned int fbp) {
    GS_DISPFB1_LO = fbp | FBW << 9 | PSMCT32 << 15;
    GS_DISPFB1_HI = 0;
    GS_DISPLAY1_LO = 7u << 23;                                   /* MAGH 7: 2560 clocks show 320 pixels */
    GS_DISPLAY1_HI = 2559u | (unsigned int)(SCREEN_H - 1) << 12; /* DW, DH */
    GS_SMODE2 = 0;
    GS_BGCOLOR = 0;
    GS_PMODE = 1 | 1 << 5 | 0xFF << 8; /* circuit 1, blended at ALP 255 */
}

static int onVblank(int cause) {
    (void)cause;
    iSignalSema(vblankSema);
    return 0;
}

void scene2dRun(void) {
    struct SampleSemaParam param = {0, 255, 0, 0, 0, 0};
    vblankSema = CreateSema(&param);
    if (vblankSema < 0) {
        puts("[scene2d] no semaphore");
        return;
    }
    AddIntcHandler(SAMPLE_INTC_VBLANK_START, onVblank, 0, 0);
    EnableIntc(SAMPLE_INTC_VBLANK_START);
    makeTexture();
    void* gif = (void*)0x1000A000;
    char line[64];
    for (int frame = 0; frame < FRAMES; ++frame) {
        if (!sprite.placed) {
            sprite.x = 24 + frame * 22;
            sprite.y = 150 + (frame & 3) * 6;
        }
        const unsigned int fbp = (frame & 1) ? FRAME_PAGES : 0;
        buildFrame(frame, fbp);
        FlushCache(0);
        if (sceDmaSend(gif, chain) < 0 || sceDmaSync(gif, 0, 0) != 0) {
            puts("[scene2d] GIF transfer failed");
            break;
        }
        WaitSema(vblankSema);
        showBuffer(fbp);
        sprintf(line, "[scene2d] sprite at %d,%d", sprite.x, sprite.y);
        puts(line);
    }
    for (int i = 0; i < HOLD_VBLANKS; ++i) {
        WaitSema(vblankSema);
    }
    DisableIntc(SAMPLE_INTC_VBLANK_START);
    puts("[scene2d] done");
}
