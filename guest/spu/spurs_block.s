# A SPURS task. r3 = {EA of a 128-byte block, k}, r4 = {the taskset's
# arguments, 0}. GETs the block, adds k to its first twelve words, puts its
# task id, r4, its taskset's address and its SPU index into the next four
# quadwords, PUTs the block back and exits with code k. Tasks never touch
# local store below 0x3000.
    .org 0x3000
_start:
    ori     $81, $4, 0
    rotqbyi $82, $3, 4          # the EA
    rotqbyi $83, $3, 12         # k
    ila     $3, 0x6000
    ori     $4, $82, 0
    il      $5, 128
    il      $6, 1
    brsl    $lr, kit_dma_get
    il      $3, 2
    brsl    $lr, kit_dma_wait
    lqr     $9, splat_word0
    shufb   $84, $83, $83, $9
    ila     $10, 0x6000
    il      $11, 3
add_loop:
    lqd     $12, 0($10)
    a       $12, $12, $84
    stqd    $12, 0($10)
    ai      $10, $10, 16
    ai      $11, $11, -1
    brnz    $11, add_loop
    il      $3, 0
    brsl    $lr, cellSpursGetTaskId
    stqd    $3, 0($10)
    stqd    $81, 16($10)
    il      $3, 0
    brsl    $lr, cellSpursGetTasksetAddress
    stqd    $3, 32($10)
    il      $3, 0
    brsl    $lr, cellSpursGetCurrentSpuId
    stqd    $3, 48($10)
    ila     $3, 0x6000
    ori     $4, $82, 0
    il      $5, 128
    il      $6, 1
    brsl    $lr, kit_dma_put
    il      $3, 2
    brsl    $lr, kit_dma_wait
    ori     $3, $83, 0
    brsl    $lr, cellSpursTaskExit
    stop

    .align 16
splat_word0:
    .quad   0x00010203, 0x00010203, 0x00010203, 0x00010203

    .include "kit_spu.s"
    .include "spurs_spu.s"
