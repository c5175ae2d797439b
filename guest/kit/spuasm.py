#!/usr/bin/env python3
"""SPU assembler of the guest kit: assembles one source into a big-endian SPU
ELF32 executable (machine 23, one loadable segment at local-store address 0).

Source syntax, one statement per line; '#' and ';' start comments:
  label:                 defines label as the current address
  .org ADDR              moves the address forward (the gap is zero-filled)
  .align N               pads with zeros to a multiple of N bytes
  .word EXPR, ...        32-bit big-endian words
  .quad W0, W1, W2, W3   the four words of a quadword
  .include "FILE"        the lines of FILE (beside the source, or in an -I directory)
  MNEMONIC OPERANDS      one instruction word

Registers are $0 to $127 (also r0..r127, $lr = $0, $sp = $1); channels and
special registers are plain numbers. Expressions are integers (decimal, 0x...,
0b...), labels and the operators + - * << >> & | ~ with parentheses. Operand
forms, by the instruction's format:
  RR            op rt, ra, rb         (heq, hgt, hlgt: op ra, rb)
  RRR           op rt, ra, rb, rc
  RI7           op rt, ra, i7
  RI8           op rt, ra, scale      (cflts, cfltu: I8 = 173 - scale;
                                       csflt, cuflt: I8 = 155 - scale)
  RI10          op rt, ra, i10        (lqd, stqd: op rt, offset(ra), offset a
                                       multiple of 16; heqi, hgti, hlgti: op ra, i10)
  RI16          op rt, i16            (il, ilh, ilhu, iohl, fsmbi)
                op rt, target         (brz, brnz, brhz, brhnz, brsl, lqr, stqr:
                                       relative; brasl, lqa, stqa: absolute)
                op target             (br relative, bra absolute)
  RI18          ila rt, i18
  two registers op rt, ra             (bi, iret: op ra; biz ... bihnz: op rt, ra)
  channels      rdch rt, ch; rchcnt rt, ch; wrch ch, rt; mfspr rt, sa; mtspr sa, rt
  hints         hbr branch, ra; hbra branch, target; hbrr branch, target
  others        stop [code]; lnop; nop; sync; dsync; fscrrd rt; fscrwr ra
Every immediate must fit its field as the SPU reads it, or the line is refused:
  sign-extended: I7 -64..63 (dftsv's mask 0..127), I10 -512..511, il -32768..32767,
                 lqd/stqd offsets -8192..8176, relative targets within
                 -0x20000..0x1fffc bytes of the instruction, hint offsets
                 -1024..1020 bytes
  as they are:   ilh, ilhu, iohl, fsmbi -32768..65535, .word -2^31..2^32-1
  unsigned:      ila 0..0x3ffff, channels 0..127, stop codes 0..0x3fff,
                 absolute targets in the local store 0..0x3fffc
The entry point is the label _start, or 0.

--listing FILE writes a C table of every instruction: its text, its word, its
mnemonic and the fields a decoder must find in it.
"""
import argparse
import os
import re
import struct
import sys

