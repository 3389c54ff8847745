/* Runs VU0 micro subroutines from EE code: the program copies its microcode into VU0 micro memory,
   hands vectors over in VU0 registers, starts one subroutine with VCALLMS and a second with
   VCALLMSR, and keeps what each left in the registers and in VU0 data memory. */

#define VU0_MICRO ((volatile unsigned int*)0x11000000)
#define VU0_DATA ((volatile unsigned int*)0x11004000)
#define SQUARE_ENTRY 13 /* pair index of the second subroutine (micro.vsm) */

extern const unsigned int vu0_micro[], vu0_micro_end[];

static const float a[4] __attribute__((aligned(16))) = {1.0f, 2.0f, 3.0f, 4.0f};
static const float b[4] __attribute__((aligned(16))) = {2.0f, 3.0f, 0.5f, 8.0f};

unsigned int sum_vf3[4] __attribute__((aligned(16)));
unsigned int sum_vf4[4] __attribute__((aligned(16)));
unsigned int sum_vf5[4] __attribute__((aligned(16)));
unsigned int sum_vi1, sum_vi2;
unsigned int square_vf6[4] __attribute__((aligned(16)));
unsigned int square_vi3;
unsigned int data_quad[8];
volatile float divisor = 3.0f;
volatile float third; /* EE code after the calls: rounds to nearest again */

int main(void) {
    volatile unsigned int* micro = VU0_MICRO;
    for (const unsigned int* p = vu0_micro; p < vu0_micro_end; ++p) {
        *micro++ = *p;
    }
    __asm__ volatile("lqc2    $vf1, 0(%0)\n\t"
                     "lqc2    $vf2, 0(%1)\n\t"
                     "ctc2    %2, $vi1\n\t"
                     "vcallms 0\n\t"
                     "sqc2    $vf3, 0(%3)\n\t"
                     "sqc2    $vf4, 0(%4)\n\t"
                     "sqc2    $vf5, 0(%5)"
                     :
                     : "r"(a), "r"(b), "r"(4), "r"(sum_vf3), "r"(sum_vf4), "r"(sum_vf5)
                     : "memory");
    __asm__ volatile("cfc2 %0, $vi1\n\tcfc2 %1, $vi2" : "=r"(sum_vi1), "=r"(sum_vi2));
    __asm__ volatile("ctc2     %1, $vi27\n\t"
                     "vcallmsr $vi27\n\t"
                     "sqc2     $vf6, 0(%2)\n\t"
                     "cfc2     %0, $vi3"
                     : "=r"(square_vi3)
                     : "r"(SQUARE_ENTRY), "r"(square_vf6)
                     : "memory");
    for (int n = 0; n < 8; ++n) {
        data_quad[n] = VU0_DATA[n];
    }
    third = 1.0f / divisor;
    return 0;
}
