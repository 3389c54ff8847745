/* Integer routines measured translated against their native build (bench/translated_bench). */
typedef unsigned int u32;

u32 kernel_checksum(const unsigned char* p, int n) {
    u32 a = 1, b = 0;
    for (int i = 0; i < n; ++i) {
        a = (a + p[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

u32 kernel_crc(const unsigned char* p, int n) {
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void kernel_sort(int* v, int n) {
    for (int i = 1; i < n; ++i) {
        int x = v[i], j = i - 1;
        while (j >= 0 && v[j] > x) {
            v[j + 1] = v[j];
            --j;
        }
        v[j + 1] = x;
    }
}

int main(void) { return 0; }
