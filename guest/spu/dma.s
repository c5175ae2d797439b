# DMA test program. Takes an effective address and a size (a multiple of 16,
# at most 16 KiB) from the inbound mailbox, GETs the buffer, adds 1 to every
# word while summing the words as they came, PUTs it back and sends the sum.
# Then echoes: each value v from the inbound mailbox goes back as v + 1 through
# the outbound mailbox and v + 2 through the interrupt mailbox, until v is 0.
_start:
    rdch    $20, 29
    rdch    $21, 29
    ila     $3, 0x1000
    ori     $4, $20, 0
    ori     $5, $21, 0
    il      $6, 5
    brsl    $lr, kit_dma_get
    il      $3, 0x20
    brsl    $lr, kit_dma_wait
    ila     $10, 0x1000
    rotmi   $11, $21, -4
    il      $12, 0
add_loop:
    lqd     $13, 0($10)
    a       $12, $12, $13
    ai      $13, $13, 1
    stqd    $13, 0($10)
    ai      $10, $10, 16
    ai      $11, $11, -1
    brnz    $11, add_loop
    rotqbyi $14, $12, 4
    a       $12, $12, $14
    rotqbyi $14, $12, 8
    a       $12, $12, $14
    ila     $3, 0x1000
    ori     $4, $20, 0
    ori     $5, $21, 0
    il      $6, 5
    brsl    $lr, kit_dma_put
    il      $3, 0x20
    brsl    $lr, kit_dma_wait
    ori     $3, $12, 0
    brsl    $lr, kit_mbox_write
echo:
    brsl    $lr, kit_mbox_read
    brz     $3, done
    ori     $15, $3, 0
    ai      $3, $15, 1
    brsl    $lr, kit_mbox_write
    ai      $3, $15, 2
    brsl    $lr, kit_intr_mbox_write
    br      echo
done:
    stop

    .include "kit_spu.s"
