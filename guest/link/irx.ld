/* IOP modules in the IRX form: one image linked at 0 (the loader moves it to its place in the module
   arena and adds the load base to every relocated word), and a program header of type 0x70000080
   over the module-info record: +0 a word not read, +4 the entry point, +8 the gp value, then the
   section sizes, the version and the name. Link with --emit-relocs; nxr-irx-form finishes the file. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

PHDRS {
    iopmod 0x70000080;
    image PT_LOAD FLAGS(7);
}

SECTIONS {
    . = 0;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    } :image
    .rodata : { *(.rodata .rodata.*) } :image
    . = ALIGN(16);
    .data : { *(.data .data.*) *(.sdata .sdata.*) } :image
    .bss : {
        *(.bss .bss.*) *(.sbss .sbss.*) *(COMMON)
        . = ALIGN(16);
    } :image
    _end = .;
    _gp = ALIGN(16) + 0x7FF0;
    .iopmod 0 (INFO) : {
        LONG(0xFFFFFFFF)
        LONG(_start)
        LONG(_gp)
        LONG(SIZEOF(.text) + SIZEOF(.rodata))
        LONG(SIZEOF(.data))
        LONG(SIZEOF(.bss))
        SHORT(0x0101)
        KEEP(*(.iopmod.name))
        BYTE(0)
    } :iopmod
    /DISCARD/ : { *(.MIPS.abiflags) *(.reginfo) *(.note*) *(.pdr) *(.gnu.attributes) *(.comment) }
}
