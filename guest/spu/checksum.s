# Raw-SPU test program embedded in the executable and copied in through the
# window. Sends through the outbound mailbox: the sum of the 32 words of its
# table, the first table quadword byte-reversed (its preferred word), the square
# of the sum through single-precision floating point, and the sum of the table's
# bytes counted by a subroutine.
_start:
    ila     $10, table
    il      $11, 8
    il      $12, 0
loop:
    lqd     $3, 0($10)
    a       $12, $12, $3
    ai      $10, $10, 16
    ai      $11, $11, -1
    brnz    $11, loop
    rotqbyi $4, $12, 4
    a       $12, $12, $4
    rotqbyi $4, $12, 8
    a       $12, $12, $4
    wrch    28, $12

    lqa     $5, table
    lqa     $14, reverse
    shufb   $6, $5, $5, $14
    wrch    28, $6

    csflt   $7, $12, 0
    fm      $8, $7, $7
    cflts   $9, $8, 0
    wrch    28, $9

    ila     $10, table
    brsl    $lr, count_bits
    wrch    28, $3
    stop

# $3 = the number of one bits in the 128 bytes at $10.
count_bits:
    il      $3, 0
    il      $11, 8
count_loop:
    lqd     $15, 0($10)
    cntb    $16, $15
    sumb    $17, $16, $16
    andi    $18, $17, 0xff
    a       $3, $3, $18
    ai      $10, $10, 16
    ai      $11, $11, -1
    brnz    $11, count_loop
    rotqbyi $4, $3, 4
    a       $3, $3, $4
    rotqbyi $4, $3, 8
    a       $3, $3, $4
    bi      $lr

    .align 16
table:
    .word 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16
    .word 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32
reverse:
    .quad 0x0f0e0d0c, 0x0b0a0908, 0x07060504, 0x03020100
