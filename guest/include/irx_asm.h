/* Assembler macros for IOP modules (include from a .S file).

   irx_imports NAME       starts the import table of the library NAME (at most 8 characters)
   irx_import FUNC, INDEX a stub: calling FUNC calls export INDEX of that library
   irx_imports_end        ends the table
   irx_exports NAME, SYM  starts an export table named NAME at the global label SYM (.data)
   irx_export FUNC        the next export index is FUNC
   irx_exports_end        ends the table

   Stubs are never patched: the IOP recognises each call of a stub as it happens. */

.macro irx_imports name
    .section .text
    .set push
    .set noreorder
    .balign 4
    .word 0x41E00000, 0, 0x0101
1:  .ascii "\name"
    .space 8 - (. - 1b)
.endm

.macro irx_import function, index
    .globl \function
    .type \function, @function
\function:
    jr $ra
    addiu $zero, $zero, \index
.endm

.macro irx_imports_end
    .word 0, 0
    .set pop
.endm

.macro irx_exports name, symbol
    .section .data
    .balign 4
    .globl \symbol
\symbol:
    .word 0x41C00000, 0, 0x0101
2:  .ascii "\name"
    .space 8 - (. - 2b)
.endm

.macro irx_export function
    .word \function
.endm

.macro irx_exports_end
    .word 0
.endm
