/* The sample's rotating cube: per frame one VIF1 DMA chain (the program by MPG in the first frame,
   then the packet, the matrix and the model by UNPACK, then MSCAL); VU1 transforms the 36 vertices
   and XGKICKs the triangles on path 1, after the 2D scene's path-3 packet of the same frame. The cube
   draws in context 2 with a depth buffer of its own, cleared over its square each frame. */
#include "object3d.h"

#include "kernel.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int sceDmaSend(void* channel, void* tag);
int sceDmaSync(void* channel, int mode, int timeout);

extern const unsigned int object3d_vu[], object3d_vu_end[];

#define VIF1_CHANNEL ((void*)0x10009000)
#define VU1_DATA ((volatile unsigned int*)0x1100C000)

enum { PRIM = 0x00, RGBAQ = 0x01, XYZ2 = 0x05, XYOFFSET_2 = 0x19, SCISSOR_2 = 0x41, TEST_2 = 0x48 };
enum { FRAME_2 = 0x4D, ZBUF_2 = 0x4F, TRIANGLE = 3, SPRITE = 6, CTXT2 = 1 << 9 };
enum { VIF_NOP = 0x00, VIF_STCYCL = 0x01, VIF_MSCAL = 0x14, VIF_MPG = 0x4A, VIF_UNPACK_V4_32 = 0x6C };

#define OFFSET 2048
#define CENTRE_X 266
#define CENTRE_Y 172
#define HALF_SQUARE 50 /* the depth clear's square around the centre */
#define DEPTH_PAGE 128 /* clear of the frames (0-69), the library Z (70-104) and the textures */
#define FBW 5
#define PSMZ24 1 /* ZBUF's 4-bit form of 0x31 */
#define VERTICES 36

/* Data memory quadwords (object3d.vsm). */
#define QW_TRIANGLES_TAG 11
#define QW_VERTEX_ITEMS 12
#define QW_MATRIX 0x54
#define QW_SCREEN 0x58
#define QW_MODEL 0x60
#define QW_BLOCK (QW_MODEL + VERTICES)

static unsigned int block[QW_BLOCK][4] __attribute__((aligned(16)));
static unsigned int stream[4 + 8 + 2 * 256 + 4 + QW_BLOCK * 4 + 4] __attribute__((aligned(16)));
static int programLoaded;

/* The faces as corner quads; corner i is (+-1, +-1, +-1) by its bits 0 (x), 1 (y), 2 (z). */
static const unsigned char faces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 2, 6, 4},
                                          {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 3, 7, 6}};
static const unsigned char faceColours[6][3] = {{200, 60, 60},  {60, 200, 60},  {60, 60, 200},
                                                {200, 200, 60}, {200, 60, 200}, {60, 200, 200}};

static unsigned int bits(float f) {
    union {
        float f;
        unsigned int u;
    } v = {f};
    return v.u;
}

