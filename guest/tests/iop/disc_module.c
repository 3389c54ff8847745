/* The disc reader as an IRX module: its start reads the disc file its first argument names into
   memory it allocates, and leaves the report at the address its second argument gives (hex). */

typedef unsigned int u32;

struct DiscReadReport;
int discReadFile(const char* path, struct DiscReadReport* report, unsigned char* buffer);
void* AllocSysMemory(int type, u32 size, void* address);

enum { kReportWords = 10, kBufferBytes = 8 * 2048 };

__asm__(".pushsection .iopmod.name, \"\"\n.ascii \"discread\"\n.popsection");

static u32 parseHex(const char* text) {
    u32 value = 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text += 2;
    }
    for (; *text; ++text) {
        const char c = *text;
        const u32 digit = c >= '0' && c <= '9'   ? (u32)(c - '0')
                          : c >= 'a' && c <= 'f' ? (u32)(c - 'a' + 10)
                          : c >= 'A' && c <= 'F' ? (u32)(c - 'A' + 10)
                                                 : 16;
        if (digit == 16) {
            break;
        }
        value = value * 16 + digit;
    }
    return value;
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    if (argc < 3) {
        return 1;
    }
    u32* report = (u32*)parseHex(argv[2]);
    unsigned char* buffer = (unsigned char*)AllocSysMemory(0, kBufferBytes, 0);
    if (buffer == 0) {
        return 1;
    }
    report[kReportWords] = (u32)buffer; /* where the host finds the bytes */
    discReadFile(argv[1], (struct DiscReadReport*)report, buffer);
    return 0; /* resident: the buffer stays its own */
}
