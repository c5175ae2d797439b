#!/usr/bin/env python3
"""A reference model of the SPU instructions that compute a register, written
from the instruction rules with exact integers and exact fractions, and the
table of cases it writes for the interpreter test: for each case the
instruction word, pc, the registers rt (in), ra, rb and rc, the expected rt and
the expected next pc. Registers are lists of four 32-bit words, word 0 the
preferred (most significant) one."""
import math
import os
import random
import struct
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', '..', 'guest', 'kit'))
import spuasm  # noqa: E402

M32 = 0xFFFFFFFF


# Registers as one 128-bit integer and as elements in SPU order.

def q_of(w):
    return w[0] << 96 | w[1] << 64 | w[2] << 32 | w[3]


def w_of(q):
    return [(q >> s) & M32 for s in (96, 64, 32, 0)]


def elems(w, bits):
    q = q_of(w)
    n = 128 // bits
    return [(q >> (128 - bits * (k + 1))) & ((1 << bits) - 1) for k in range(n)]


def join(es, bits):
    q = 0
    for e in es:
        q = q << bits | (e & ((1 << bits) - 1))
    return w_of(q)


def sx(v, bits):
    v &= (1 << bits) - 1
    return v - (1 << bits) if v >> (bits - 1) else v


# Floating point: exact values rounded once, to nearest even.

def f32(bits):
    return struct.unpack('>f', struct.pack('>I', bits))[0]


def f64(bits):
    return struct.unpack('>d', struct.pack('>Q', bits))[0]


def bits64(x):
    return struct.unpack('>Q', struct.pack('>d', x))[0]


def round_single(x):
    """The binary32 bit pattern nearest to x: an exact rational, or a float whose
    zeros, infinities and NaNs pass as they are."""
    if isinstance(x, float) and (math.isinf(x) or math.isnan(x) or x == 0):
        return struct.unpack('>I', struct.pack('>f', x))[0]
    x = Fraction(x)
    if x == 0:
        return 0
    sign = 0x80000000 if x < 0 else 0
    a = abs(x)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if Fraction(2) ** e > a:
        e -= 1
    e = max(e, -126)                     # subnormals share the smallest exponent
    quantum = Fraction(2) ** (e - 23)
    m = a / quantum
    n = math.floor(m)
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2):
        n += 1
    if n == 1 << 24:
        n >>= 1
        e += 1
    if e > 127:
        return sign | 0x7F800000
    if n < 1 << 23:
        return sign | n                  # subnormal
    return sign | (e + 127) << 23 | (n - (1 << 23))


def exact(bits_value):
    v = f32(bits_value)
    return v if math.isinf(v) or math.isnan(v) else Fraction(v)


def fop(a, b, op):
    x, y = exact(a), exact(b)
    if isinstance(x, float) or isinstance(y, float):
        return round_single(op(float(x), float(y)))
    r = op(x, y)
    # An exact zero takes its sign from IEEE arithmetic, which doubles do exactly here.
    return round_single(op(f32(a), f32(b)) if r == 0 else r)


def f32_scale(count):
    return round_single(Fraction(2) ** (count % 256))


# The instructions, each a function of (rt, ra, rb, rc, imm, pc) giving (rt, npc).

def ew(fn, bits=32):
    """Element-wise over ra and rb (and rt)."""
    def run(t, a, b, c, imm, pc):
        r = [fn(x, y, z, imm) for x, y, z in zip(elems(a, bits), elems(b, bits), elems(t, bits))]
        return join(r, bits), pc + 4
    return run


def ew3(fn):
    def run(t, a, b, c, imm, pc):
        return [fn(x, y, z) & M32 for x, y, z in zip(a, b, c)], pc + 4
    return run


def ones(cond, bits):
    return (1 << bits) - 1 if cond else 0


def i10(imm):
    return sx(imm, 10)


