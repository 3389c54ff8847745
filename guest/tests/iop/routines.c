/*
 * Small integer, string and memory routines that between them exercise division, multiplication,
 * shifts, signed and unsigned comparison, branching and unaligned access. They keep no state: a
 * result depends on the arguments and the caller's memory alone, so a run can be repeated and
 * compared. They stand apart from one another, except that iop_reverse measures its string with
 * iop_strlen. Lengths and terminators are taken on trust from the caller.
 */
#include "routines.h"

u32 iop_crc32(const u8* p, u32 n) {
    u32 crc = 0xFFFFFFFFu;
    for (u32 i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            /* Subtracting the low bit from 0 gives a mask of all ones or all zeros, so the
               polynomial is applied without a branch. */
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void iop_sort(s32* v, s32 n) {
    for (s32 i = 1; i < n; ++i) {
        s32 x = v[i], j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

u32 iop_gcd(u32 a, u32 b) {
    while (b != 0) {
        u32 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

u32 iop_isqrt(u32 x) {
    u32 r = 0, bit = 1u << 30;
    /* Starts at the largest power of four not above x. For x = 10 that is 4: r becomes 4 and x 6,
       then bit 1 leaves r = 3, the root rounded down. */
    while (bit > x) {
        bit >>= 2;
    }
    while (bit != 0) {
        if (x >= r + bit) {
            x -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return r;
}

/* b is never 0, and never -1 with a = INT_MIN. */
s32 iop_divmix(s32 a, s32 b) { return (s32)((u32)(a / b) * 31u + (u32)(a % b)); }

u32 iop_udivmix(u32 a, u32 b) { return (a / b) * 7u ^ (a % b); }

s64 iop_mul64(s32 a, s32 b) { return (s64)a * (s64)b + ((s64)(u32)a * (u32)b >> 7); }

u32 iop_shifts(u32 x, u32 n) {
    n &= 31;
    return (x << n) ^ (x >> n) ^ (u32)((s32)x >> n) ^ (x << 3) ^ (u32)((s32)x >> 29);
}

/* One bit per comparison, signed and unsigned. */
u32 iop_compare(s32 a, s32 b) {
    u32 m = 0;
    m |= (u32)(a < b) << 0;
    m |= (u32)((u32)a < (u32)b) << 1;
    m |= (u32)(a <= b) << 2;
    m |= (u32)(a == b) << 3;
    m |= (u32)(a > 0) << 4;
    m |= (u32)(a >= 0) << 5;
    m |= (u32)(a < -5) << 6;
    m |= (u32)((u32)a < 1000u) << 7;
    return m;
}

u32 iop_collatz(u32 x) {
    u32 steps = 0;
    /* The step limit ends the loop even if 3 * x + 1 wraps around and the sequence never reaches
       1. */
    while (x > 1 && steps < 10000) {
        x = (x & 1) ? 3 * x + 1 : x >> 1;
        ++steps;
    }
    return steps;
}

/* Dense enough for a jump table. */
u32 iop_classify(u32 x) {
    switch (x % 11) {
        case 0: return x * 3;
        case 1: return x + 17;
        case 2: return x ^ 0x5A5A;
        case 3: return x >> 2;
        case 4: return ~x;
        case 5: return x * x;
        case 6: return x - 1000;
        case 7: return x | 0x80000000u;
        case 8: return x & 0xFFFF;
        case 9: return x << 5;
        default: return 42;
    }
}

u32 iop_strlen(const char* s) {
    u32 n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

s32 iop_strcmp(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    /* Compared as unsigned bytes, so the sign of plain char, which differs between compilers,
       cannot change the result. */
    return (s32)(u8)*a - (s32)(u8)*b;
}

void iop_reverse(char* s) {
    u32 n = iop_strlen(s);
    for (u32 i = 0; i < n / 2; ++i) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
}

u32 iop_format(char* out, s32 value) {
    char digits[12];
    u32 n = 0, len = 0;
    /* Negated as unsigned, because -value would overflow for INT_MIN; its magnitude 2147483648
       fits. The caller's buffer needs up to 12 bytes: sign, ten digits and terminator. */
    u32 magnitude = value < 0 ? 0u - (u32)value : (u32)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        out[len++] = '-';
    }
    while (n > 0) {
        out[len++] = digits[--n];
    }
    out[len] = '\0';
    return len;
}

/* Packing lowers the alignment to 1, so the compiler may not use a plain word load, which faults
   on a MIPS address that is not a multiple of 4. */
struct __attribute__((packed)) unaligned_word {
    u32 v;
};

/* Word loads at every byte offset: the compiler reads them with back-to-back LWL/LWR pairs. */
u32 iop_unaligned_sum(const u8* p, u32 n) {
    u32 sum = 0;
    for (u32 i = 0; i + 4 <= n; ++i) {
        sum = sum * 33u + ((const struct unaligned_word*)(p + i))->v;
    }
    return sum;
}

/* Word stores at odd offsets: SWL/SWR pairs. */
void iop_unaligned_store(u8* p, u32 n, u32 seed) {
    /* Offsets run 1, 4, 7 and so on, so each store overwrites the last byte of the one before and
       their order matters. With n = 8 there are two, at 1 and 4. */
    for (u32 i = 1; i + 4 <= n; i += 3) {
        ((struct unaligned_word*)(p + i))->v = seed;
        seed = seed * 1103515245u + 12345u;
    }
}
