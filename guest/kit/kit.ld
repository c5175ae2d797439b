/* Layout of a kit executable. The loader gives program header 0 read and
   execute, program header 1 read and write, so the header order is fixed.
   Both segments sit low in main memory; the guest heap starts right after
   the image. */
OUTPUT_FORMAT("elf64-powerpc")
OUTPUT_ARCH(powerpc:common64)
ENTRY(__kit_entry)

PHDRS
{
  code PT_LOAD FLAGS(5);
  data PT_LOAD FLAGS(6);
  proc_param 0x60000001 FLAGS(4);
  prx_param 0x60000002 FLAGS(4);
}

SECTIONS
{
  . = 0x10000;
  .text : {
    *(.text.kit.start)
    *(.text .text.*)
  } :code
  /* The import call stubs end the code: the checker finds them here. */
  .kit.stubs : ALIGN(4) { KEEP(*(.kit.stubs)) }
  __kit_code_end = .;
  .rodata : { *(.rodata .rodata.*) }
  .sys_proc_param : ALIGN(8) { KEEP(*(.sys_proc_param)) } :code :proc_param
  .sys_proc_prx_param : ALIGN(8) { KEEP(*(.sys_proc_prx_param)) } :code :prx_param
  .lib.stub : ALIGN(4) {
    __lib_stub_top = .;
    KEEP(*(.lib.stub))
    __lib_stub_btm = .;
  } :code
  .lib.fnid : ALIGN(4) { KEEP(*(.lib.fnid)) } :code
  .lib.name : { KEEP(*(.lib.name)) } :code

  . = ALIGN(0x10000);
  /* gcc's own 24-byte descriptors: function pointers point here. */
  .opd : ALIGN(8) { __kit_opd = .; KEEP(*(.opd)) } :data
  /* The loader's 8-byte descriptors: the entry first, then one slot per gcc
     descriptor (filled by the post-link step), then the end of the code, so
     that every function lies below the highest descriptor. */
  .opd32 : ALIGN(8) {
    KEEP(*(.opd32.entry))
    __kit_fdesc = .;
    . += SIZEOF(.opd) / 3;
    KEEP(*(.opd32.end))
  }
  .lib.slot : ALIGN(4) { KEEP(*(.lib.slot)) }
  .data : { *(.data .data.*) }
  .branch_lt : ALIGN(8) { *(.branch_lt) }
  .got : ALIGN(256) { *(.got .toc) }
  .bss : { *(.bss .bss.*) *(COMMON) }

  /DISCARD/ : { *(.comment) *(.note.*) *(.eh_frame) *(.gnu.attributes) }
}
