/* What every family of guest routines (family.c) shares: types, the world it works on and the
   mixing of results into one word. */
#ifndef FAMILY_COMMON_H
#define FAMILY_COMMON_H

/* Holds what an instance works on and reports: it fills a World, changes it in place and folds
   results into a running word, so a wrong result shows in one number. */
typedef unsigned int u32;
typedef unsigned long long u64;

#define NOINLINE __attribute__((noinline))
#define FAMILY_NAME_(name, n) name##_##n
/* The extra level expands F before pasting: with F as 3, run becomes run_3, not run_F. */
#define FAMILY_NAME(name, n) FAMILY_NAME_(name, n)

struct Actor {
    float pos[4], vel[4], acc[4];
    int state, timer;
    u32 flags;
    int hp;
    short anim[8];
    unsigned char bits[16];
    struct Actor* target;
    int (*think)(struct Actor*, int);
};

struct World {
    float matrix[16] __attribute__((aligned(16)));
    float other[16] __attribute__((aligned(16)));
    float product[16] __attribute__((aligned(16)));
    float vectors[32] __attribute__((aligned(16)));
    float transformed[32] __attribute__((aligned(16)));
    struct Actor actors[4];
    unsigned char bytes[64];
    unsigned char code[64];
    int words[64];
    /* Not set by init: the interpreter relies on a zeroed World. */
    int regs[8];
    u64 wide[16];
};

/* Rotating first makes order count: h 1 and v 2 give 32 ^ 2 = 34. */
static inline u32 familyMix(u32 h, u32 v) {
    return (h << 5 | h >> 27) ^ v;
}

/* Mixes the raw bits, so even 0.0 and -0.0 differ. */
static inline u32 familyMixFloats(u32 h, const float* f, int n) {
    for (int i = 0; i < n; ++i) {
        union {
            float f;
            u32 u;
        } v = {f[i]};
        h = familyMix(h, v.u);
    }
    return h;
}

#endif
