# SPU user event test program. For each value v from the inbound mailbox until
# 0: sends an event on port 7 with data v and data3 v * 16, and passes the
# reply on through the interrupt mailbox (port 0, bound to no queue: the
# outbound mailbox carries data3, so the PPU must not wait there meanwhile).
# Then one more value through the interrupt mailbox, on port 9.
_start:
    brsl    $lr, kit_mbox_read
    brz     $3, last
    ori     $4, $3, 0
    shli    $5, $3, 4
    il      $3, 7
    brsl    $lr, kit_send_event
    brsl    $lr, kit_intr_mbox_write
    br      _start
last:
    ilhu    $3, 0x0900
    iohl    $3, 0x0042
    brsl    $lr, kit_intr_mbox_write
    stop

    .include "kit_spu.s"