# Mnemonic, first 11-bit table index (the opcode in the top bits), number of
# indices (2^(11 - opcode bits)) and format, in instruction-id order.
INSTRUCTIONS = [
    ('a', 0x0C0, 1, 'RR'),
    ('absdb', 0x053, 1, 'RR'),
    ('addx', 0x340, 1, 'RR'),
    ('ah', 0x0C8, 1, 'RR'),
    ('ahi', 0x0E8, 8, 'RI10'),
    ('ai', 0x0E0, 8, 'RI10'),
    ('and', 0x0C1, 1, 'RR'),
    ('andbi', 0x0B0, 8, 'RI10'),
    ('andc', 0x2C1, 1, 'RR'),
    ('andhi', 0x0A8, 8, 'RI10'),
    ('andi', 0x0A0, 8, 'RI10'),
    ('avgb', 0x0D3, 1, 'RR'),
    ('bg', 0x042, 1, 'RR'),
    ('bgx', 0x343, 1, 'RR'),
    ('bi', 0x1A8, 1, 'RA_RT'),
    ('bihnz', 0x12B, 1, 'RA_RT'),
    ('bihz', 0x12A, 1, 'RA_RT'),
    ('binz', 0x129, 1, 'RA_RT'),
    ('bisl', 0x1A9, 1, 'RA_RT'),
    ('bisled', 0x1AB, 1, 'RA_RT'),
    ('biz', 0x128, 1, 'RA_RT'),
    ('br', 0x190, 4, 'I16'),
    ('bra', 0x180, 4, 'I16'),
    ('brasl', 0x188, 4, 'RI16'),
    ('brhnz', 0x118, 4, 'RI16'),
    ('brhz', 0x110, 4, 'RI16'),
    ('brnz', 0x108, 4, 'RI16'),
    ('brsl', 0x198, 4, 'RI16'),
    ('brz', 0x100, 4, 'RI16'),
    ('cbd', 0x1F4, 1, 'RI7'),
    ('cbx', 0x1D4, 1, 'RR'),
    ('cdd', 0x1F7, 1, 'RI7'),
    ('cdx', 0x1D7, 1, 'RR'),
    ('ceq', 0x3C0, 1, 'RR'),
    ('ceqb', 0x3D0, 1, 'RR'),
    ('ceqbi', 0x3F0, 8, 'RI10'),
    ('ceqh', 0x3C8, 1, 'RR'),
    ('ceqhi', 0x3E8, 8, 'RI10'),
    ('ceqi', 0x3E0, 8, 'RI10'),
    ('cflts', 0x3B0, 2, 'RI8'),
    ('cfltu', 0x3B2, 2, 'RI8'),
    ('cg', 0x0C2, 1, 'RR'),
    ('cgt', 0x240, 1, 'RR'),
    ('cgtb', 0x250, 1, 'RR'),
    ('cgtbi', 0x270, 8, 'RI10'),
    ('cgth', 0x248, 1, 'RR'),
    ('cgthi', 0x268, 8, 'RI10'),
    ('cgti', 0x260, 8, 'RI10'),
    ('cgx', 0x342, 1, 'RR'),
    ('chd', 0x1F5, 1, 'RI7'),
    ('chx', 0x1D5, 1, 'RR'),
    ('clgt', 0x2C0, 1, 'RR'),
    ('clgtb', 0x2D0, 1, 'RR'),
    ('clgtbi', 0x2F0, 8, 'RI10'),
    ('clgth', 0x2C8, 1, 'RR'),
    ('clgthi', 0x2E8, 8, 'RI10'),
    ('clgti', 0x2E0, 8, 'RI10'),
    ('clz', 0x2A5, 1, 'RA_RT'),
    ('cntb', 0x2B4, 1, 'RA_RT'),
    ('csflt', 0x3B4, 2, 'RI8'),
    ('cuflt', 0x3B6, 2, 'RI8'),
    ('cwd', 0x1F6, 1, 'RI7'),
    ('cwx', 0x1D6, 1, 'RR'),
    ('dfa', 0x2CC, 1, 'RR'),
    ('dfceq', 0x3C3, 1, 'RR'),
    ('dfcgt', 0x2C3, 1, 'RR'),
    ('dfcmeq', 0x3CB, 1, 'RR'),
    ('dfcmgt', 0x2CB, 1, 'RR'),
    ('dfm', 0x2CE, 1, 'RR'),
    ('dfma', 0x35C, 1, 'RR'),
    ('dfms', 0x35D, 1, 'RR'),
    ('dfnma', 0x35F, 1, 'RR'),
    ('dfnms', 0x35E, 1, 'RR'),
    ('dfs', 0x2CD, 1, 'RR'),
    ('dftsv', 0x3BF, 1, 'RI7'),
    ('dsync', 0x003, 1, 'MARKER'),
    ('eqv', 0x249, 1, 'RR'),
    ('fa', 0x2C4, 1, 'RR'),
    ('fceq', 0x3C2, 1, 'RR'),
    ('fcgt', 0x2C2, 1, 'RR'),
    ('fcmeq', 0x3CA, 1, 'RR'),
    ('fcmgt', 0x2CA, 1, 'RR'),
    ('fesd', 0x3B8, 1, 'RA_RT'),
    ('fi', 0x3D4, 1, 'RR'),
    ('fm', 0x2C6, 1, 'RR'),
    ('fma', 0x700, 128, 'RRR'),
    ('fms', 0x780, 128, 'RRR'),
    ('fnms', 0x680, 128, 'RRR'),
    ('frds', 0x3B9, 1, 'RA_RT'),
    ('frest', 0x1B8, 1, 'RA_RT'),
    ('frsqest', 0x1B9, 1, 'RA_RT'),
    ('fs', 0x2C5, 1, 'RR'),
    ('fscrrd', 0x398, 1, 'RT'),
    ('fscrwr', 0x3BA, 1, 'RA_RT'),
    ('fsm', 0x1B4, 1, 'RA_RT'),
    ('fsmb', 0x1B6, 1, 'RA_RT'),
    ('fsmbi', 0x194, 4, 'RI16'),
    ('fsmh', 0x1B5, 1, 'RA_RT'),
    ('gb', 0x1B0, 1, 'RA_RT'),
    ('gbb', 0x1B2, 1, 'RA_RT'),
    ('gbh', 0x1B1, 1, 'RA_RT'),
    ('hbr', 0x1AC, 1, 'MARKER'),
    ('hbra', 0x080, 16, 'NONE'),
    ('hbrr', 0x090, 16, 'NONE'),
    ('heq', 0x3D8, 1, 'RR'),
    ('heqi', 0x3F8, 8, 'RI10'),
    ('hgt', 0x258, 1, 'RR'),
    ('hgti', 0x278, 8, 'RI10'),
    ('hlgt', 0x2D8, 1, 'RR'),
    ('hlgti', 0x2F8, 8, 'RI10'),
    ('il', 0x204, 4, 'RI16'),
    ('ila', 0x210, 16, 'RI18'),
    ('ilh', 0x20C, 4, 'RI16'),
    ('ilhu', 0x208, 4, 'RI16'),
    ('iohl', 0x304, 4, 'RI16'),
    ('iret', 0x1AA, 1, 'RA_RT'),
    ('lnop', 0x001, 1, 'MARKER'),
    ('lqa', 0x184, 4, 'RI16'),
    ('lqd', 0x1A0, 8, 'RI10'),
    ('lqr', 0x19C, 4, 'RI16'),
    ('lqx', 0x1C4, 1, 'RR'),
    ('mfspr', 0x00C, 1, 'RA_RT'),
    ('mpy', 0x3C4, 1, 'RR'),
    ('mpya', 0x600, 128, 'RRR'),
    ('mpyh', 0x3C5, 1, 'RR'),
    ('mpyhh', 0x3C6, 1, 'RR'),
    ('mpyhha', 0x346, 1, 'RR'),
    ('mpyhhau', 0x34E, 1, 'RR'),
    ('mpyhhu', 0x3CE, 1, 'RR'),
    ('mpyi', 0x3A0, 8, 'RI10'),
    ('mpys', 0x3C7, 1, 'RR'),
    ('mpyu', 0x3CC, 1, 'RR'),
    ('mpyui', 0x3A8, 8, 'RI10'),
    ('mtspr', 0x10C, 1, 'RA_RT'),
    ('nand', 0x0C9, 1, 'RR'),
    ('nop', 0x201, 1, 'RT'),
    ('nor', 0x049, 1, 'RR'),
    ('or', 0x041, 1, 'RR'),
    ('orbi', 0x030, 8, 'RI10'),
    ('orc', 0x2C9, 1, 'RR'),
    ('orhi', 0x028, 8, 'RI10'),
    ('ori', 0x020, 8, 'RI10'),
    ('orx', 0x1F0, 1, 'RA_RT'),
    ('rchcnt', 0x00F, 1, 'RA_RT'),
    ('rdch', 0x00D, 1, 'RA_RT'),
    ('rot', 0x058, 1, 'RR'),
    ('roth', 0x05C, 1, 'RR'),
    ('rothi', 0x07C, 1, 'RI7'),
    ('rothm', 0x05D, 1, 'RR'),
    ('rothmi', 0x07D, 1, 'RI7'),
    ('roti', 0x078, 1, 'RI7'),
    ('rotm', 0x059, 1, 'RR'),
    ('rotma', 0x05A, 1, 'RR'),
    ('rotmah', 0x05E, 1, 'RR'),
    ('rotmahi', 0x07E, 1, 'RI7'),
    ('rotmai', 0x07A, 1, 'RI7'),
    ('rotmi', 0x079, 1, 'RI7'),
    ('rotqbi', 0x1D8, 1, 'RR'),
    ('rotqbii', 0x1F8, 1, 'RI7'),
    ('rotqby', 0x1DC, 1, 'RR'),
    ('rotqbybi', 0x1CC, 1, 'RR'),
    ('rotqbyi', 0x1FC, 1, 'RI7'),
    ('rotqmbi', 0x1D9, 1, 'RR'),
    ('rotqmbii', 0x1F9, 1, 'RI7'),
    ('rotqmby', 0x1DD, 1, 'RR'),
    ('rotqmbybi', 0x1CD, 1, 'RR'),
    ('rotqmbyi', 0x1FD, 1, 'RI7'),
    ('selb', 0x400, 128, 'RRR'),
    ('sf', 0x040, 1, 'RR'),
    ('sfh', 0x048, 1, 'RR'),
    ('sfhi', 0x068, 8, 'RI10'),
    ('sfi', 0x060, 8, 'RI10'),
    ('sfx', 0x341, 1, 'RR'),
    ('shl', 0x05B, 1, 'RR'),
    ('shlh', 0x05F, 1, 'RR'),
    ('shlhi', 0x07F, 1, 'RI7'),
    ('shli', 0x07B, 1, 'RI7'),
    ('shlqbi', 0x1DB, 1, 'RR'),
    ('shlqbii', 0x1FB, 1, 'RI7'),
    ('shlqby', 0x1DF, 1, 'RR'),
    ('shlqbybi', 0x1CF, 1, 'RR'),
    ('shlqbyi', 0x1FF, 1, 'RI7'),
    ('shufb', 0x580, 128, 'RRR'),
    ('stop', 0x000, 1, 'NONE'),
    ('stopd', 0x140, 1, 'RR'),
    ('stqa', 0x104, 4, 'RI16'),
    ('stqd', 0x120, 8, 'RI10'),
    ('stqr', 0x11C, 4, 'RI16'),
    ('stqx', 0x144, 1, 'RR'),
    ('sumb', 0x253, 1, 'RR'),
    ('sync', 0x002, 1, 'MARKER'),
    ('wrch', 0x10D, 1, 'RA_RT'),
    ('xor', 0x241, 1, 'RR'),
    ('xorbi', 0x230, 8, 'RI10'),
    ('xorhi', 0x228, 8, 'RI10'),
    ('xori', 0x220, 8, 'RI10'),
    ('xsbh', 0x2B6, 1, 'RA_RT'),
    ('xshw', 0x2AE, 1, 'RA_RT'),
    ('xswd', 0x2A6, 1, 'RA_RT'),
]

