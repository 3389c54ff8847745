/* A module writing through the I/O manager: it registers the device "ram" (one small file, each
   descriptor's position in its record's own word), writes a file there, reads it back from an
   offset, reads a host file, and prints what the refused opens answer. */
#include "irx.h"

IRX_MODULE_NAME("tfiles");

/* The one file's bytes, of which the first storeSize are valid. Both outlive a descriptor, which
   is how the later open finds what the first one wrote. */
static char store[64];
static int storeSize;

static int ramOpen(IoFile* file, const char* name, int flags) {
    if (strcmp(name, "note") != 0) {
        return -2;
    }
    if (flags & O_TRUNC) {
        storeSize = 0;
    }
    /* privdata holds the position as a plain number, not a pointer, so each open starts at 0
       without moving other descriptors. */
    file->privdata = 0;
    return 0;
}

static int ramClose(IoFile* file) {
    (void)file;
    return 0;
}

static int ramRead(IoFile* file, void* buffer, int size) {
    int position = (int)file->privdata;
    int n = storeSize - position;
    if (n > size) {
        n = size;
    }
    /* Truncation through another descriptor can leave this position past the end; that reads as
       end of file. */
    if (n < 0) {
        n = 0;
    }
    memcpy(buffer, store + position, n);
    file->privdata = (void*)(position + n);
    return n;
}

static int ramWrite(IoFile* file, const void* buffer, int size) {
    int position = (int)file->privdata;
    /* A write that does not fit is cut short: at position 60, 10 bytes become 4, and the caller
       sees the smaller count. */
    if (size > (int)sizeof store - position) {
        size = (int)sizeof store - position;
    }
    memcpy(store + position, buffer, size);
    position += size;
    if (position > storeSize) {
        storeSize = position;
    }
    file->privdata = (void*)position;
    return size;
}

static int ramLseek(IoFile* file, int offset, int whence) {
    int position = whence == 0 ? offset : whence == 1 ? (int)file->privdata + offset : storeSize + offset;
    /* The end itself is allowed but nothing beyond it, so a write cannot leave a gap of stale
       bytes. A refused seek keeps the old position. */
    if (position < 0 || position > storeSize) {
        return -22;
    }
    file->privdata = (void*)position;
    return position;
}

static DeviceOps ops = {0, 0, 0, ramOpen, ramClose, ramRead, ramWrite, ramLseek};
static Device ram = {"ram", 0x10, 1, "memory files", &ops};

static int readAll(const char* path, int offset, char* text, int size) {
    int fd = open(path, O_RDONLY);
    int n;
    if (fd < 0) {
        return fd;
    }
    if (offset != 0) {
        lseek(fd, offset, 0);
    }
    /* One byte is kept back for the terminator, which a failed read puts at the start. */
    n = read(fd, text, size - 1);
    text[n < 0 ? 0 : n] = 0;
    close(fd);
    return n;
}

__attribute__((section(".text.start"))) int _start(int argc, char** argv) {
    static const char note[] = "written through ioman";
    char text[64];
    int fd, n, misuse, closed, refused[5];
    (void)argc;
    (void)argv;
    if (AddDrv(&ram) != 0) {
        return 1;
    }
    fd = open("ram0:note", O_WRONLY | O_CREAT | O_TRUNC);
    n = write(fd, note, sizeof note - 1);
    /* ramRead does not look at the open mode, so any refusal here is the I/O manager's own. */
    misuse = read(fd, text, 4);
    closed = close(fd);
    printf("ram write fd=%d n=%d read-on-write-only=%d close=%d\n", fd, n, misuse, closed);
    /* Skipping 8 of the 21 bytes written leaves 13, "through ioman". */
    n = readAll("ram0:note", 8, text, sizeof text);
    printf("ram read %d: %s\n", n, text);
    n = readAll("host0:greeting.txt", 0, text, sizeof text);
    printf("host read %d: %s\n", n, text);
    refused[0] = open("host0:../secret.txt", O_RDONLY);
    refused[1] = open("host0:/secret.txt", O_RDONLY);
    refused[2] = open("host0:greeting.txt", O_WRONLY);
    refused[3] = open("nodev0:x", O_RDONLY);
    /* This one reaches ramOpen, which knows only "note" and answers -2. */
    refused[4] = open("ram0:other", O_RDONLY);
    printf("refused %d %d %d %d %d\n", refused[0], refused[1], refused[2], refused[3], refused[4]);
    return 0;
}
