/* EE guest programs: one loadable image from 0x100000, entry at 0x100008 as in the console's
   boot executables. Nothing is placed below 0x100000, where the kernel and runtime areas live. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS {
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0x100000;
    .text : {
        LONG(0); LONG(0);          /* the 8 bytes before the entry, as in the boot ELF */
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    .rodata : { *(.rodata .rodata.*) } :text
    . = ALIGN(128);
    _gp = . + 0x7FF0;              /* -G0: nothing is gp-relative, but threads get a gp */
    .data : { *(.data .data.*) *(.sdata .sdata.*) } :data
    .bss (NOLOAD) : {
        _bss_start = .;
        *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
        . = ALIGN(16);
        _bss_end = .;
    } :data
    _end = .;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.pdr) *(.gnu.attributes) *(.comment) }
}
