# Refusal test program: takes a case number and the address of a guest buffer
# from the inbound mailbox and does the one thing that case names, which the
# system must refuse by ending the program. Each case lies in a 64-byte slot.
# Should the refusal not come, the program stops with code 0x99.
_start:
    rdch    $20, 29
    rdch    $21, 29
    ila     $10, cases
    shli    $11, $20, 6
    a       $10, $10, $11
    bi      $10

    .align  64
cases:
# 0: a GET that runs off the end of main memory
    ila     $3, 0x3000
    ilhu    $4, 0x0fff
    iohl    $4, 0xfff0
    il      $5, 32
    brsl    $lr, kit_dma_get
    br      not_refused
    .align  64
# 1: a GET from an address in no guest region
    ila     $3, 0x3000
    ilhu    $4, 0x8000
    il      $5, 16
    brsl    $lr, kit_dma_get
    br      not_refused
    .align  64
# 2: a PUT that runs past the end of local store
    ila     $3, 0x3fff0
    ori     $4, $21, 0
    il      $5, 32
    brsl    $lr, kit_dma_put
    br      not_refused
    .align  64
# 3: a size the MFC cannot move
    ila     $3, 0x3000
    ori     $4, $21, 0
    il      $5, 3
    brsl    $lr, kit_dma_get
    br      not_refused
    .align  64
# 4: a quadword transfer at an unaligned local-store address
    ila     $3, 0x3008
    ori     $4, $21, 0
    il      $5, 16
    brsl    $lr, kit_dma_get
    br      not_refused
    .align  64
# 5: more than 16 KiB
    ila     $3, 0x3000
    ori     $4, $21, 0
    ila     $5, 0x4010
    brsl    $lr, kit_dma_get
    br      not_refused
    .align  64
# 6: a PUT to effective address 0
    ila     $3, 0x3000
    il      $4, 0
    il      $5, 16
    brsl    $lr, kit_dma_put
    br      not_refused
    .align  64
# 7: a non-zero high word of the effective address
    il      $8, 1
    il      $9, 16
    ila     $3, 0x3000
    wrch    16, $3
    wrch    17, $8
    wrch    18, $21
    wrch    19, $9
    wrch    20, $9
    il      $7, 0x40
    wrch    21, $7
    br      not_refused
    .align  64
# 8: a command word with bits above the command byte
    ila     $3, 0x3000
    ori     $4, $21, 0
    il      $5, 16
    ilhu    $7, 1
    iohl    $7, 0x40
    brsl    $lr, kit_dma_issue_cmd
    br      not_refused
    .align  64
# 9: a read of the outbound mailbox, which the SPU only writes
    rdch    $3, 28
    br      not_refused
    .align  64
# 10: a write to a channel the map leaves out
    wrch    3, $20
    br      not_refused
    .align  64
# 11: a write to a channel number past the map
    wrch    100, $20
    br      not_refused
    .align  64
# 12: a read of the last channel number
    rdch    $3, 127
    br      not_refused
    .align  64
# 13: the count of a channel number past the map
    rchcnt  $3, 70
    br      not_refused

not_refused:
    stop    0x99

# DMA command $7 of $5 bytes between local store $3 and effective address $4, tag 0.
kit_dma_issue_cmd:
    il      $8, 0
    wrch    16, $3
    wrch    17, $8
    wrch    18, $4
    wrch    19, $5
    wrch    20, $8
    wrch    21, $7
    bi      $lr

    .include "kit_spu.s"
