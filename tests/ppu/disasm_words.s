# One line per instruction; the disassembler test looks each up by its text.
ori 0, 0, 0
ori 3, 3, 0
ori 3, 4, 0x1234
addi 3, 0, -1
addi 3, 4, 16
addis 3, 0, 0x8000
addis 3, 4, -1
or 3, 4, 4
or. 3, 4, 4
or 3, 4, 5
nor 3, 4, 4
nor. 3, 4, 5
b .-4
bl .-4
ba 0x100
bc 12, 2, .+8
bcl 12, 2, .-8
bclrl 20, 0
bclr 12, 2, 1
bcctrl 20, 0
bcctr 12, 2
sc
creqv 5, 5, 5
creqv 5, 6, 7
crxor 6, 6, 6
crnor 1, 2, 2
cror 1, 2, 2
cror 1, 2, 3
crand 1, 2, 3
rldicl 3, 4, 0, 32
rldicl 3, 4, 56, 8
rldicl. 3, 4, 8, 16
rldicr 3, 4, 0, 59
rldicr 3, 4, 4, 59
rldicr 3, 4, 4, 31
rldcl 3, 4, 5, 0
rldcl 3, 4, 5, 40
rldcr 3, 4, 5, 40
rldic 3, 4, 33, 2
rldimi. 3, 4, 8, 40
rlwnm 3, 4, 5, 0, 31
rlwnm. 3, 4, 5, 8, 23
rlwinm 3, 4, 2, 0, 29
rlwimi. 3, 4, 8, 16, 23
mfspr 0, 8
mfspr 3, 9
mfspr 3, 1
mfspr 3, 287
mtspr 8, 0
mtspr 9, 3
mtspr 1, 3
mtspr 1023, 3
mftb 3, 268
mftb 3, 269
.long 0x7c6e42e6
lwz 3, -8(1)
stbu 4, 3(5)
ld 3, -8(1)
std 3, 16(1)
lfd 1, -16(3)
stmw 29, -12(1)
ldx 3, 4, 5
lhbrx 3, 4, 5
lfsx 1, 2, 3
stwcx. 3, 4, 5
lwarx 3, 4, 5
fcmpu 1, 2, 3
tw 4, 5, 6
dcbst 4, 5
dcbt 4, 5
mulli 3, 4, -3
addic. 3, 4, 7
twi 4, 5, -1
cmpdi 7, 3, -5
cmplwi 2, 3, 65535
cmpd 1, 3, 4
cmplw 3, 4
xori 3, 4, 0xff
andi. 3, 4, 1
oris 3, 4, 0x8000
andis. 3, 4, 1
add 3, 4, 5
addo. 3, 4, 5
subf. 3, 4, 5
divwuo 3, 4, 5
neg 3, 4
addzeo. 3, 4
mulhw. 3, 4, 5
mulhdu 3, 4, 5
and 3, 4, 5
xor. 3, 4, 5
srad 3, 4, 5
srawi. 3, 4, 31
sradi 3, 4, 40
cntlzw 3, 4
extsw. 3, 4
.long 0x7c8300f4
mfcr 3
mtcrf 0xff, 3
mtocrf 0x80, 3
mfocrf 3, 0x80
mcrf 1, 2
mcrfs 3, 4
mcrxr 2
fadd 1, 2, 3
fdivs. 1, 2, 3
fmul 1, 2, 3
fmuls. 1, 2, 3
fmadd 1, 2, 3, 4
fsel. 1, 2, 3, 4
fsqrt 1, 2
frsp. 1, 2
fcfid 1, 2
mtfsf 0xff, 2
mtfsfi 7, 3
fmr. 1, 2
fabs 1, 2
mffs. 1
mtfsb1 31
isync
sync
eieio
dcbz 3, 4
vaddubm 1, 2, 3
lvx 1, 3, 4
vcmpequw. 1, 2, 3