/* sin and cos for |x| < 3.2 by their series. */
static float sine(float x) {
    const float x2 = x * x;
    float term = x, sum = x;
    for (int n = 1; n < 7; ++n) {
        term = -term * x2 / (float)((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
static float cosine(float x) {
    const float x2 = x * x;
    float term = 1.0f, sum = 1.0f;
    for (int n = 1; n < 7; ++n) {
        term = -term * x2 / (float)((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

static void ad(unsigned int qw, int reg, unsigned long long value) {
    block[qw][0] = (unsigned int)value;
    block[qw][1] = (unsigned int)(value >> 32);
    block[qw][2] = (unsigned int)reg;
    block[qw][3] = 0;
}
static unsigned long long xyz(int x, int y) {
    return (unsigned int)((x + OFFSET) << 4) | (unsigned long long)(unsigned int)((y + OFFSET) << 4) << 16;
}
static void setFloats(unsigned int qw, float x, float y, float z, float w) {
    block[qw][0] = bits(x);
    block[qw][1] = bits(y);
    block[qw][2] = bits(z);
    block[qw][3] = bits(w);
}

static void buildBlock(int frame, unsigned int fbp) {
    const unsigned long long frameReg = fbp | (unsigned long long)FBW << 16;
    block[0][0] = 10;
    block[0][1] = 1u << 28; /* NREG 1 */
    block[0][2] = 0xE;      /* A+D */
    block[0][3] = 0;
    ad(1, FRAME_2, frameReg | 0xFFFFFFFFull << 32); /* the depth clear writes no colour */
    ad(2, ZBUF_2, DEPTH_PAGE | (unsigned long long)PSMZ24 << 24);
    ad(3, TEST_2, 1 << 16 | 1 << 17); /* depth test ALWAYS */
    ad(4, XYOFFSET_2, (unsigned long long)(OFFSET << 4) | (unsigned long long)(OFFSET << 4) << 32);
    ad(5, SCISSOR_2, 319u << 16 | 223ull << 48);
    ad(6, PRIM, SPRITE | CTXT2);
    ad(7, XYZ2, xyz(CENTRE_X - HALF_SQUARE, CENTRE_Y - HALF_SQUARE)); /* depth 0 */
    ad(8, XYZ2, xyz(CENTRE_X + HALF_SQUARE, CENTRE_Y + HALF_SQUARE));
    ad(9, FRAME_2, frameReg);
    ad(10, TEST_2, 1 << 16 | 2 << 17); /* depth test GEQUAL: nearer is larger */
    const unsigned long long tag =
        VERTICES | 1ull << 15 | 1ull << 46 | (unsigned long long)(TRIANGLE | CTXT2) << 47 | 2ull << 60;
    block[QW_TRIANGLES_TAG][0] = (unsigned int)tag;
    block[QW_TRIANGLES_TAG][1] = (unsigned int)(tag >> 32);
    block[QW_TRIANGLES_TAG][2] = RGBAQ | XYZ2 << 4;
    block[QW_TRIANGLES_TAG][3] = 0;

    static const unsigned char corners[6] = {0, 1, 2, 0, 2, 3}; /* two triangles of a quad */
    for (int v = 0; v < VERTICES; ++v) {
        const int face = v / 6;
        block[QW_VERTEX_ITEMS + 2 * v][0] = faceColours[face][0];
        block[QW_VERTEX_ITEMS + 2 * v][1] = faceColours[face][1];
        block[QW_VERTEX_ITEMS + 2 * v][2] = faceColours[face][2];
        block[QW_VERTEX_ITEMS + 2 * v][3] = 0x80;
        for (int w = 0; w < 4; ++w) {
            block[QW_VERTEX_ITEMS + 2 * v + 1][w] = 0;
        }
        const int corner = faces[face][corners[v % 6]];
        setFloats(QW_MODEL + v, corner & 1 ? 1.0f : -1.0f, corner & 2 ? 1.0f : -1.0f,
                  corner & 4 ? 1.0f : -1.0f, 1.0f);
    }

    /* R = Rx(b) Ry(a); the columns of (focal R, depth, w) with the camera 5 units away. */
    const float a = 0.35f * (float)frame, b = 0.6f + 0.25f * (float)frame;
    const float ca = cosine(a), sa = sine(a), cb = cosine(b), sb = sine(b);
    const float r[3][3] = {{ca, 0.0f, sa}, {sb * sa, cb, -sb * ca}, {-cb * sa, sb, cb * ca}};
    const float focal = 80.0f, depthScale = 1000.0f;
    for (int j = 0; j < 3; ++j) {
        setFloats(QW_MATRIX + j, focal * r[0][j], focal * r[1][j], -depthScale * r[2][j], r[2][j]);
    }
    setFloats(QW_MATRIX + 3, 0.0f, 0.0f, 4.0f * depthScale, 5.0f);
    setFloats(QW_SCREEN, (float)(CENTRE_X + OFFSET), (float)(CENTRE_Y + OFFSET), 0.0f, 0.0f);
}

/* The VIF1 codes after the DMA tag; answers the quadwords they take. */
static unsigned int buildStream(void) {
    /* After the tag's quadword, whose upper words are VIF NOPs. */
    unsigned int n = 4;
    stream[n++] = VIF_STCYCL << 24 | 0x0101; /* CL 1, WL 1 */
    if (!programLoaded) {
        const unsigned int words = (unsigned int)(object3d_vu_end - object3d_vu);
        if (n % 2 == 0) {
            stream[n++] = VIF_NOP << 24; /* MPG's data starts on a doubleword */
        }
        stream[n++] = VIF_MPG << 24 | (words / 2 & 0xFF) << 16;
        for (unsigned int i = 0; i < words; ++i) {
            stream[n++] = object3d_vu[i];
        }
        programLoaded = 1;
    }
    stream[n++] = VIF_UNPACK_V4_32 << 24 | QW_BLOCK << 16;
    for (int qw = 0; qw < QW_BLOCK; ++qw) {
        for (int w = 0; w < 4; ++w) {
            stream[n++] = block[qw][w];
        }
    }
    stream[n++] = VIF_MSCAL << 24;
    while (n % 4 != 0) {
        stream[n++] = VIF_NOP << 24;
    }
    const unsigned int quadwords = n / 4 - 1;
    stream[0] = quadwords | 7u << 28; /* end */
    stream[1] = stream[2] = stream[3] = 0;
    return quadwords;
}

void object3dDraw(int frame, unsigned int fbp) {
    buildBlock(frame, fbp);
    buildStream();
    FlushCache(0);
    if (sceDmaSend(VIF1_CHANNEL, stream) < 0 || sceDmaSync(VIF1_CHANNEL, 0, 0) != 0) {
        puts("[object3d] VIF1 transfer failed");
        return;
    }
    /* The first vertex as the program left it in the packet, in sixteenths of a pixel. */
    const volatile unsigned int* first = VU1_DATA + 4 * (QW_VERTEX_ITEMS + 1);
    char line[64];
    sprintf(line, "[object3d] vertex 0 at %d,%d", (int)(first[0] & 0xFFFF) - (OFFSET << 4),
            (int)(first[1] & 0xFFFF) - (OFFSET << 4));
    puts(line);
}