def shufb(t, a, b, c, imm, pc):
    src = elems(a, 8) + elems(b, 8)
    out = []
    for s in elems(c, 8):
        out.append(0x80 if s >= 0xE0 else 0xFF if s >= 0xC0 else 0 if s >= 0x80 else src[s & 31])
    return join(out, 8), pc + 4


def quad(fn, from_reg=True):
    def run(t, a, b, c, imm, pc):
        n = b[0] if from_reg else imm
        return w_of(fn(q_of(a), n) & ((1 << 128) - 1)), pc + 4
    return run


def qshl(v, bits):
    return v << bits if bits < 128 else 0


def qrol(v, bits):
    bits %= 128
    return (v << bits | v >> (128 - bits)) if bits else v


def insertion(size, indexed):
    def run(t, a, b, c, imm, pc):
        at = ((a[0] + (b[0] if indexed else imm)) & 15) & (16 - size)
        out = [0x10 + k for k in range(16)]
        pattern = {1: [3], 2: [2, 3], 4: [0, 1, 2, 3], 8: list(range(8))}[size]
        out[at:at + size] = pattern
        return join(out, 8), pc + 4
    return run


def mask_from(bits_count, elem_bits, from_imm=False):
    def run(t, a, b, c, imm, pc):
        m = imm if from_imm else a[0]
        n = 128 // elem_bits
        return join([ones((m >> (n - 1 - k)) & 1, elem_bits) for k in range(n)], elem_bits), pc + 4
    return run


def gather(elem_bits):
    def run(t, a, b, c, imm, pc):
        es = elems(a, elem_bits)
        v = 0
        for e in es:
            v = v << 1 | (e & 1)
        return [v, 0, 0, 0], pc + 4
    return run


def sumb(t, a, b, c, imm, pc):
    ab, bb = elems(a, 8), elems(b, 8)
    return [sum(bb[4 * k:4 * k + 4]) << 16 | sum(ab[4 * k:4 * k + 4]) for k in range(4)], pc + 4


def frest(t, a, b, c, imm, pc):
    out = []
    for x, old in zip(a, t):
        v = exact(x)
        if v == 0:
            out.append(old)
        else:
            out.append(round_single(1 / v) if not isinstance(v, float) else round_single(1 / v if not math.isnan(v) else v))
    return out, pc + 4


def frsqest(t, a, b, c, imm, pc):
    out = []
    for x, old in zip(a, t):
        v = abs(f32(x))
        if v == 0:
            out.append(old)
            continue
        root = round_single(math.sqrt(v)) if not math.isinf(v) else 0x7F800000
        out.append(round_single(1 / Fraction(f32(root))) if not math.isinf(v) else 0)
    return out, pc + 4


def fused(x, y, z, sp, sz):
    """sp * x * y + sz * z rounded once; x, y, z floats."""
    if not all(math.isfinite(v) for v in (x, y, z)):
        return sp * x * y + sz * z
    r = sp * Fraction(x) * Fraction(y) + sz * Fraction(z)
    if r != 0:
        return r
    # Exact zeros: a zero product meets a zero addend by IEEE's sign rule; a
    # cancellation gives +0.
    return sp * x * y + sz * z if x * y == 0 else 0.0


def fma_single(sa, sb, sc):
    def run(t, a, b, c, imm, pc):
        out = []
        for x, y, z in zip(a, b, c):
            r = fused(f32(x), f32(y), f32(z), sa, sc)
            out.append(round_single(r if isinstance(r, float) else r))
        return out, pc + 4
    return run


def dwords(w):
    return [w[0] << 32 | w[1], w[2] << 32 | w[3]]


def from_dwords(d):
    return [d[0] >> 32, d[0] & M32, d[1] >> 32, d[1] & M32]


def dop(fn):
    def run(t, a, b, c, imm, pc):
        return from_dwords([fn(f64(x), f64(y), f64(z)) for x, y, z in zip(dwords(a), dwords(b), dwords(t))]), pc + 4
    return run


