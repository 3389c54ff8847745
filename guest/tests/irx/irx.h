/* What the test modules call: the IOP libraries of imports.S and the module's own name. */
#ifndef NXR_TEST_IRX_H
#define NXR_TEST_IRX_H

/* The name in the module-info record. */
#define IRX_MODULE_NAME(text) \
    __asm__(".pushsection .iopmod.name, \"\"\n.ascii \"" text "\"\n.popsection")

typedef __builtin_va_list va_list;

int printf(const char* format, ...);
int puts(const char* text);
int Kprintf(const char* format, ...);

typedef unsigned int jmp_buf[12];
int setjmp(jmp_buf buffer);
void longjmp(jmp_buf buffer, int value) __attribute__((noreturn));
void* memcpy(void* destination, const void* source, unsigned size);
int sprintf(char* buffer, const char* format, ...);
int strcmp(const char* a, const char* b);
unsigned strlen(const char* text);

void* AllocSysMemory(int type, unsigned size, void* address);
int FreeSysMemory(void* address);

int RegisterLibraryEntries(void* exports);
int ReleaseLibraryEntries(void* exports);

#endif
