# One line per SPU instruction, with fields spread over their ranges; the
# decoder test compares what the decoder finds with what the assembler put.
_start:
    a         $66, $74, $47
    absdb     $59, $37, $57
    addx      $47, $33, $18
    ah        $54, $75, $7
    ahi       $110, $32, -483
    ai        $70, $37, -339
    and       $67, $115, $111
    andbi     $35, $65, 216
    andc      $59, $124, $109
    andhi     $93, $110, 130
    andi      $30, $88, 26
    avgb      $114, $34, $112
    bg        $113, $45, $75
    bgx       $51, $45, $91
    bi        $64
    bihnz     $95, $117
    bihz      $67, $71
    binz      $101, $33
    bisl      $125, $60
    bisled    $60, $49
    biz       $93, $33
    br        0x12c
    bra       0x6e0
    brasl     $118, 0x63c
    brhnz     $0, 0x6c8
    brhz      $11, 0x398
    brnz      $36, 0x7f4
    brsl      $113, 0x40c
    brz       $40, 0x69c
    cbd       $64, $89, -13
    cbx       $95, $35, $60
    cdd       $127, $54, -54
    cdx       $9, $91, $87
    ceq       $46, $75, $49
    ceqb      $42, $28, $57
    ceqbi     $42, $17, 366
    ceqh      $9, $112, $87
    ceqhi     $23, $0, -253
    ceqi      $79, $31, 323
    cflts     $77, $68, -43
    cfltu     $120, $93, -64
    cg        $1, $81, $85
    cgt       $39, $127, $121
    cgtb      $57, $53, $75
    cgtbi     $8, $96, -191
    cgth      $37, $66, $108
    cgthi     $55, $66, 358
    cgti      $60, $91, -12
    cgx       $73, $109, $52
    chd       $89, $108, -55
    chx       $81, $101, $117
    clgt      $22, $17, $11
    clgtb     $1, $78, $48
    clgtbi    $115, $123, 286
    clgth     $85, $15, $74
    clgthi    $111, $35, -209
    clgti     $13, $28, 242
    clz       $40, $55
    cntb      $78, $77
    csflt     $99, $74, -83
    cuflt     $88, $32, -49
    cwd       $92, $125, 49
    cwx       $111, $11, $89
    dfa       $75, $33, $12
    dfceq     $82, $42, $32
    dfcgt     $1, $63, $38
    dfcmeq    $22, $122, $95
    dfcmgt    $18, $88, $67
    dfm       $54, $12, $60
    dfma      $61, $112, $49
    dfms      $100, $13, $13
    dfnma     $29, $35, $94
    dfnms     $101, $76, $38
    dfs       $76, $66, $22
    dftsv     $95, $13, 71
    dsync
    eqv       $42, $3, $27
    fa        $69, $23, $85
    fceq      $108, $41, $74
    fcgt      $10, $28, $24
    fcmeq     $78, $103, $99
    fcmgt     $120, $99, $68
    fesd      $38, $38
    fi        $115, $77, $0
    fm        $7, $66, $70
    fma       $84, $57, $63, $95
    fms       $106, $40, $123, $104
    fnms      $66, $39, $118, $118
    frds      $49, $96
    frest     $121, $48
    frsqest   $7, $8
    fs        $123, $45, $32
    fscrrd    $26
    fscrwr    $1
    fsm       $34, $78
    fsmb      $20, $127
    fsmbi     $14, 0x6db8
    fsmh      $109, $6
    gb        $5, $36
    gbb       $76, $39
    gbh       $13, $109
    hbr       _start+128, $57
    hbra      _start+248, 0x2c
    hbrr      _start+48, 0x1f0
    heq       $80, $2
    heqi      $115, 184
    hgt       $56, $13
    hgti      $109, -30
    hlgt      $3, $25
    hlgti     $94, -209
    il        $119, -19338
    ila       $34, 0x2c21c
    ilh       $58, 0x9127
    ilhu      $23, 0x83af
    iohl      $34, 0x402e
    iret      $45
    lnop
    lqa       $26, 0xe4
    lqd       $36, -7344($118)
    lqr       $91, 0x618
    lqx       $127, $105, $17
    mfspr     $113, 71
    mpy       $86, $97, $31
    mpya      $52, $83, $96, $19
    mpyh      $122, $106, $76
    mpyhh     $6, $114, $99
    mpyhha    $105, $123, $15
    mpyhhau   $20, $64, $55
    mpyhhu    $0, $37, $83
    mpyi      $76, $53, 371
    mpys      $75, $2, $52
    mpyu      $22, $28, $32
    mpyui     $17, $98, -78
    mtspr     80, $40
    nand      $4, $40, $47
    nop
    nor       $12, $14, $59
    or        $111, $45, $104
    orbi      $20, $124, -195
    orc       $28, $13, $89
    orhi      $13, $44, -325
    ori       $109, $78, 351
    orx       $76, $62
    rchcnt    $67, 72
    rdch      $106, 72
    rot       $71, $54, $24
    roth      $21, $41, $12
    rothi     $30, $65, -26
    rothm     $56, $78, $25
    rothmi    $26, $126, 49
    roti      $26, $11, 43
    rotm      $35, $122, $59
    rotma     $122, $84, $93
    rotmah    $31, $0, $125
    rotmahi   $22, $25, 4
    rotmai    $114, $3, 43
    rotmi     $35, $0, -29
    rotqbi    $62, $89, $38
    rotqbii   $109, $111, -60
    rotqby    $91, $92, $84
    rotqbybi  $89, $49, $27
    rotqbyi   $37, $40, -21
    rotqmbi   $109, $14, $110
    rotqmbii  $31, $125, 41
    rotqmby   $53, $39, $96
    rotqmbybi $5, $101, $100
    rotqmbyi  $87, $109, 38
    selb      $73, $20, $62, $102
    sf        $43, $12, $118
    sfh       $112, $26, $115
    sfhi      $36, $11, -127
    sfi       $6, $61, 377
    sfx       $11, $127, $69
    shl       $108, $10, $89
    shlh      $48, $117, $102
    shlhi     $40, $112, -12
    shli      $110, $100, -50
    shlqbi    $100, $103, $56
    shlqbii   $48, $108, -12
    shlqby    $9, $9, $4
    shlqbybi  $114, $100, $102
    shlqbyi   $33, $116, -42
    shufb     $126, $125, $114, $20
    stop      0x1b4
    stopd     $15, $125, $45
    stqa      $61, 0x1d0
    stqd      $7, 5568($52)
    stqr      $119, 0x7ac
    stqx      $9, $106, $10
    sumb      $51, $70, $127
    sync
    wrch      38, $37
    xor       $39, $4, $45
    xorbi     $17, $75, -167
    xorhi     $121, $49, 499
    xori      $0, $63, -373
    xsbh      $119, $29
    xshw      $16, $16
    xswd      $99, $45
    il        $127, -32768
    ai        $0, $127, 511
    ai        $1, $2, -512
    ila       $5, 0x3ffff
    shlqbyi   $3, $4, -1
    selb      $127, $0, $127, $1
    stop
    lnop