def to_double(x):
    """A rational rounded once to double (Python's division rounds correctly)."""
    try:
        return float(x)
    except OverflowError:
        return math.inf if x > 0 else -math.inf


def dfma(sp, st, neg):
    def fn(x, y, z):
        r = to_double(fused(x, y, z, sp, st))
        return bits64(-r if neg else r)
    return fn


def dcmp(fn):
    return lambda x, y, z: ones(fn(x, y), 64)


def dftsv(t, a, b, c, imm, pc):
    if imm == 0 or imm & (imm - 1):
        return t, pc + 4
    out = []
    for d in dwords(a):
        x = f64(d)
        neg = d >> 63
        if math.isnan(x):
            cls = 0x40
        elif math.isinf(x):
            cls = 0x10 if neg else 0x20
        elif x == 0:
            cls = 0x04 if neg else 0x08
        elif (d & 0x7FF0000000000000) == 0:
            cls = 0x01 if neg else 0x02
        else:
            cls = 0
        out.append(ones(cls == imm, 64))
    return from_dwords(out), pc + 4


def cflts(unsigned):
    def run(t, a, b, c, imm, pc):
        scale = f32_scale(173 - imm)
        out = []
        for x in a:
            v = f32(fop(x, scale, lambda p, q: p * q))
            if math.isnan(v) or math.isinf(v):
                out.append(0 if unsigned else 0x80000000)
                continue
            n = math.trunc(v)
            if unsigned:
                out.append(n & M32 if -(1 << 63) <= n < (1 << 63) else 0)
            else:
                out.append(n & M32 if -(1 << 31) <= n < (1 << 31) else 0x80000000)
        return out, pc + 4
    return run


def csflt(unsigned):
    def run(t, a, b, c, imm, pc):
        scale = f32_scale(155 - imm)
        out = []
        for x in a:
            n = x if unsigned else sx(x, 32)
            out.append(fop(round_single(n), scale, lambda p, q: p / q))
        return out, pc + 4
    return run


def frds(t, a, b, c, imm, pc):
    d = dwords(a)
    return [round_single(f64(d[0])), 0, round_single(f64(d[1])), 0], pc + 4


def fesd(t, a, b, c, imm, pc):
    return from_dwords([bits64(f32(a[0])), bits64(f32(a[2]))]), pc + 4


def shift_count(n, width_mask):
    return n & width_mask


def branch(kind, cond=None):
    def run(t, a, b, c, imm, pc):
        taken = cond is None or cond(t)
        rt = t
        if kind in ('rel18', 'rel'):
            target = (pc + sx(imm, 16) * 4) & (0x3FFFF if kind == 'rel18' else 0x3FFFC)
        elif kind == 'abs':
            target = (sx(imm, 16) * 4) & 0x3FFFC
        else:
            target = a[0] & 0x3FFFC
        return rt, target if taken else pc + 4
    return run


def linking(inner):
    def run(t, a, b, c, imm, pc):
        _, npc = inner(t, a, b, c, imm, pc)
        return [(pc + 4) & 0x3FFFF, 0, 0, 0], npc
    return run


