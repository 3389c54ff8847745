/* The sample's pad run. Each frame of the 2D scene reads the 18-byte pad state through the socket
   library; from the first read with the d-pad or the left stick away from rest, the pad moves the
   sprite: 8 pixels a frame per d-pad direction, and the stick's deflection over 16. */
#include "pad.h"

#include "scene2d.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);
int pad2InitSockets(void);
int pad2CreateSocket(void* params, void* buffer);
int pad2Read(int socket, void* buffer);

#define PAD_UP 0x0010
#define PAD_RIGHT 0x0020
#define PAD_DOWN 0x0040
#define PAD_LEFT 0x0080
#define DPAD_STEP 8
#define STICK_CENTRE 128
#define STICK_REST 32 /* deflections up to this count as the stick at rest */
#define SCREEN_W 320
#define SCREEN_H 224
#define SPRITE_SIZE 16

static unsigned int socketParams[4]; /* word 1 the port, word 2 the slot */
static unsigned char state[18] __attribute__((aligned(16)));
static int padSocket = -1;
static int steering;
static int x, y;

static int clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

static int deflection(int stick) {
    const int d = stick - STICK_CENTRE;
    return d > STICK_REST || d < -STICK_REST ? d : 0;
}

static void onFrame(int frame) {
    if (pad2Read(padSocket, state) != 18) {
        return;
    }
    /* The button word is active low. */
    const unsigned int pressed = ~(unsigned int)(state[0] | state[1] << 8) & 0xFFFF;
    const int dx = ((pressed & PAD_RIGHT) ? DPAD_STEP : 0) - ((pressed & PAD_LEFT) ? DPAD_STEP : 0) +
                   deflection(state[4]) / 16;
    const int dy = ((pressed & PAD_DOWN) ? DPAD_STEP : 0) - ((pressed & PAD_UP) ? DPAD_STEP : 0) +
                   deflection(state[5]) / 16;
    if (!steering && (dx != 0 || dy != 0)) {
        steering = 1;
        scene2dGetSpritePosition(&x, &y);
    }
    char line[64];
    sprintf(line, "[pad] frame %d buttons=0x%04x", frame, 0xFFFF & ~pressed);
    puts(line);
    if (steering) {
        x = clamp(x + dx, 0, SCREEN_W - SPRITE_SIZE);
        y = clamp(y + dy, 0, SCREEN_H - SPRITE_SIZE);
        scene2dSetSpritePosition(x, y);
    }
}

void padStart(void) {
    pad2InitSockets();
    socketParams[1] = 0;
    socketParams[2] = 0;
    padSocket = pad2CreateSocket(socketParams, state);
    if (padSocket < 0) {
        puts("[pad] no pad socket");
        return;
    }
    scene2dSetFrameHook(onFrame);
}
