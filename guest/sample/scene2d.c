/* The sample's 2D scene, drawn the way the game draws, through the graphics library: the GS is
   reset and a double buffer set up by the library, each frame is a GIF packet built with the packet
   library and sent over path 3 into the buffer not on screen, and after the next vertical blank a
   swap shows it and points drawing at the other buffer. The palette texture and its CLUT go up once
   through the library's image uploads. */
#include "scene2d.h"

#include "kernel.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceDmaSend(void* channel, void* tag);
int sceGsExecLoadImage(void* record, void* image);
int sceGsResetGraph(int mode, int interlace, int videoMode, int fieldMode);
int sceGsSetDefDBuff(void* buffers, int psm, int width, int height, int zTest, int zPsm, int clear);
int sceGsPutDrawEnv(void* environment);
int sceGsSwapDBuff(void* buffers, int index);
int sceGsSyncV(int mode);
int sceGsSyncPath(int mode, int timeout);
void sceGifPkInit(void* packet, void* buffer);
void* sceGifPkReset(void* packet);
void sceGifPkEnd(void* packet, unsigned int word1, unsigned int word2, unsigned int flags);
void sceGifPkCloseGifTag(void* packet);
void* sceGifPkTerminate(void* packet);
/* scene2d_sdk.S: calls that need the library's wide registers. */
void sampleGifPkOpenGifTag(void* packet, const void* tag);
void sampleGifPkAddGsAD(void* packet, int reg, unsigned long long value);
int sampleGsSetDefLoadImage(void* record, const unsigned int* args);

#define SCREEN_W 320
#define SCREEN_H 224
/* The two 320 x 224 PSMCT32 buffers take pages 0-69 and the (unused) Z buffer 70-104. */
#define BUFFER_PAGES 35
#define TEXTURE_BLOCK 3360 /* page 105 */
#define CLUT_BLOCK 3392    /* page 106 */
#define TEXTURE_SIZE 32
#define FRAMES 8
#define HOLD_VBLANKS 24
#define SPRITE_SIZE 16

/* GS register numbers. */
enum {
    PRIM = 0x00,
    RGBAQ = 0x01,
    UV = 0x03,
    XYZ2 = 0x05,
    TEX0_1 = 0x06,
    CLAMP_1 = 0x08,
    TEX1_1 = 0x14,
    TEXFLUSH = 0x3F,
    ALPHA_1 = 0x42
};
enum { TRIANGLE = 3, TRI_STRIP = 4, SPRITE = 6, IIP = 1 << 3, TME = 1 << 4, ABE = 1 << 6, FST = 1 << 8 };
#define PSMCT32 0
#define PSMT4 0x14
#define NTSC 2
#define FRAME_MODE 1
/* The library's drawing environment centres the buffer in the GS's drawing space. */
#define OFFSET_X (2048 - SCREEN_W / 2)
#define OFFSET_Y (2048 - SCREEN_H / 2)

/* The moving sprite's top-left corner; `placed` once a caller has set it. */
static struct { int x, y, placed; } sprite = {24, 150, 0};
static void (*frameHook)(int frame);
static void (*drawnHook)(int frame, unsigned int fbp);

void scene2dSetSpritePosition(int x, int y) {
    sprite.x = x;
    sprite.y = y;
    sprite.placed = 1;
}

void scene2dGetSpritePosition(int* x, int* y) {
    *x = sprite.x;
    *y = sprite.y;
}

void scene2dSetFrameHook(void (*hook)(int frame)) {
    frameHook = hook;
}

void scene2dSetDrawnHook(void (*hook)(int frame, unsigned int fbp)) {
    drawnHook = hook;
}

/* The library's double-buffer record: two display environments, then per buffer a GIF tag, its
   drawing environment and its clear. */
static unsigned char buffers[560] __attribute__((aligned(16)));
#define DRAW_ENV_OF_BUFFER_0 0x60
static unsigned int packet[4] __attribute__((aligned(16)));
static unsigned long long chain[2 * 160] __attribute__((aligned(16)));
static unsigned long long loadRecord[12] __attribute__((aligned(16)));
static const unsigned long long adTag[2] __attribute__((aligned(16))) = {1ull << 60, 0xE}; /* NREG 1, A+D */
static unsigned int texels[TEXTURE_SIZE * TEXTURE_SIZE / 8] __attribute__((aligned(16)));  /* 4 bits each */
static unsigned int clut[16] __attribute__((aligned(16)));

static void ad(int reg, unsigned long long value) {
    sampleGifPkAddGsAD(packet, reg, value);
}

static unsigned long long xyz(int x, int y) {
    return (unsigned int)((x + OFFSET_X) << 4) | (unsigned long long)(unsigned int)((y + OFFSET_Y) << 4)
                                                     << 16;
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

/* Host-to-local transfer of a w x h image in `psm` to `block`, one row of blocks wide. */
static int upload(unsigned int block, unsigned int psm, unsigned int w, unsigned int h, void* data) {
    const unsigned int args[7] = {block, 1, psm, 0, 0, w, h};
    if (sampleGsSetDefLoadImage(loadRecord, args) == 0) {
        return -1;
    }
    FlushCache(0);
    return sceGsExecLoadImage(loadRecord, data);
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

static void buildFrame(void) {
    sceGifPkReset(packet);
    sceGifPkEnd(packet, 0, 0, 0); /* the chain's one DMA tag; its count follows what is added */
    sampleGifPkOpenGifTag(packet, adTag);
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
    sceGifPkCloseGifTag(packet);
    sceGifPkTerminate(packet);
}

void scene2dRun(void) {
    if (sceGsResetGraph(0, 0, NTSC, FRAME_MODE) != 0) {
        puts("[scene2d] no GS");
        return;
    }
    sceGsSetDefDBuff(buffers, PSMCT32, SCREEN_W, SCREEN_H, 0, 0, 0); /* no Z test, Z writes masked */
    sceGifPkInit(packet, chain);
    makeTexture();
    FlushCache(0);
    sceGsPutDrawEnv(buffers + DRAW_ENV_OF_BUFFER_0);
    if (upload(TEXTURE_BLOCK, PSMT4, TEXTURE_SIZE, TEXTURE_SIZE, texels) != 0 ||
        upload(CLUT_BLOCK, PSMCT32, 8, 2, clut) != 0) {
        puts("[scene2d] texture upload failed");
        return;
    }
    void* gif = (void*)0x1000A000;
    char line[64];
    for (int frame = 0; frame < FRAMES; ++frame) {
        if (frameHook) {
            frameHook(frame);
        }
        if (!sprite.placed) {
            sprite.x = 24 + frame * 22;
            sprite.y = 150 + (frame & 3) * 6;
        }
        buildFrame();
        FlushCache(0);
        if (sceDmaSend(gif, chain) < 0 || sceGsSyncPath(0, 0) != 0) {
            puts("[scene2d] GIF transfer failed");
            break;
        }
        if (drawnHook) {
            drawnHook(frame, (frame & 1) ? BUFFER_PAGES : 0);
        }
        /* Buffer (frame & 1) now holds the frame: the swap to the other one shows it. */
        sceGsSyncV(0);
        sceGsSwapDBuff(buffers, (frame + 1) & 1);
        sprintf(line, "[scene2d] sprite at %d,%d", sprite.x, sprite.y);
        puts(line);
    }
    for (int i = 0; i < HOLD_VBLANKS; ++i) {
        sceGsSyncV(0);
    }
    puts("[scene2d] done");
}
