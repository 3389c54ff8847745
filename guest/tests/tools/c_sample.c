/* Compiled code for the generator's tests: calls, loops, a switch with a jump table, calls
   through function pointers, 64-bit arithmetic and unaligned copies. main's result is checked
   by the run test. */
typedef unsigned long long u64;
typedef long long s64;

struct Pair {
    int a;
    short b;
    unsigned char c;
};

volatile int sink;
static struct Pair pairs[8];
static char buffer[64];

__attribute__((noinline)) static int classify(int v, int w) {
    switch (v) {
    case 0: return w + 11;
    case 1: return w * 23;
    case 2: return w ^ 37;
    case 3: return w - 41;
    case 4: return (w << 3) + 53;
    case 5: return w / 3 + 67;
    case 6: return w & 71;
    default: return -1;
    }
}

__attribute__((noinline)) static int twice(int v) { return v * 2; }
__attribute__((noinline)) static int square(int v) { return v * v; }
static int (*const ops[2])(int) = {twice, square};

__attribute__((noinline)) static s64 mix64(s64 a, s64 b) {
    u64 x = (u64)a * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return (s64)(x + (u64)b) >> 3;
}

__attribute__((noinline)) static unsigned divide(unsigned a, unsigned b) { return b ? a / b + a % b : 0; }

__attribute__((noinline)) static void copyBytes(char* dst, const char* src, int n) {
    for (int i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
}

int main(void) {
    int total = 0;
    for (int i = 0; i < 9; ++i) {
        total += classify(i, total);
    }
    for (int i = 0; i < 8; ++i) {
        pairs[i].a = ops[i & 1](i);
        pairs[i].b = (short)(i - 4);
        pairs[i].c = (unsigned char)(i * 40);
    }
    for (int i = 0; i < 8; ++i) {
        total += pairs[i].a + pairs[i].b + pairs[i].c;
    }
    static const char text[] = "Kestrune translated code";
    copyBytes(buffer + 1, text, sizeof text);
    total += buffer[5];
    s64 m = mix64(total, -12345);
    total ^= (int)(m & 0xFFFF);
    total += (int)divide(1000u + (unsigned)total, 7u);
    sink = total;
    return total;
}