MODEL = {
    'il': lambda t, a, b, c, imm, pc: ([sx(imm, 16) & M32] * 4, pc + 4),
    'ilh': lambda t, a, b, c, imm, pc: ([imm << 16 | imm] * 4, pc + 4),
    'ilhu': lambda t, a, b, c, imm, pc: ([imm << 16] * 4, pc + 4),
    'ila': lambda t, a, b, c, imm, pc: ([imm] * 4, pc + 4),
    'iohl': lambda t, a, b, c, imm, pc: ([x | imm for x in t], pc + 4),
    'fsmbi': mask_from(16, 8, from_imm=True),
    'a': ew(lambda x, y, z, i: x + y),
    'ah': ew(lambda x, y, z, i: x + y, 16),
    'ai': ew(lambda x, y, z, i: x + i10(i)),
    'ahi': ew(lambda x, y, z, i: x + i10(i), 16),
    'sf': ew(lambda x, y, z, i: y - x),
    'sfh': ew(lambda x, y, z, i: y - x, 16),
    'sfi': ew(lambda x, y, z, i: i10(i) - x),
    'sfhi': ew(lambda x, y, z, i: i10(i) - x, 16),
    'addx': ew(lambda x, y, z, i: x + y + (z & 1)),
    'cg': ew(lambda x, y, z, i: (x + y) >> 32),
    'cgx': ew(lambda x, y, z, i: (x + y + (z & 1)) >> 32),
    'sfx': ew(lambda x, y, z, i: y - x - (1 - (z & 1))),
    'bg': ew(lambda x, y, z, i: int(y >= x)),
    'bgx': ew(lambda x, y, z, i: int(y >= x) if z & 1 else int(y > x)),
    'mpy': ew(lambda x, y, z, i: sx(x, 16) * sx(y, 16)),
    'mpyu': ew(lambda x, y, z, i: (x & 0xFFFF) * (y & 0xFFFF)),
    'mpyi': ew(lambda x, y, z, i: sx(x, 16) * i10(i)),
    'mpyui': ew(lambda x, y, z, i: (x & 0xFFFF) * (i10(i) & 0xFFFF)),
    'mpya': ew3(lambda x, y, z: sx(x, 16) * sx(y, 16) + z),
    'mpyh': ew(lambda x, y, z, i: ((x >> 16) * (y & 0xFFFF)) << 16),
    'mpys': ew(lambda x, y, z, i: (sx(x, 16) * sx(y, 16)) >> 16),
    'mpyhh': ew(lambda x, y, z, i: sx(x >> 16, 16) * sx(y >> 16, 16)),
    'mpyhhu': ew(lambda x, y, z, i: (x >> 16) * (y >> 16)),
    'mpyhha': ew(lambda x, y, z, i: z + sx(x >> 16, 16) * sx(y >> 16, 16)),
    'mpyhhau': ew(lambda x, y, z, i: z + (x >> 16) * (y >> 16)),
    'clz': ew(lambda x, y, z, i: 32 - x.bit_length()),
    'cntb': ew(lambda x, y, z, i: bin(x).count('1'), 8),
    'fsmb': mask_from(16, 8),
    'fsmh': mask_from(8, 16),
    'fsm': mask_from(4, 32),
    'gbb': gather(8),
    'gbh': gather(16),
    'gb': gather(32),
    'avgb': ew(lambda x, y, z, i: (x + y + 1) >> 1, 8),
    'absdb': ew(lambda x, y, z, i: abs(y - x), 8),
    'sumb': sumb,
    'xsbh': ew(lambda x, y, z, i: sx(x, 8), 16),
    'xshw': ew(lambda x, y, z, i: sx(x, 16)),
    'xswd': ew(lambda x, y, z, i: sx(x, 32), 64),
    'and': ew(lambda x, y, z, i: x & y),
    'andc': ew(lambda x, y, z, i: x & ~y),
    'andbi': ew(lambda x, y, z, i: x & i, 8),
    'andhi': ew(lambda x, y, z, i: x & i10(i), 16),
    'andi': ew(lambda x, y, z, i: x & i10(i)),
    'or': ew(lambda x, y, z, i: x | y),
    'orc': ew(lambda x, y, z, i: x | ~y),
    'orbi': ew(lambda x, y, z, i: x | i, 8),
    'orhi': ew(lambda x, y, z, i: x | i10(i), 16),
    'ori': ew(lambda x, y, z, i: x | i10(i)),
    'orx': lambda t, a, b, c, imm, pc: ([a[0] | a[1] | a[2] | a[3], 0, 0, 0], pc + 4),
    'xor': ew(lambda x, y, z, i: x ^ y),
    'xorbi': ew(lambda x, y, z, i: x ^ i, 8),
    'xorhi': ew(lambda x, y, z, i: x ^ i10(i), 16),
    'xori': ew(lambda x, y, z, i: x ^ i10(i)),
    'nand': ew(lambda x, y, z, i: ~(x & y)),
    'nor': ew(lambda x, y, z, i: ~(x | y)),
    'eqv': ew(lambda x, y, z, i: ~(x ^ y)),
    'selb': ew3(lambda x, y, z: (x & ~z) | (y & z)),
    'shufb': shufb,
    'shlh': ew(lambda x, y, z, i: x << (y & 31) if (y & 31) < 16 else 0, 16),
    'shlhi': ew(lambda x, y, z, i: x << (i & 31) if (i & 31) < 16 else 0, 16),
    'shl': ew(lambda x, y, z, i: x << (y & 63) if (y & 63) < 32 else 0),
    'shli': ew(lambda x, y, z, i: x << (i & 63) if (i & 63) < 32 else 0),
    'roth': ew(lambda x, y, z, i: x << (y & 15) | x >> (16 - (y & 15)), 16),
    'rothi': ew(lambda x, y, z, i: x << (i & 15) | x >> (16 - (i & 15)), 16),
    'rot': ew(lambda x, y, z, i: x << (y & 31) | x >> (32 - (y & 31))),
    'roti': ew(lambda x, y, z, i: x << (i & 31) | x >> (32 - (i & 31))),
    'rothm': ew(lambda x, y, z, i: x >> (-y & 31), 16),
    'rothmi': ew(lambda x, y, z, i: x >> (-i & 31), 16),
    'rotm': ew(lambda x, y, z, i: x >> (-y & 63)),
    'rotmi': ew(lambda x, y, z, i: x >> (-i & 63)),
    'rotmah': ew(lambda x, y, z, i: sx(x, 16) >> (-y & 31), 16),
    'rotmahi': ew(lambda x, y, z, i: sx(x, 16) >> (-i & 31), 16),
    'rotma': ew(lambda x, y, z, i: sx(x, 32) >> (-y & 63)),
    'rotmai': ew(lambda x, y, z, i: sx(x, 32) >> (-i & 63)),
    'shlqbi': quad(lambda v, n: qshl(v, n & 7)),
    'shlqbii': quad(lambda v, n: qshl(v, n & 7), False),
    'shlqby': quad(lambda v, n: qshl(v, 8 * (n & 31))),
    'shlqbyi': quad(lambda v, n: qshl(v, 8 * (n & 31)), False),
    'shlqbybi': quad(lambda v, n: qshl(v, 8 * ((n >> 3) & 31))),
    'rotqbi': quad(lambda v, n: qrol(v, n & 7)),
    'rotqbii': quad(lambda v, n: qrol(v, n & 7), False),
    'rotqby': quad(lambda v, n: qrol(v, 8 * (n & 15))),
    'rotqbyi': quad(lambda v, n: qrol(v, 8 * (n & 15)), False),
    'rotqbybi': quad(lambda v, n: qrol(v, 8 * ((n >> 3) & 15))),
    'rotqmbi': quad(lambda v, n: v >> (-n & 7)),
    'rotqmbii': quad(lambda v, n: v >> (-n & 7), False),
    'rotqmby': quad(lambda v, n: v >> (8 * (-n & 31))),
    'rotqmbyi': quad(lambda v, n: v >> (8 * (-n & 31)), False),
    'rotqmbybi': quad(lambda v, n: v >> (8 * (-(n >> 3) & 31))),
    'cbd': insertion(1, False), 'cbx': insertion(1, True),
    'chd': insertion(2, False), 'chx': insertion(2, True),
    'cwd': insertion(4, False), 'cwx': insertion(4, True),
    'cdd': insertion(8, False), 'cdx': insertion(8, True),
    'ceqb': ew(lambda x, y, z, i: ones(x == y, 8), 8),
    'ceqbi': ew(lambda x, y, z, i: ones(x == i & 0xFF, 8), 8),
    'ceqh': ew(lambda x, y, z, i: ones(x == y, 16), 16),
    'ceqhi': ew(lambda x, y, z, i: ones(x == i10(i) & 0xFFFF, 16), 16),
    'ceq': ew(lambda x, y, z, i: ones(x == y, 32)),
    'ceqi': ew(lambda x, y, z, i: ones(x == i10(i) & M32, 32)),
    'cgtb': ew(lambda x, y, z, i: ones(sx(x, 8) > sx(y, 8), 8), 8),
    'cgtbi': ew(lambda x, y, z, i: ones(sx(x, 8) > sx(i, 8), 8), 8),
    'cgth': ew(lambda x, y, z, i: ones(sx(x, 16) > sx(y, 16), 16), 16),
    'cgthi': ew(lambda x, y, z, i: ones(sx(x, 16) > i10(i), 16), 16),
    'cgt': ew(lambda x, y, z, i: ones(sx(x, 32) > sx(y, 32), 32)),
    'cgti': ew(lambda x, y, z, i: ones(sx(x, 32) > i10(i), 32)),
    'clgtb': ew(lambda x, y, z, i: ones(x > y, 8), 8),
    'clgtbi': ew(lambda x, y, z, i: ones(x > (i & 0xFF), 8), 8),
    'clgth': ew(lambda x, y, z, i: ones(x > y, 16), 16),
    'clgthi': ew(lambda x, y, z, i: ones(x > (i10(i) & 0xFFFF), 16), 16),
    'clgt': ew(lambda x, y, z, i: ones(x > y, 32)),
    'clgti': ew(lambda x, y, z, i: ones(x > (i10(i) & M32), 32)),
    'br': branch('rel18'), 'bra': branch('abs'),
    'brsl': linking(branch('rel18')), 'brasl': linking(branch('abs')),
    'brz': branch('rel', lambda t: t[0] == 0), 'brnz': branch('rel', lambda t: t[0] != 0),
    'brhz': branch('rel', lambda t: t[0] & 0xFFFF == 0), 'brhnz': branch('rel', lambda t: t[0] & 0xFFFF != 0),
    'bi': branch('ind'), 'bisl': linking(branch('ind')),
    'biz': branch('ind', lambda t: t[0] == 0), 'binz': branch('ind', lambda t: t[0] != 0),
    'bihz': branch('ind', lambda t: t[0] & 0xFFFF == 0), 'bihnz': branch('ind', lambda t: t[0] & 0xFFFF != 0),
    'fa': ew(lambda x, y, z, i: fop(x, y, lambda p, q: p + q)),
    'fs': ew(lambda x, y, z, i: fop(x, y, lambda p, q: p - q)),
    'fm': ew(lambda x, y, z, i: fop(x, y, lambda p, q: p * q)),
    'fma': fma_single(1, 1, 1),
    'fms': fma_single(1, 1, -1),
    'fnms': fma_single(-1, 1, 1),
    'fceq': ew(lambda x, y, z, i: ones(f32(x) == f32(y), 32)),
    'fcgt': ew(lambda x, y, z, i: ones(f32(x) > f32(y), 32)),
    'fcmeq': ew(lambda x, y, z, i: ones(abs(f32(x)) == abs(f32(y)), 32)),
    'fcmgt': ew(lambda x, y, z, i: ones(abs(f32(x)) > abs(f32(y)), 32)),
    'frest': frest,
    'frsqest': frsqest,
    'fi': lambda t, a, b, c, imm, pc: (b, pc + 4),
    'dfa': dop(lambda x, y, z: bits64(x + y)),
    'dfs': dop(lambda x, y, z: bits64(x - y)),
    'dfm': dop(lambda x, y, z: bits64(x * y)),
    'dfma': dop(dfma(1, 1, False)),
    'dfms': dop(dfma(1, -1, False)),
    'dfnms': dop(dfma(1, -1, True)),
    'dfnma': dop(dfma(1, 1, True)),
    'dfceq': dop(dcmp(lambda x, y: x == y)),
    'dfcgt': dop(dcmp(lambda x, y: x > y)),
    'dfcmeq': dop(dcmp(lambda x, y: abs(x) == abs(y))),
    'dfcmgt': dop(dcmp(lambda x, y: abs(x) > abs(y))),
    'dftsv': dftsv,
    'cflts': cflts(False), 'cfltu': cflts(True),
    'csflt': csflt(False), 'cuflt': csflt(True),
    'frds': frds, 'fesd': fesd,
}