OPCODE_BITS = {1: 11, 2: 10, 4: 9, 8: 8, 16: 7, 128: 4}

TABLE = {name: (first, count, form) for name, first, count, form in INSTRUCTIONS}

RELATIVE = {'br', 'brz', 'brnz', 'brhz', 'brhnz', 'brsl', 'lqr', 'stqr'}
ABSOLUTE = {'bra', 'brasl', 'lqa', 'stqa'}
CONVERT_BIAS = {'cflts': 173, 'cfltu': 173, 'csflt': 155, 'cuflt': 155}
HALT_IMMEDIATE = {'heqi', 'hgti', 'hlgti'}
HALT_REGISTERS = {'heq', 'hgt', 'hlgt'}
QUAD_OFFSET = {'lqd', 'stqd'}


class AsmError(Exception):
    pass


def parse_register(text):
    t = text.strip().lower()
    named = {'$lr': 0, '$sp': 1}
    if t in named:
        return named[t]
    m = re.fullmatch(r'(?:\$r?|r)(\d+)', t)
    if not m or int(m.group(1)) > 127:
        raise AsmError('bad register %r' % text)
    return int(m.group(1))


def evaluate(text, labels, pass_two):
    expr = text.strip()
    if not expr:
        raise AsmError('missing operand')

    def name(m):
        word = m.group(0)
        if re.fullmatch(r'0[xX][0-9a-fA-F]+|0[bB][01]+|\d+', word):
            return str(int(word, 0))
        if word in labels:
            return str(labels[word])
        if pass_two:
            raise AsmError('undefined label %r' % word)
        return '0'

    py = re.sub(r'[A-Za-z_.][A-Za-z0-9_.]*|0[xX][0-9a-fA-F]+|0[bB][01]+|\d+', name, expr)
    if not re.fullmatch(r'[0-9+\-*()<>&|~ \t]*', py):
        raise AsmError('bad expression %r' % text)
    try:
        return int(eval(py, {'__builtins__': {}}, {}))
    except Exception:
        raise AsmError('bad expression %r' % text)


