/* Float routines run translated against their native build: the translated-run test compares the
   results bit for bit, bench/float_translated_bench times them. */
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

/* Both routines over deterministic data; the bit patterns of the results folded into one word. */
int main(void) {
    static float a[16], b[16], m[16], vecs[3 * 32];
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
    float_mat_mul(a, b, m);
    float_mat_mul(m, a, b);
    float_normalise(vecs, 32);
    for (int i = 0; i < 16; ++i) {
        union {
            float f;
            u32 u;
        } v = {b[i]};
        hash = (hash << 5 | hash >> 27) ^ v.u;
    }
    for (int i = 0; i < 3 * 32; ++i) {
        union {
            float f;
            u32 u;
        } v = {vecs[i]};
        hash = (hash << 5 | hash >> 27) ^ v.u;
    }
    return (int)hash;
}
