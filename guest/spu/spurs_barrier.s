# A SPURS task that meets its fellows at a barrier twice. r3 = {EA of the
# barrier record, EA of a 128-byte block << 32 | index i}. In round r (1 and
# 2) it PUTs a quadword of r into slot i of the block, notifies the barrier
# and waits on it. Then it sums the first words of slots 0 to 2, PUTs the sum
# into slot 4 + i and exits with it: 6 when every task finished round 2
# before any went on. A wait saves the task: only r0-r3, r80-r127 and the
# local store its pattern names survive it.
    .org 0x3000
_start:
    ori     $80, $3, 0          # the barrier record, in the preferred doubleword
    rotqbyi $81, $3, 8          # the block's EA
    rotqbyi $82, $3, 12         # i
    shli    $83, $82, 4
    a       $83, $83, $81       # slot i
    ai      $84, $83, 64        # slot 4 + i
    il      $85, 1
    brsl    $lr, put_round
    brsl    $lr, meet
    il      $85, 2
    brsl    $lr, put_round
    brsl    $lr, meet
    ila     $3, 0x6100
    ori     $4, $81, 0
    il      $5, 48
    il      $6, 1
    brsl    $lr, kit_dma_get
    il      $3, 2
    brsl    $lr, kit_dma_wait
    ila     $10, 0x6100
    lqd     $11, 0($10)
    lqd     $12, 16($10)
    lqd     $13, 32($10)
    a       $11, $11, $12
    a       $86, $11, $13
    stqd    $86, 0x100($10)
    ila     $3, 0x6200
    ori     $4, $84, 0
    il      $5, 16
    il      $6, 1
    brsl    $lr, kit_dma_put
    il      $3, 2
    brsl    $lr, kit_dma_wait
    ori     $3, $86, 0
    brsl    $lr, cellSpursTaskExit
    stop

# PUTs a quadword of $85 into slot i; returns through $87.
put_round:
    ori     $87, $lr, 0
    ila     $10, 0x6000
    stqd    $85, 0($10)
    ila     $3, 0x6000
    ori     $4, $83, 0
    il      $5, 16
    il      $6, 1
    brsl    $lr, kit_dma_put
    il      $3, 2
    brsl    $lr, kit_dma_wait
    bi      $87

# Notifies the barrier, then waits for it; returns through $87.
meet:
    ori     $87, $lr, 0
    ori     $3, $80, 0
    il      $4, 1
    brsl    $lr, _cellSpursBarrierNotify
    ori     $3, $80, 0
    il      $4, 1
    brsl    $lr, _cellSpursBarrierWait
    bi      $87

    .include "kit_spu.s"
    .include "spurs_spu.s"
