/* The sample's storage run (storage.h). Every card call is answered at once; its result comes from
   sceMcSync, which this run asks after each call. */
#include "storage.h"

int sprintf(char* dest, const char* format, ...);
int puts(const char* text);

struct SampleCdFile {
    unsigned int lbn;
    unsigned int size;
    char name[16];
    unsigned char date[8];
};
int sceCdInit(int mode);
int sceCdSearchFile(struct SampleCdFile* file, const char* name);
int sceCdRead(unsigned int lbn, unsigned int sectors, void* buffer, void* mode);
int sceCdSync(int mode);
int fioOpen(const char* name, int flags);
int fioRead(int fd, void* buffer, int size);
int fioClose(int fd);
int sceMcInit(void);
int sceMcMkdir(int port, int slot, const char* name);
int sceMcOpen(int port, int slot, const char* name, int flags);
int sceMcRead(int fd, void* buffer, int size);
int sceMcWrite(int fd, const void* buffer, int size);
int sceMcClose(int fd);
int sceMcSync(int mode, int* command, int* result);
struct SampleDirArgs {
    int mode;
    int maximum;
    void* table;
};
int sampleMcGetDir(int port, int slot, const char* pattern, struct SampleDirArgs* args);

/* The unit sceCdRead counts in: a disc sector holds 2048 bytes, so a file's byte size must be
   turned into whole sectors before it is read. */
#define SECTOR_BYTES 2048
#define MC_READ 1
#define MC_WRITE 2
#define MC_CREATE 0x200
#define MC_TRUNCATE 0x400

/* One record of the folder listing, 64 bytes with the name at offset 32. The card library writes
   this layout, so a field moved or resized here would garble each name and size printed. */
struct SampleMcEntry {
    unsigned char created[8];
    unsigned char modified[8];
    unsigned int size;
    unsigned short attributes;
    unsigned char reserved[10];
    char name[32];
};

/* The fields fill 32 bytes with no padding between them, so comparing two records byte by byte
   compares nothing but their contents. */
struct SampleSave {
    char magic[8];
    int level;
    int score;
    char hero[16];
};

/* Each buffer handed to the disc and card calls starts on a 64-byte boundary, the size of an EE
   data cache line, as suits memory that DMA fills behind the cache. */
static unsigned char sectors[2 * SECTOR_BYTES] __attribute__((aligned(64)));
static unsigned char viaFio[2 * SECTOR_BYTES] __attribute__((aligned(64)));
static struct SampleMcEntry entries[8] __attribute__((aligned(64)));
static struct SampleSave saved __attribute__((aligned(64)));
static struct SampleSave loaded __attribute__((aligned(64)));

/* The result of the card call just made. */
static int mcResult(void) {
    /* The card calls return before their work is done, so a descriptor or byte count comes from
       here and not from the call itself. Mode 0 waits for the command to end. Unless sceMcSync
       answers 1, the result is -100, which no caller can take for a count or a descriptor. */
    int command = 0, result = -100;
    return sceMcSync(0, &command, &result) == 1 ? result : -100;
}

static int sameBytes(const void* a, const void* b, int n) {
    const unsigned char* x = a;
    const unsigned char* y = b;
    for (int i = 0; i < n; ++i) {
        if (x[i] != y[i]) {
            return 0;
        }
    }
    return 1;
}

/* The file's first line, cut at 40 characters. */
static void printFirstLine(const char* label, const unsigned char* text, int size) {
    char first[41];
    int n = 0;
    /* The size is tested before the byte is read, since the text of a disc file carries no
       terminating zero. */
    while (n < size && n < 40 && text[n] != '\n') {
        first[n] = (char)text[n];
        ++n;
    }
    first[n] = 0;
    char line[96];
    sprintf(line, "[sample] %s: %s", label, first);
    puts(line);
}

