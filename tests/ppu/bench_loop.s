# The interpreter benchmark: a long integer loop, then a return to address 0.
li 3,0
li 5,0
lis 4,0x100
addi 3,3,1
add 5,5,3
cmpw 3,4
bne .-12
blr
