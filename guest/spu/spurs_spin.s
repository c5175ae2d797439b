# A SPURS task that never ends by itself.
    .org 0x3000
_start:
    br      _start
