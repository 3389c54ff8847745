/* IOP test programs: one loadable image from 0x10000, where the module arena of IOP RAM starts.
   Code and data are addressed absolutely (-fno-pic), so the image runs where it is linked. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS {
    text PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS {
    . = 0x10000;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :text
    .rodata : { *(.rodata .rodata.*) } :text
    . = ALIGN(16);
    .data : { *(.data .data.*) *(.sdata .sdata.*) } :data
    .bss : {
        *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
        . = ALIGN(16);
    } :data
    _end = .;
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.pdr) *(.gnu.attributes) *(.comment) }
}
