# The SPU side of the kit: subroutines for mailboxes, DMA and SPU user events.
# Call with brsl $lr, NAME; arguments in $3 to $6, the result in $3; $7 and $8
# are used as scratch.

# $3 = the next value of the inbound mailbox (waits while it is empty).
kit_mbox_read:
    rdch    $3, 29
    bi      $lr

# Writes $3 to the outbound mailbox (waits while it is full).
kit_mbox_write:
    wrch    28, $3
    bi      $lr

# Writes $3 to the outbound interrupt mailbox.
kit_intr_mbox_write:
    wrch    30, $3
    bi      $lr

# DMA of $5 bytes between local store $3 and effective address $4, tag $6.
kit_dma_get:
    il      $7, 0x40
    br      kit_dma_issue
kit_dma_put:
    il      $7, 0x20
kit_dma_issue:
    il      $8, 0
    wrch    16, $3
    wrch    17, $8
    wrch    18, $4
    wrch    19, $5
    wrch    20, $6
    wrch    21, $7
    bi      $lr

# Waits for the tags of mask $3; $3 = the completed tags.
kit_dma_wait:
    wrch    22, $3
    wrch    23, $3
    rdch    $3, 24
    bi      $lr

# Sends an SPU user event on port $3 with 24 bits of data $4 and data3 $5;
# $3 = the reply: 0 when sent, else the error (busy when the queue is full).
kit_send_event:
    wrch    28, $5
    shli    $3, $3, 24
    ilhu    $8, 0x00ff
    iohl    $8, 0xffff
    and     $4, $4, $8
    or      $3, $3, $4
    wrch    30, $3
    rdch    $3, 29
    bi      $lr
