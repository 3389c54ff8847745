/* Float routines (FPU code and VU0 macro code) run translated against their native build: the
   translated-run test compares the results bit for bit, bench/float_translated_bench times them. */
typedef unsigned int u32;

/* out = a x b, 4x4 row-major. */
void float_mat_mul(const float* a, const float* b, float* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            float s = 0.0f;
            for (int k = 0; k < 4; ++k)
                s += a[r * 4 + k] * b[k * 4 + c];
            out[r * 4 + c] = s;
        }
    }
}

/* 1 / sqrt(x) by two Newton steps from the usual bit-level first guess. */
static float inverse_sqrt(float x) {
    union {
        float f;
        u32 u;
    } v = {x};
    v.u = 0x5F3759DFu - (v.u >> 1);
    float y = v.f;
    y = y * (1.5f - 0.5f * x * y * y);
    y = y * (1.5f - 0.5f * x * y * y);
    return y;
}

/* Scales each of the n vectors (x, y, z) to unit length; zero vectors stay zero. */
void float_normalise(float* v, int n) {
    for (int i = 0; i < n; ++i) {
        float* p = v + 3 * i;
        float len2 = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
        if (len2 > 0.0f) {
            float s = inverse_sqrt(len2);
            p[0] *= s;
            p[1] *= s;
            p[2] *= s;
        }
    }
}

/* out[i] = m x in[i] for n four-lane points, m in columns m[0..3], m[4..7], ..., and the number of
   results outside the clip volume |x|, |y|, |z| <= w: VU0 macro code on the console (each product and
   each sum rounded on its own, VCLIP against w), the same sums and comparisons in C on the host.
   All three arrays are 16-byte aligned. */
int float_transform(const float* m, const float* in, float* out, int n) {
    int outside = 0;
#ifdef __mips__
    __asm__ volatile("lqc2 $vf4, 0(%0)\n\t"
                     "lqc2 $vf5, 16(%0)\n\t"
                     "lqc2 $vf6, 32(%0)\n\t"
                     "lqc2 $vf7, 48(%0)"
                     :
                     : "r"(m)
                     : "memory");
    for (int i = 0; i < n; ++i) {
        u32 clip;
        __asm__ volatile("lqc2 $vf8, 0(%1)\n\t"
                         "vmulax.xyzw $ACC, $vf4, $vf8x\n\t"
                         "vmadday.xyzw $ACC, $vf5, $vf8y\n\t"
                         "vmaddaz.xyzw $ACC, $vf6, $vf8z\n\t"
                         "vmaddw.xyzw $vf9, $vf7, $vf8w\n\t"
                         "vclipw.xyz $vf9, $vf9w\n\t"
                         "sqc2 $vf9, 0(%2)\n\t"
                         "cfc2 %0, $vi18"
                         : "=r"(clip)
                         : "r"(in + 4 * i), "r"(out + 4 * i)
                         : "memory");
        outside += (clip & 0x3F) != 0;
    }
#else
    for (int i = 0; i < n; ++i) {
        const float* p = in + 4 * i;
        float* q = out + 4 * i;
        for (int k = 0; k < 4; ++k) {
            float sum = m[k] * p[0];
            sum = sum + m[4 + k] * p[1];
            sum = sum + m[8 + k] * p[2];
            q[k] = sum + m[12 + k] * p[3];
        }
        const float w = q[3];
        int beyond = 0;
        for (int k = 0; k < 3; ++k)
            beyond |= q[k] < -w || q[k] > w;
        outside += beyond;
    }
#endif
    return outside;
}

/* The bit patterns of n floats folded into the hash. */
static u32 fold(u32 hash, const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        union {
            float f;
            u32 u;
        } bits = {v[i]};
        hash = (hash << 5 | hash >> 27) ^ bits.u;
    }
    return hash;
}

/* The routines over deterministic data; the bit patterns of the results folded into one word. */
int main(void) {
    static float a[16], b[16], m[16], vecs[3 * 32];
    static float __attribute__((aligned(16))) cols[16], points[4 * 16], moved[4 * 16];
    u32 seed = 12345u, hash = 0;
    for (int i = 0; i < 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        a[i] = (float)(int)(seed >> 16 & 0xFFF) / 64.0f - 32.0f;
        seed = seed * 1103515245u + 12345u;
        b[i] = (float)(int)(seed >> 16 & 0xFFF) / 128.0f - 16.0f;
    }
    for (int i = 0; i < 3 * 32; ++i) {
        seed = seed * 1103515245u + 12345u;
        vecs[i] = (float)(int)(seed >> 16 & 0x3FF) - 512.0f;
    }
    for (int i = 0; i < 16; ++i)
        cols[i] = a[i] * 0.25f;
    for (int i = 0; i < 4 * 16; ++i)
        points[i] = vecs[i] * 0.125f + 1.0f;
    float_mat_mul(a, b, m);
    float_mat_mul(m, a, b);
    float_normalise(vecs, 32);
    hash = (u32)float_transform(cols, points, moved, 16);
    hash = fold(hash, b, 16);
    hash = fold(hash, vecs, 3 * 32);
    hash = fold(hash, moved, 4 * 16);
    return (int)hash;
}