# How a field's bits are read: SIGNED fields are sign-extended by the SPU, so a
# value must fit as a signed number (40000 in il's 16 bits would load -25536);
# UNSIGNED fields are never negative; BITS fields are taken as they are (a
# halfword, a mask), so a value may be written signed or unsigned.
SIGNED, UNSIGNED, BITS = 'signed', 'unsigned', 'bits'


def field(value, bits, what, kind=SIGNED, scale=1):
    """The bits of value / scale in a field of the given width and kind; a value
    outside the field's range (given in the value's own unit) is refused."""
    low = 0 if kind == UNSIGNED else -(1 << (bits - 1))
    high = (1 << (bits - 1)) - 1 if kind == SIGNED else (1 << bits) - 1
    if not low * scale <= value <= high * scale:
        raise AsmError('%s %d is out of range %d..%d' % (what, value, low * scale, high * scale))
    return (value // scale) & ((1 << bits) - 1)


def split_operands(text):
    return [p.strip() for p in text.split(',')] if text.strip() else []


def encode(mnemonic, operands, pc, labels, pass_two):
    """The instruction word and the decoder fields it carries."""
    first, count, form = TABLE[mnemonic]
    opcode_bits = OPCODE_BITS[count]
    word = (first >> (11 - opcode_bits)) << (32 - opcode_bits)
    ops = split_operands(operands)
    ev = lambda t: evaluate(t, labels, pass_two)

    def need(n):
        if len(ops) != n:
            raise AsmError('%s takes %d operands' % (mnemonic, n))

    def branch_value(target):
        if target % 4:
            raise AsmError('target %#x is not word-aligned' % target)
        if mnemonic in RELATIVE or mnemonic == 'hbrr':
            return field(target - pc, 16, 'branch offset', scale=4)
        # The SPU sign-extends an absolute address and wraps it into the local
        # store, so the upper half of the store is reached through negative words.
        if not 0 <= target < 0x40000:
            raise AsmError('address %#x is outside the 256 KiB local store' % target)
        return (target >> 2) & 0xFFFF

    fields = {}
    if form in ('RR', 'RI7', 'RI8'):
        if mnemonic in HALT_REGISTERS:
            need(2)
            t, a, b = 0, parse_register(ops[0]), parse_register(ops[1])
        else:
            need(3)
            t, a = parse_register(ops[0]), parse_register(ops[1])
            if form == 'RR':
                b = parse_register(ops[2])
            elif form == 'RI7':
                # dftsv's I7 is a mask of classes; the others' are sign-extended.
                b = field(ev(ops[2]), 7, 'I7', UNSIGNED if mnemonic == 'dftsv' else SIGNED)
            else:
                scale, bias = ev(ops[2]), CONVERT_BIAS[mnemonic]
                if not bias - 255 <= scale <= bias:
                    raise AsmError('scale %d is out of range %d..%d' % (scale, bias - 255, bias))
                b = bias - scale
        word |= b << 14 | a << 7 | t
        fields = {'t': t, 'a': a, 'b': b}
    elif form == 'RRR':
        need(4)
        t, a, b, c = (parse_register(o) for o in ops)
        word |= t << 21 | b << 14 | a << 7 | c
        fields = {'t': t, 'a': a, 'b': b, 'imm': c}
    elif form == 'RA_RT':
        if mnemonic in ('rdch', 'rchcnt', 'mfspr'):
            need(2)
            t, a = parse_register(ops[0]), field(ev(ops[1]), 7, 'channel', UNSIGNED)
        elif mnemonic in ('wrch', 'mtspr'):
            need(2)
            a, t = field(ev(ops[0]), 7, 'channel', UNSIGNED), parse_register(ops[1])
        elif mnemonic in ('bi', 'fscrwr'):
            need(1)
            t, a = 0, parse_register(ops[0])
        elif mnemonic == 'iret':
            t, a = 0, parse_register(ops[0]) if ops else 0
        else:
            need(2)
            t, a = parse_register(ops[0]), parse_register(ops[1])
        word |= a << 7 | t
        fields = {'t': t, 'a': a}
    elif form == 'RT':
        t = parse_register(ops[0]) if ops else 0
        word |= t
        fields = {'t': t}
    elif form == 'RI10':
        if mnemonic in HALT_IMMEDIATE:
            need(2)
            t, a, imm = 0, parse_register(ops[0]), field(ev(ops[1]), 10, 'I10')
        elif mnemonic in QUAD_OFFSET:
            need(2)
            m = re.fullmatch(r'(.*)\((.*)\)', ops[1])
            if not m:
                raise AsmError('%s takes rt, offset(ra)' % mnemonic)
            offset = ev(m.group(1)) if m.group(1).strip() else 0
            if offset % 16:
                raise AsmError('offset %d is not a multiple of 16' % offset)
            t, a, imm = parse_register(ops[0]), parse_register(m.group(2)), field(offset, 10, 'offset', scale=16)
        else:
            need(3)
            t, a, imm = parse_register(ops[0]), parse_register(ops[1]), field(ev(ops[2]), 10, 'I10')
        word |= imm << 14 | a << 7 | t
        fields = {'t': t, 'a': a, 'imm': imm}
    elif form in ('RI16', 'I16'):
        if form == 'I16':
            need(1)
            t, imm = 0, branch_value(ev(ops[0]))
        else:
            need(2)
            t = parse_register(ops[0])
            if mnemonic in RELATIVE or mnemonic in ABSOLUTE:
                imm = branch_value(ev(ops[1]))
            else:
                # il sign-extends its halfword; ilh, ilhu, iohl and fsmbi place it as it is.
                imm = field(ev(ops[1]), 16, 'I16', SIGNED if mnemonic == 'il' else BITS)
        word |= imm << 7 | t
        fields = {'imm': imm} if form == 'I16' else {'t': t, 'imm': imm}
    elif form == 'RI18':
        need(2)
        t, imm = parse_register(ops[0]), field(ev(ops[1]), 18, 'I18', UNSIGNED)
        word |= imm << 7 | t
        fields = {'t': t, 'imm': imm}
    elif mnemonic in ('hbr', 'hbra', 'hbrr'):
        need(2)
        offset = ev(ops[0]) - pc
        if offset % 4:
            raise AsmError('branch %#x is not word-aligned' % (offset + pc))
        ro = field(offset, 9, 'hint offset', scale=4)
        if mnemonic == 'hbr':
            word |= (ro >> 7) << 14 | parse_register(ops[1]) << 7 | (ro & 0x7F)
        else:
            word |= (ro >> 7) << 23 | branch_value(ev(ops[1])) << 7 | (ro & 0x7F)
    elif mnemonic == 'stop':
        word |= field(ev(ops[0]), 14, 'stop code', UNSIGNED) if ops else 0
    else:
        need(0)
    return word, fields


class Assembler:
    def __init__(self):
        self.labels = {}

    def run(self, lines, pass_two):
        """Assembles lines, each (file, line number, text), as read_source gives them."""
        image = bytearray()
        listing = []
        for path, number, raw in lines:
            line = re.split(r'[#;]', raw, 1)[0].strip()
            try:
                while True:
                    m = re.match(r'([A-Za-z_.][A-Za-z0-9_.]*)\s*:\s*', line)
                    if not m:
                        break
                    label = m.group(1)
                    if not pass_two and label in self.labels:
                        raise AsmError('label %r defined twice' % label)
                    self.labels[label] = len(image)
                    line = line[m.end():]
                if not line:
                    continue
                parts = line.split(None, 1)
                op, rest = parts[0].lower(), parts[1] if len(parts) > 1 else ''
                ev = lambda t: evaluate(t, self.labels, pass_two)
                if op == '.org':
                    address = ev(rest)
                    if address < len(image):
                        raise AsmError('.org %#x moves backwards' % address)
                    image += bytes(address - len(image))
                elif op == '.align':
                    n = ev(rest)
                    image += bytes(-len(image) % n)
                elif op in ('.word', '.quad'):
                    values = [ev(v) for v in split_operands(rest)]
                    if op == '.quad' and len(values) != 4:
                        raise AsmError('.quad takes four words')
                    for v in values:
                        image += struct.pack('>I', field(v, 32, 'word', BITS))
                elif op in TABLE:
                    if len(image) % 4:
                        raise AsmError('instruction at unaligned address %#x' % len(image))
                    try:
                        word, fields = encode(op, rest, len(image), self.labels, pass_two)
                    except AsmError:
                        # Labels defined further down read as 0 in the first pass.
                        if pass_two:
                            raise
                        word, fields = 0, {}
                    listing.append((line, word, op, fields))
                    image += struct.pack('>I', word)
                else:
                    raise AsmError('unknown mnemonic or directive %r' % op)
                if len(image) > 0x40000:
                    raise AsmError('the program outgrows the 256 KiB local store')
            except AsmError as e:
                raise AsmError('%s: line %d: %s: %s' % (path, number, raw.strip(), e))
        return bytes(image), listing


def elf_image(code, entry):
    """ELF header, one program header, the code at file offset 0x80."""
    offset = 0x80
    ident = b'\x7fELF' + bytes([1, 2, 1]) + bytes(9)
    ehdr = ident + struct.pack('>HHIIIIIHHHHHH', 2, 23, 1, entry, 52, 0, 0, 52, 32, 1, 40, 0, 0)
    phdr = struct.pack('>IIIIIIII', 1, offset, 0, 0, len(code), len(code), 7, 16)
    head = ehdr + phdr
    return head + bytes(offset - len(head)) + code


def write_listing(path, listing):
    with open(path, 'w') as out:
        out.write('// Generated by spuasm.py: text, word, mnemonic, fields (-1: not in the form).\n')
        for text, word, mnemonic, fields in listing:
            values = ', '.join(str(fields.get(k, -1)) for k in ('t', 'a', 'b', 'imm'))
            out.write('{"%s", 0x%08x, "%s", %s},\n' % (text.replace('"', '\\"'), word, mnemonic, values))


def read_source(path, include_dirs, depth=0):
    """The lines of a source with its .include directives expanded, each with
    the file and the line number it comes from."""
    if depth > 8:
        raise AsmError('.include nests too deep at %s' % path)
    lines = []
    with open(path) as f:
        for number, line in enumerate(f.read().splitlines(), 1):
            m = re.match(r'\s*\.include\s+"([^"]+)"', line)
            if not m:
                lines.append((path, number, line))
                continue
            for d in [os.path.dirname(path)] + include_dirs:
                candidate = os.path.join(d, m.group(1))
                if os.path.exists(candidate):
                    lines += read_source(candidate, include_dirs, depth + 1)
                    break
            else:
                raise AsmError('%s: line %d: cannot find included file %s' % (path, number, m.group(1)))
    return lines


def main():
    parser = argparse.ArgumentParser(description='SPU assembler')
    parser.add_argument('source')
    parser.add_argument('-I', dest='include_dirs', action='append', default=[],
                        help='directory searched by .include')
    parser.add_argument('-o', '--output', help='SPU ELF32 executable to write')
    parser.add_argument('--listing', help='C table of the instructions to write')
    args = parser.parse_args()
    asm = Assembler()
    try:
        lines = read_source(args.source, args.include_dirs)
        asm.run(lines, False)
        code, listing = asm.run(lines, True)
    except AsmError as e:
        sys.exit(str(e))
    if args.output:
        with open(args.output, 'wb') as out:
            out.write(elf_image(code, asm.labels.get('_start', 0)))
    if args.listing:
        write_listing(args.listing, listing)


if __name__ == '__main__':
    main()
