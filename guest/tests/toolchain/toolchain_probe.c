/* Touches .text, .rodata, .data and .bss so that every segment kind is present. */
static const int table[4] = {3, 1, 4, 1};
int counter = 5;
static int scratch[64];

int main(void) {
    int sum = counter;
    for (int i = 0; i < 4; ++i) {
        scratch[i] = table[i] * sum;
        sum += scratch[i];
    }
    return sum;
}