# Operands of the cases: rt = $3, ra = $4, rb = $5, rc = $6.

def operands(name, imm, form):
    # Fields the SPU sign-extends are written as the signed values they stand for.
    if name == 'il':
        return '$3, %d' % sx(imm, 16)
    if name in ('ilh', 'ilhu', 'iohl', 'fsmbi', 'ila'):
        return '$3, %d' % imm
    if form == 'RI7':
        return '$3, $4, %d' % (imm if name == 'dftsv' else sx(imm, 7))
    if form == 'RI8':
        return '$3, $4, %d' % (spuasm.CONVERT_BIAS[name] - imm)
    if form == 'RI10':
        return '$3, $4, %d' % i10(imm)
    if form == 'RRR':
        return '$3, $4, $5, $6'
    if form == 'RA_RT':
        return '$4' if name == 'bi' else '$3, $4'
    if name in ('br', 'bra'):
        return None
    return '$3, $4, $5'


INTERESTING32 = [0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x01234567, 0x89ABCDEF, 31, 32, 33, 63, 64, 127, 128, 129,
                 15, 16, 17, 0xFFFFFFE0, 0xFFFFFFDF, 0xFFFFFFC1]
FLOATS = [0.0, -0.0, 1.0, -1.0, 1.5, 2.0, 3.0, 0.1, -2.5, 1e-38, 1e-45, 3.4e38, -3.4e38, 65536.0, 0.5,
          2147483648.0, -2147483904.0, 4294967296.0, 1e20, float('inf'), float('-inf'), 1 / 3, 7.0, 1e-30]
