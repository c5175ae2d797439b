# A SPURS task that makes a task and joins it from SPU code. r3 = {EA of its
# taskset record, EA of the child's image << 32 | EA of the child's block}.
# The child gets the argument {the block, 20}; the parent exits with the
# child's exit code + 100, or with the error of the create or the join.
    .org 0x3000
_start:
    ori     $80, $3, 0
    rotqbyi $5, $3, 4
    fsmbi   $10, 0x0F00
    and     $5, $5, $10         # {0, image}
    rotqbyi $9, $3, 8
    and     $9, $9, $10         # {0, block, 0, 0}
    il      $11, 20
    fsmbi   $12, 0x000F
    and     $11, $11, $12
    or      $9, $9, $11         # {0, block, 0, 20}
    ila     $4, 0x6000
    il      $6, 0
    il      $7, 0
    il      $8, 0
    brsl    $lr, cellSpursCreateTask
    brnz    $3, failed
    ori     $3, $80, 0
    ila     $10, 0x6000
    lqd     $4, 0($10)
    ila     $5, 0x6010
    brsl    $lr, cellSpursJoinTask2
    brnz    $3, failed
    ila     $10, 0x6010
    lqd     $3, 0($10)
    ai      $3, $3, 100
failed:
    brsl    $lr, cellSpursTaskExit
    stop

    .include "kit_spu.s"
    .include "spurs_spu.s"
