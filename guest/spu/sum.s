# Raw-SPU test program loaded from a file. First run: adds the two values of the
# inbound mailbox and writes the sum to the outbound mailbox. Second run (after
# the stop): takes one value, sends it times 16 through the interrupt mailbox
# and leaves it at local-store address 0x3000.
_start:
    rdch    $3, 29
    rdch    $4, 29
    a       $5, $3, $4
    wrch    28, $5
    stop    0x101
    rdch    $6, 29
    shli    $7, $6, 4
    wrch    30, $7
    stqa    $7, 0x3000
    stop    0x102