DOUBLES = [0.0, -0.0, 1.0, -1.0, 0.1, 1 / 3, 2.5, 1e308, -1e308, 5e-324, -5e-324, 1e-310, float('inf'),
           float('-inf'), float('nan'), 3.0, 1e16, 1e-16]
NAN_SAFE = {'fceq', 'fcgt', 'fcmeq', 'fcmgt', 'dfceq', 'dfcgt', 'dfcmeq', 'dfcmgt', 'dftsv', 'fi', 'fesd',
            'cflts', 'cfltu'}


def fbits(x):
    return round_single(x)


def reg(rng, kind, nan_ok):
    if kind == 'f':
        pool = FLOATS + ([float('nan')] if nan_ok else [])
        return [fbits(rng.choice(pool)) if rng.random() < 0.7 else rng.getrandbits(32) & 0x7F7FFFFF
                for _ in range(4)]
    if kind == 'd':
        pool = [d for d in DOUBLES if nan_ok or not math.isnan(d)]
        out = []
        for _ in range(2):
            d = bits64(rng.choice(pool)) if rng.random() < 0.7 else rng.getrandbits(64) & 0x7FEFFFFFFFFFFFFF
            out += [d >> 32, d & M32]
        return out
    return [rng.choice(INTERESTING32) if rng.random() < 0.5 else rng.getrandbits(32) for _ in range(4)]


