# The interpreter benchmark's loop: integer, shuffle and quadword load/store
# instructions, eleven per iteration; the iteration count arrives in $3.
_start:
    ila     $20, 0x1000
    il      $7, 0x0f0e
loop:
    lqd     $4, 0($20)
    lqd     $5, 16($20)
    a       $6, $4, $5
    shufb   $8, $6, $4, $7
    xor     $9, $8, $5
    rotqbyi $11, $9, 4
    and     $12, $11, $6
    ah      $13, $12, $4
    stqd    $13, 32($20)
    ai      $3, $3, -1
    brnz    $3, loop
    stop
