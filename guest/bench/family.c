/* One family of guest routines with the shapes of game code: loops over bytes and words, float
   kernels, a state machine on a switch table, a long update function, a deep call chain, a bytecode
   interpreter, 64-bit hashing, VU0 macro code, a long straight-line initialiser and calls through a
   function-pointer table. Included once per instance with F defined to the instance number; the
   constants depend on F, so that no two instances are alike and the compiler folds none of them. */

#include "family_common.h"

#define N(name) FAMILY_NAME(name, F)

NOINLINE u32 N(checksum)(const unsigned char* p, int n) {
    u32 a = 1, b = 0;
    for (int i = 0; i < n; ++i) {
        a = (a + p[i]) % (65521u - 2 * F);
        b = (b + a) % (65521u - 2 * F);
    }
    return (b << 16) | a;
}

NOINLINE u32 N(crc)(const unsigned char* p, int n) {
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((0xEDB88320u ^ (F << 1)) & (0u - (crc & 1u)));
    }
    return ~crc;
}

NOINLINE void N(sort)(int* v, int n) {
    for (int i = 1; i < n; ++i) {
        int x = v[i], j = i - 1;
        while (j >= 0 && (v[j] ^ F) > (x ^ F)) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

NOINLINE void N(mat_mul)(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float s = (float)F * 0.125f;
            for (int k = 0; k < 4; ++k)
                s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
    }
}

NOINLINE static float N(inverse_sqrt)(float x) {
    union {
        float f;
        u32 u;
    } v = {x};
    v.u = 0x5F3759DFu + F - (v.u >> 1);
    float y = v.f;
    y = y * (1.5f - 0.5f * x * y * y);
    y = y * (1.5f - 0.5f * x * y * y);
    return y;
}

NOINLINE void N(normalise)(float* v, int n) {
    for (int i = 0; i < n; ++i) {
        float* p = v + 3 * i;
        float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        if (len2 > 0.0f) {
            float s = N(inverse_sqrt)(len2);
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
        }
    }
}

/* A state machine: one step of an actor's behaviour, chosen by a switch the compiler makes into a
   jump table. */
NOINLINE int N(step)(struct Actor* a, int op) {
    switch (op & 15) {
    case 0: a->state = 1 + F; break;
    case 1: a->timer += 3 * F + 1; break;
    case 2: a->flags |= 1u << (F & 31); break;
    case 3: a->flags &= ~(2u << (F & 15)); break;
    case 4: a->hp -= 7 + (F & 3); break;
    case 5: a->pos[0] += a->vel[0] * 0.5f; break;
    case 6: a->vel[1] = -a->vel[1] * 0.75f; break;
    case 7: a->anim[F & 7] = (short)(a->anim[F & 7] + 5); break;
    case 8: a->bits[F & 15] ^= 0x5A; break;
    case 9: a->timer = a->timer * 5 / 4 + F; break;
    case 10: a->state = a->hp > 50 ? 2 : 3; break;
    case 11: a->acc[2] = a->acc[2] * 0.5f + (float)F; break;
    case 12: a->hp = a->hp < 0 ? 0 : a->hp; break;
    case 13: a->flags = (a->flags << 3) | (a->flags >> 29); break;
    case 14: a->pos[3] = a->pos[0] + a->pos[1] + a->pos[2]; break;
    default: return -1 - F;
    }
    return a->state + a->timer;
}

/* A long function: integrates an actor, keeps it in its box and moves its animation and flags
   along, with the many branches and field accesses of game update code. */
NOINLINE int N(update)(struct Actor* a, float dt) {
    int events = 0;
    for (int k = 0; k < 3; ++k) {
        a->vel[k] += a->acc[k] * dt;
        a->pos[k] += a->vel[k] * dt;
    }
    if (a->pos[0] < -100.0f - F) {
        a->pos[0] = -100.0f - F;
        a->vel[0] = -a->vel[0] * 0.5f;
        events |= 1;
    } else if (a->pos[0] > 100.0f + F) {
        a->pos[0] = 100.0f + F;
        a->vel[0] = -a->vel[0] * 0.5f;
        events |= 2;
    }
    if (a->pos[1] < 0.0f) {
        a->pos[1] = 0.0f;
        a->vel[1] = a->vel[1] < -1.0f ? -a->vel[1] * 0.25f : 0.0f;
        a->flags |= 0x10;
        events |= 4;
    } else {
        a->flags &= ~0x10u;
    }
    if (a->pos[2] * a->pos[2] > 2500.0f) {
        a->vel[2] *= -0.9f;
        events |= 8;
    }
    a->timer += 1 + (F & 1);
    if (a->timer > 60 + F) {
        a->timer = 0;
        a->state = (a->state + 1) % (4 + (F & 3));
        events |= 16;
    }
    switch (a->state) {
    case 0:
        a->anim[0] = (short)(a->anim[0] + 1);
        break;
    case 1:
        a->anim[1] = (short)(a->anim[1] + 2);
        a->anim[2] = (short)(a->anim[2] - 1);
        break;
    case 2:
        a->hp -= a->flags & 0x10 ? 1 : 0;
        break;
    default:
        a->anim[3] = (short)(a->anim[3] ^ (short)F);
        break;
    }
    for (int k = 0; k < 8; ++k) {
        if (a->anim[k] > 30 * (k + 1))
            a->anim[k] = 0;
    }
    u32 mix = a->flags;
    for (int k = 0; k < 16; ++k) {
        mix = mix * 33u + a->bits[k];
        if (mix & 0x80000000u)
            a->bits[k] = (unsigned char)(a->bits[k] + 1);
    }
    if (a->target) {
        float dx = a->target->pos[0] - a->pos[0];
        float dz = a->target->pos[2] - a->pos[2];
        float d2 = dx * dx + dz * dz;
        if (d2 < 400.0f + F) {
            a->acc[0] = dx * 0.01f;
            a->acc[2] = dz * 0.01f;
            events |= 32;
        } else {
            a->acc[0] *= 0.5f;
            a->acc[2] *= 0.5f;
        }
    }
    if (a->hp <= 0) {
        a->flags |= 0x100;
        a->state = 0;
        events |= 64;
    }
    return events ^ (int)mix;
}

/* A deep call chain: each level does a little work and calls the next. */
NOINLINE u32 N(chain5)(u32 x) { return (x * 7 + F) ^ (x >> 3); }
NOINLINE u32 N(chain4)(u32 x) { return N(chain5)(x + 11) - (x & (F | 1)); }
NOINLINE u32 N(chain3)(u32 x) { return N(chain4)(x ^ 0x55) + N(chain5)(x * 3); }
NOINLINE u32 N(chain2)(u32 x) { return N(chain3)(x - F) * 3 + 1; }
NOINLINE u32 N(chain1)(u32 x) { return N(chain2)(x + 2) ^ N(chain4)(x); }
NOINLINE u32 N(chain0)(u32 x) { return N(chain1)(x << 1) + N(chain2)(x >> 1); }

/* A bytecode interpreter: a loop around a switch table, with a register file in memory. */
NOINLINE int N(interp)(const unsigned char* code, int n, int* regs) {
    int pc = 0, steps = 0;
    while (pc < n && steps < 4096) {
        const unsigned char op = code[pc], x = code[(pc + 1) % n], y = code[(pc + 2) % n];
        ++steps;
        switch (op & 15) {
        case 0: regs[x & 7] = y + F; pc += 3; break;
        case 1: regs[x & 7] += regs[y & 7]; pc += 3; break;
        case 2: regs[x & 7] -= regs[y & 7]; pc += 3; break;
        case 3: regs[x & 7] *= (y | 1); pc += 3; break;
        case 4: regs[x & 7] ^= regs[y & 7] >> 1; pc += 3; break;
        case 5: regs[x & 7] = regs[x & 7] < regs[y & 7]; pc += 3; break;
        case 6: pc += regs[x & 7] & 1 ? 3 : 1; break;
        case 7: regs[x & 7] <<= y & 7; pc += 3; break;
        case 8: regs[x & 7] = (int)((unsigned)regs[x & 7] >> (y & 7)); pc += 3; break;
        case 9: regs[x & 7] = regs[(x + y) & 7]; pc += 3; break;
        case 10: regs[x & 7] += F; pc += 2; break;
        case 11: regs[0] = regs[0] * 3 + regs[1]; pc += 1; break;
        default: pc += 1; break;
        }
    }
    return regs[0] + regs[1] * 3 + steps;
}

/* 64-bit hashing of doublewords. */
NOINLINE u64 N(hash64)(const u64* p, int n) {
    u64 h = 0x9E3779B97F4A7C15ull ^ (u64)F;
    for (int i = 0; i < n; ++i) {
        h ^= p[i] + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    }
    return h ^ (h >> 33);
}

/* Bytes, then words: the copy loops of game code. */
NOINLINE void N(copy)(unsigned char* dst, const unsigned char* src, int n) {
    int i = 0;
    if ((((unsigned long)dst | (unsigned long)src) & 3) == 0) {
        for (; i + 4 <= n; i += 4)
            *(u32*)(dst + i) = *(const u32*)(src + i) ^ F;
    }
    for (; i < n; ++i)
        dst[i] = src[i];
}

/* Four-lane transform of n vectors by a 4x4 matrix, columns m[0..3], m[4..7], ...: VU0 macro code
   on the console, the same sums in C on the host. */
NOINLINE void N(transform)(const float* m, const float* in, float* out, int n) {
#ifdef __mips__
    __asm__ volatile("lqc2 $vf4, 0(%0)\n\tlqc2 $vf5, 16(%0)\n\tlqc2 $vf6, 32(%0)\n\tlqc2 $vf7, 48(%0)"
                     :
                     : "r"(m)
                     : "memory");
    for (int i = 0; i < n; ++i) {
        __asm__ volatile("lqc2 $vf8, 0(%0)\n\t"
                         "vmulax.xyzw $ACC, $vf4, $vf8x\n\t"
                         "vmadday.xyzw $ACC, $vf5, $vf8y\n\t"
                         "vmaddaz.xyzw $ACC, $vf6, $vf8z\n\t"
                         "vmaddw.xyzw $vf9, $vf7, $vf8w\n\t"
                         "sqc2 $vf9, 0(%1)"
                         :
                         : "r"(in + 4 * i), "r"(out + 4 * i)
                         : "memory");
    }
#else
    for (int i = 0; i < n; ++i) {
        const float* v = in + 4 * i;
        for (int k = 0; k < 4; ++k) {
            float acc = m[k] * v[0];
            acc = acc + m[4 + k] * v[1];
            acc = acc + m[8 + k] * v[2];
            out[4 * i + k] = acc + m[12 + k] * v[3];
        }
    }
#endif
}

static int N(think_a)(struct Actor* a, int x) { return N(step)(a, x) + 1; }
static int N(think_b)(struct Actor* a, int x) { return N(step)(a, x + 5) * 2; }

/* A long straight-line initialiser: constants into many fields, as game set-up code does. */
NOINLINE void N(init)(struct World* w) {
    for (int i = 0; i < 4; ++i) {
        struct Actor* a = &w->actors[i];
        a->pos[0] = 1.5f * i + F;
        a->pos[1] = 10.0f + i;
        a->pos[2] = -3.0f * i;
        a->pos[3] = 1.0f;
        a->vel[0] = 0.25f * (F & 7);
        a->vel[1] = 2.0f - i;
        a->vel[2] = 0.5f;
        a->vel[3] = 0.0f;
        a->acc[0] = 0.0f;
        a->acc[1] = -9.8f;
        a->acc[2] = 0.125f * i;
        a->acc[3] = 0.0f;
        a->state = i;
        a->timer = 10 * i + F;
        a->flags = 0x1000u >> i;
        a->hp = 100 - i * 10;
        for (int k = 0; k < 8; ++k)
            a->anim[k] = (short)(k * 3 + i);
        for (int k = 0; k < 16; ++k)
            a->bits[k] = (unsigned char)(k * 17 + F);
        a->target = &w->actors[(i + 1) & 3];
        a->think = (i & 1) ? N(think_b) : N(think_a);
    }
    for (int i = 0; i < 16; ++i) {
        w->matrix[i] = (i % 5 == 0) ? 1.0f : 0.0625f * (i - F % 4);
        w->other[i] = 0.5f * (i & 3) - 0.25f * (i >> 2);
    }
    for (int i = 0; i < 64; ++i) {
        w->bytes[i] = (unsigned char)(i * 29 + F * 3);
        w->words[i] = (i * 7919 + F * 31) % 1000 - 500;
        w->code[i] = (unsigned char)(i * 37 + F);
    }
    for (int i = 0; i < 16; ++i)
        w->wide[i] = ((u64)(i + F) << 40) ^ (0x0123456789ABCDEFull >> i);
    for (int i = 0; i < 8 * 4; ++i)
        w->vectors[i] = (float)((i * 13 + F) % 23) - 11.0f;
}

/* Runs the family once over its world; the results folded into one word. */
NOINLINE u32 N(run)(struct World* w) {
    static u32 (*const stages[4])(u32) = {N(chain0), N(chain2), N(chain3), N(chain5)};
    u32 h = 0;
    N(init)(w);
    h = familyMix(h, N(checksum)(w->bytes, 64));
    h = familyMix(h, N(crc)(w->bytes, 64));
    N(sort)(w->words, 64);
    h = familyMix(h, (u32)w->words[0] ^ (u32)w->words[63]);
    N(mat_mul)(w->matrix, w->other, w->product);
    h = familyMixFloats(h, w->product, 16);
    N(normalise)(w->vectors, 8);
    h = familyMixFloats(h, w->vectors, 24);
    N(transform)(w->product, w->vectors, w->transformed, 8);
    h = familyMixFloats(h, w->transformed, 32);
    for (int t = 0; t < 8; ++t) {
        for (int i = 0; i < 4; ++i) {
            struct Actor* a = &w->actors[i];
            h = familyMix(h, (u32)N(update)(a, 0.0625f));
            h = familyMix(h, (u32)a->think(a, t + i));
        }
    }
    for (int i = 0; i < 4; ++i)
        h = familyMixFloats(h, w->actors[i].pos, 4);
    for (int i = 0; i < 8; ++i)
        h = familyMix(h, stages[i & 3](i * 5 + h));
    h = familyMix(h, (u32)N(interp)(w->code, 64, w->regs));
    const u64 x = N(hash64)(w->wide, 16);
    h = familyMix(h, (u32)x ^ (u32)(x >> 32));
    N(copy)(w->bytes + 1, w->bytes + 8, 40);
    N(copy)(w->bytes + 16, w->bytes + 32, 24);
    h = familyMix(h, N(checksum)(w->bytes, 64));
    return h;
}

#undef N