static int readDiscFile(void) {
    struct SampleCdFile file;
    char line[96];
    sceCdInit(0);
    /* A file above 4096 bytes is turned away here with the same message, which keeps the sector
       count below at 2 or less and the read inside the buffer. */
    if (sceCdSearchFile(&file, "\\DATA\\README.TXT;1") != 1 || file.size > sizeof sectors) {
        puts("[sample] disc: README.TXT not found");
        return -1;
    }
    /* Rounds up to whole sectors: 100 bytes take 1, 2048 take 1 and 2049 take 2. */
    const unsigned int count = (file.size + SECTOR_BYTES - 1) / SECTOR_BYTES;
    /* sceCdRead only starts the transfer; the buffer may be used once sceCdSync(0) has waited for
       its end. */
    if (sceCdRead(file.lbn, count, sectors, 0) != 1 || sceCdSync(0) != 0) {
        puts("[sample] disc: sceCdRead failed");
        return -1;
    }
    sprintf(line, "[sample] disc: %s is %d bytes", file.name, (int)file.size);
    puts(line);
    printFirstLine("disc by sceCd", sectors, (int)file.size);

    const int fd = fioOpen("cdrom0:\\DATA\\README.TXT;1", 1);
    /* Asks for the whole buffer and not for file.size, so a length that differs from the
       directory's shows in the count. After a failed open the count is -1, which cannot equal the
       size, and the bytes are not compared. */
    const int got = fd >= 0 ? fioRead(fd, viaFio, sizeof viaFio) : -1;
    if (fd >= 0) {
        fioClose(fd);
    }
    sprintf(line, "[sample] disc by fio: %d bytes, %s", got,
            got == (int)file.size && sameBytes(sectors, viaFio, got) ? "the same as by sceCd"
                                                                    : "NOT the same as by sceCd");
    puts(line);
    return 0;
}

static void saveAndLoad(void) {
    char line[96];
    /* Eight letters fill the field with no room for a terminator, so magic must not be printed as
       a string. */
    const char magic[8] = {'K', 'E', 'S', 'T', 'R', 'U', 'N', 'E'};
    for (int i = 0; i < 8; ++i) {
        saved.magic[i] = magic[i];
    }
    saved.level = 2;
    saved.score = 31337;
    const char hero[] = "Quill";
    for (int i = 0; i < (int)sizeof hero; ++i) {
        saved.hero[i] = hero[i];
    }

    sceMcInit();
    /* The folder has to exist before a file can be opened in it. The result is only printed, so a
       folder that is already there does not stop the save. */
    sceMcMkdir(0, 0, "/KESTRUNE");
    const int made = mcResult();
    sceMcOpen(0, 0, "/KESTRUNE/SAVE.DAT", MC_WRITE | MC_CREATE | MC_TRUNCATE);
    int fd = mcResult();
    sceMcWrite(fd, &saved, sizeof saved);
    const int written = mcResult();
    sceMcClose(fd);
    const int closed = mcResult();
    sprintf(line, "[sample] card 1 save: folder %d, %d bytes written", made, written);
    puts(line);
    if (closed != 0 || written != (int)sizeof saved) {
        puts("[sample] card 1 save failed");
        return;
    }

    struct SampleDirArgs args = {0, 8, entries};
    sampleMcGetDir(0, 0, "/KESTRUNE/*", &args);
    const int listed = mcResult();
    sprintf(line, "[sample] card 1 folder: %d entries", listed);
    puts(line);
    /* A failed listing gives a negative count and prints no entries; the limit of 8 is the size of
       the table. */
    for (int i = 0; i < listed && i < 8; ++i) {
        sprintf(line, "[sample] card 1 entry: %s %d", entries[i].name, (int)entries[i].size);
        puts(line);
    }

    sceMcOpen(0, 0, "/KESTRUNE/SAVE.DAT", MC_READ);
    fd = mcResult();
    sceMcRead(fd, &loaded, sizeof loaded);
    const int read = mcResult();
    sceMcClose(fd);
    /* The result is not needed, but the close must be finished before another card call is made. */
    mcResult();
    sprintf(line, "[sample] card 1 load: %d bytes, %s", read,
            read == (int)sizeof loaded && sameBytes(&saved, &loaded, sizeof saved) ? "the record matches"
                                                                                 : "the record DIFFERS");
    puts(line);
    sprintf(line, "[sample] card 1 record: level %d, score %d", loaded.level, loaded.score);
    puts(line);
}

void storageRun(void) {
    readDiscFile();
    saveAndLoad();
}