def is_nan(w, kind):
    if kind == 'f':
        return [(x & 0x7FFFFFFF) > 0x7F800000 for x in w]
    return [math.isnan(f64(d)) for d in dwords(w)]


def kind_of(name):
    if name in ('dfa', 'dfs', 'dfm', 'dfma', 'dfms', 'dfnms', 'dfnma', 'dfceq', 'dfcgt', 'dfcmeq', 'dfcmgt',
                'dftsv', 'frds'):
        return 'd'
    if name in ('fa', 'fs', 'fm', 'fma', 'fms', 'fnms', 'fceq', 'fcgt', 'fcmeq', 'fcmgt', 'frest', 'frsqest',
                'fi', 'cflts', 'cfltu', 'fesd'):
        return 'f'
    return 'i'


def immediates(name, form, rng):
    if form == 'RI7':
        return [0, 1, 7, 8, 15, 16, 31, 32, 33, 63, 64, 96, 127] + [rng.randrange(128) for _ in range(3)]
    if form == 'RI8':
        return [172, 173, 155, 154, 0, 255, 140, 200] + [rng.randrange(256) for _ in range(2)]
    if form == 'RI10':
        return [0, 1, 0x1FF, 0x200, 0x3FF, 0x80, 0x7F] + [rng.randrange(1024) for _ in range(3)]
    if form in ('RI16', 'I16'):
        return [0, 1, 0x7FFF, 0x8000, 0xFFFF] + [rng.randrange(0x10000) for _ in range(3)]
    if form == 'RI18':
        return [0, 0x3FFFF, 0x20000] + [rng.randrange(0x40000) for _ in range(2)]
    return [0]


