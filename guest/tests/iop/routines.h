/* Routines run on the IOP interpreter and built for the host, whose results must agree. Only
   fixed-width arithmetic without undefined behaviour, so that both builds compute the same. */
#ifndef IOP_ROUTINES_H
#define IOP_ROUTINES_H

typedef unsigned int u32;
typedef int s32;
typedef unsigned char u8;
typedef unsigned long long u64;
typedef long long s64;

#ifdef __cplusplus
extern "C" {
#endif

u32 iop_crc32(const u8* p, u32 n);
void iop_sort(s32* v, s32 n);
u32 iop_gcd(u32 a, u32 b);
u32 iop_isqrt(u32 x);
s32 iop_divmix(s32 a, s32 b);
u32 iop_udivmix(u32 a, u32 b);
s64 iop_mul64(s32 a, s32 b);
u32 iop_shifts(u32 x, u32 n);
u32 iop_compare(s32 a, s32 b);
u32 iop_collatz(u32 x);
u32 iop_classify(u32 x);
u32 iop_strlen(const char* s);
s32 iop_strcmp(const char* a, const char* b);
void iop_reverse(char* s);
u32 iop_format(char* out, s32 value);
u32 iop_unaligned_sum(const u8* p, u32 n);
void iop_unaligned_store(u8* p, u32 n, u32 seed);

#ifdef __cplusplus
}
#endif

#endif
