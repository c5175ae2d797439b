# One line per instruction; the vector test looks each up by its text.
vaddsbs 3, 1, 2
vsububs 3, 1, 2
vsubcuw 3, 1, 2
vmhraddshs 3, 1, 2, 4
vmhaddshs 3, 1, 2, 4
vsum4ubs 3, 1, 2
vctuxs 3, 2, 0
vctsxs 3, 2, 0
vminfp 3, 1, 2
vmaxfp 3, 1, 2
vperm 1, 1, 2, 4
vsl 3, 1, 2
vslo 3, 1, 2
vsro 3, 1, 2
vpkshss 3, 1, 2
vpkuwum 3, 1, 2
vupkhsb 3, 2
vupklsh 3, 2
vpkpx 3, 1, 2
vupklpx 3, 2
vmrghw 3, 1, 2
.long 0x1071120c
vspltisw 3, -16
vsldoi 3, 1, 2, 4
vmuleub 3, 1, 2
vmsumshs 3, 1, 2, 4
vsum2sws 3, 1, 2
vmaddfp 3, 1, 4, 2
vrfin 3, 2
vcfsx 3, 2, 1
mfvscr 3
mtvscr 2
vcmpequw. 3, 1, 2
vcmpgtsb 3, 1, 2
vcmpgtub 3, 1, 2
vcmpbfp. 3, 1, 2
lvsl 3, 0, 5
lvsr 3, 0, 5
lvx 3, 0, 5
stvx 1, 0, 5
lvebx 3, 0, 5
lvehx 3, 0, 5
lvewx 3, 0, 5
stvewx 1, 0, 5
lvlx 3, 0, 5
lvrx 4, 0, 5
stvlx 1, 0, 5
stvrx 1, 0, 5