def cases():
    rng = random.Random(101)
    out = []
    for name, first, count, form in spuasm.INSTRUCTIONS:
        if name not in MODEL:
            continue
        kind = kind_of(name)
        for imm in immediates(name, form, rng):
            for _ in range(6 if form in ('RR', 'RRR', 'RA_RT') else 2):
                t, a, b, c = (reg(rng, kind, name in NAN_SAFE) for _ in range(4))
                if kind == 'i' and rng.random() < 0.3:
                    b = [rng.choice([0, 1, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, -1 & M32,
                                     -16 & M32, -32 & M32, -33 & M32])] + b[1:]
                pc = rng.randrange(0x10000) * 4
                if name in ('br', 'bra', 'brsl', 'brasl', 'brz', 'brnz', 'brhz', 'brhnz', 'lqr'):
                    if rng.random() < 0.5:
                        t = [rng.choice([0, 1, 0x10000, 0xFFFF0000, 0x00010001])] + t[1:]
                    # An absolute target is a local-store address, which the
                    # SPU reaches by sign-extending the field and wrapping.
                    target = sx(imm, 16) * 4 + pc if name in spuasm.RELATIVE else imm * 4
                    text = '$3, %d' % target
                    if name in ('br', 'bra'):
                        text = text[4:]
                    word, _ = spuasm.encode(name, text, pc, {}, True)
                elif name in ('bi', 'bisl', 'biz', 'binz', 'bihz', 'bihnz'):
                    if rng.random() < 0.5:
                        t = [rng.choice([0, 1, 0x10000, 0xFFFF0000])] + t[1:]
                    word, _ = spuasm.encode(name, '$4' if name == 'bi' else '$3, $4', pc, {}, True)
                else:
                    word, _ = spuasm.encode(name, operands(name, imm, form), pc, {}, True)
                rt, npc = MODEL[name](t, a, b, c, imm, pc)
                # NaN results: the host's NaN patterns are not the model's business.
                if kind != 'i' and name not in NAN_SAFE and any(is_nan(rt, kind)):
                    continue
                out.append((name, pc, word, t, a, b, c, [x & M32 for x in rt], npc))
    return out


def main():
    with open(sys.argv[1], 'w') as f:
        f.write('// Generated by spu_model.py: mnemonic, pc, word, rt, ra, rb, rc, expected rt, expected npc.\n')
        for name, pc, word, t, a, b, c, rt, npc in cases():
            regs = ', '.join('{0x%08x, 0x%08x, 0x%08x, 0x%08x}' % tuple(r) for r in (t, a, b, c, rt))
            f.write('{"%s", 0x%05x, 0x%08x, %s, 0x%05x},\n' % (name, pc, word, regs, npc))


if __name__ == '__main__':
    main()
