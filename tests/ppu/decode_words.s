# One instruction per line; the build turns each into a {text, word} pair.
add 3,3,4
addo 3,3,4
add. 5,6,7
mflr 3
mfctr 9
mtctr 12
sync
sync 1
eieio
lwarx 3,0,4
stwcx. 3,0,4
icbi 0,3
mfcr 3
mfocrf 3,128
mtcrf 255,3
mtocrf 1,3
vrlb 1,2,3
vperm 1,2,3,4
vsldoi 1,2,3,5
vcmpequb. 1,2,3
vspltisw 4,-1
lvx 2,3,4
stvx 2,3,4
dstst 3,4,1
b .+16
bl .-8
ba 0x100
bc 12,2,.+8
bdnz .-4
blr
bctrl
bclrl 20,0
sc
cmpwi 7,3,-5
cmpld 1,4,5
addi 3,1,-16
lwz 9,8(31)
std 0,16(1)
ldu 4,-8(5)
lwa 6,4(7)
stdu 1,-112(1)
rlwinm. 3,4,5,6,7
rldicl 3,4,63,1
rldicr 3,4,1,62
rldcl 3,4,5,8
sradi 3,4,40
sradi 3,4,5
fmadd 1,2,3,4
fmuls 1,2,5
fadd. 1,2,3
fcmpu 3,1,2
mtfsfi 7,9
mtfsf 255,1
mcrf 2,5
crxor 6,6,6
dcbt 3,4
dcbz 3,4
divw 3,4,5
divwo. 3,4,5
mulhw 3,4,5
neg 3,4
nego 3,4
mftb 5
mcrxr 3
fsel 1,2,3,4
mffs 5
extsw. 3,4
