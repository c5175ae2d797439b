# The SPU side of the SPURS library as task images carry it: each routine's
# words, which the system finds when it loads a task and replaces with a call
# of its own. Only the words that identify a routine are here; the system never
# runs them. Call with brsl $lr, NAME; arguments from $3, the result in $3.
# A word written 0 may differ between library builds: the system ignores it.

    .align 16
cellSpursTaskExit:
    .word 0x24004080, 0x24FF8081, 0x1CF80081, 0x3085F608, 0x3085FA09, 0x3EC0008A, 0x3F820407, 0xB0C2418A, 0x40800003, 0x1C310384, 0x2085FA06, 0x34000205, 0x3B810282, 0x35200100

    .align 16
cellSpursGetTaskId:
    .word 0x3085F605, 0x3F820284, 0x1C350202, 0x34000103, 0x3B808183, 0x35000000

    .align 16
cellSpursGetCurrentSpuId:
    .word 0x30803803, 0x3F820183, 0x35000000, 0x00200000

    .align 16
_cellSpursBarrierNotify:
    .word 0x40800007, 0, 0x24FF80D1, 0x040001D1, 0x41402083, 0x24FF00D3
    .org _cellSpursBarrierNotify + 0xE4
    .word 0x4CFFC41A, 0x56802818, 0x3F810407, 0x09268D19, 0xB1C2041B, 0x1C00440D, 0x3FE02809

    .align 16
_cellSpursBarrierWait:
    .word 0x40800007, 0, 0x24FF80D1, 0x040001D1, 0x41402083, 0x24FF00D3
    .org _cellSpursBarrierWait + 0x158
    .word 0x7C0005AC, 0x3FE0082D, 0x4080402A, 0x3FE0292B, 0x40800027, 0x36801628, 0x40800029

    .align 16
cellSpursGetTasksetAddress:
    .word 0x3085F605, 0x3F820284, 0x1C2E0202, 0x34000103, 0x3B808183, 0x35000000

    .align 16
cellSpursCreateTask2WithBinInfo:
    .word 0x0400028C, 0, 0x40800005, 0x3280808F, 0x4140208B, 0x24FEC0D4
    .org cellSpursCreateTask2WithBinInfo + 0x84
    .word 0x3FE10605, 0x1C080083, 0x3FE00602, 0, 0x21A00803, 0x40804012, 0x21A00882

    .align 16
cellSpursJoinTask2:
    .word 0x4080000C, 0, 0x7C000289, 0x24FE80D5, 0x040001D5, 0x24FF00D3
    .org cellSpursJoinTask2 + 0xE0
    .word 0x4080400B, 0x3280809D, 0x40800010, 0x3FBF281C, 0x40806815, 0x3FE12917, 0x4080020F

    .align 16
cellSpursCreateTask:
    .word 0x0400018F, 0, 0x04000214, 0x32800004, 0x04000292, 0x24004080
    .org cellSpursCreateTask + 0x88
    .word 0x4140208A, 0x3FE10904, 0x3FE10A9E, 0x6084880A, 0x1403C21D, 0x141FCF1C, 0x7C000E9B

    .align 16
cellSpursExit:
    .word 0x40800003, 0, 0x24004080, 0x24FF8081, 0x1CF80081, 0x3F820386, 0x1C310302, 0x34000105, 0x3B808284, 0x35200200

    .align 16
cellSpursShutdownTaskset:
    .word 0x40800008, 0x3FE10185, 0x41402084, 0x78020187, 0x60848884, 0x36000386
    .org cellSpursShutdownTaskset + 0x40
    .word 0x4080000B, 0x21A00807, 0x40806804, 0x21A00882, 0x21A00906, 0x21A00987
