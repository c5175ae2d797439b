#!/usr/bin/env python3
"""Reference texels for the texture converter tests, worked out here from the
texture formats' layouts alone: guest bytes in, the bytes a Direct3D texture
must hold out. Writes a C++ table of cases."""
import random
import struct
import sys

A8R8G8B8, B8, DXT1, DXT5, W16, W32, X32, D8R8G8B8 = 0x85, 0x81, 0x86, 0x88, 0x9A, 0x9B, 0x9C, 0x9E


def morton(x, y, width, height):
    """Element index of texel (x, y): bits of x and y taken in turn from bit 0
    while both coordinates have bits, then the rest of the longer one."""
    wbits, hbits = width.bit_length() - 1, height.bit_length() - 1
    out, pos = 0, 0
    xs = [(x >> b) & 1 for b in range(wbits)]
    ys = [(y >> b) & 1 for b in range(hbits)]
    while xs or ys:
        if xs:
            out |= xs.pop(0) << pos
            pos += 1
        if ys:
            out |= ys.pop(0) << pos
            pos += 1
    return out


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def pad_rows(rows, dst_pitch):
    """Destination rows; the bytes past each row keep the test's fill, 0xCD."""
    out = bytearray()
    for r in rows:
        out += r + b'\xcd' * (dst_pitch - len(r))
    return bytes(out)


def texels_linear(src, pitch, width, height, bpp):
    return [[src[y * pitch + x * bpp: y * pitch + (x + 1) * bpp] for x in range(width)] for y in range(height)]


def texels_swizzled(src, width, height, bpp):
    return [[src[morton(x, y, width, height) * bpp:][:bpp] for x in range(width)] for y in range(height)]


cases = []
rng = random.Random(17)


def rand_bytes(n):
    return bytes(rng.randrange(256) for _ in range(n))


def case(name, fmt, swizzled, width, height, pitch, dst_pitch, src, rows, denorm=(0, 0.0, 1.0)):
    cases.append((name, fmt, swizzled, width, height, pitch, dst_pitch, src, pad_rows(rows, dst_pitch), denorm))


def argb(name, fmt, swizzled, width, height, pitch, dst_pitch):
    size = width * height * 4 if swizzled else (height - 1) * pitch + width * 4
    src = rand_bytes(size)
    t = texels_swizzled(src, width, height, 4) if swizzled else texels_linear(src, pitch, width, height, 4)
    if fmt == D8R8G8B8:
        t = [[b'\xff' + p[1:] for p in row] for row in t]
    case(name, fmt, swizzled, width, height, pitch, dst_pitch, src, [b''.join(row) for row in t])


argb("A8R8G8B8 linear, padded rows", A8R8G8B8, 0, 3, 2, 16, 12)
argb("A8R8G8B8 linear, equal pitches", A8R8G8B8, 0, 2, 2, 8, 8)
argb("A8R8G8B8 swizzled 4x4", A8R8G8B8, 1, 4, 4, 0, 16)
argb("A8R8G8B8 swizzled 8x2", A8R8G8B8, 1, 8, 2, 32, 32)
argb("A8R8G8B8 swizzled 2x8", A8R8G8B8, 1, 2, 8, 0, 12)
argb("D8R8G8B8 linear", D8R8G8B8, 0, 2, 3, 12, 8)
argb("D8R8G8B8 swizzled 4x2", D8R8G8B8, 1, 4, 2, 0, 16)

# B8: one byte a texel, repeated into three channels behind an opaque first byte.
src = rand_bytes(2 * 5 + 3)
case("B8 linear", B8, 0, 3, 3, 5, 12, src,
     [b''.join(b'\xff' + bytes([src[y * 5 + x]]) * 3 for x in range(3)) for y in range(3)])


def dxt(name, fmt, swizzled, width, height, pitch, dst_pitch):
    block = 8 if fmt == DXT1 else 16
    row_bytes = (width + 3) // 4 * block
    rows = (height + 3) // 4
    src_pitch = pitch if pitch else row_bytes
    src = rand_bytes((rows - 1) * src_pitch + row_bytes)
    case(name, fmt, swizzled, width, height, pitch, dst_pitch, src,
         [src[r * src_pitch: r * src_pitch + row_bytes] for r in range(rows)])


dxt("DXT1 linear, padded source rows", DXT1, 0, 8, 8, 24, 16)
dxt("DXT1 linear, equal pitches", DXT1, 0, 8, 8, 16, 16)
dxt("DXT5 swizzled, pitch 0", DXT5, 1, 4, 8, 0, 32)

# Half floats: each 16-bit component byte-swapped.
src = rand_bytes(24 + 16)
case("W16Z16Y16X16 linear", W16, 0, 2, 2, 24, 16, src,
     [b''.join(src[y * 24 + 2 * k + 1:y * 24 + 2 * k + 2] + src[y * 24 + 2 * k:y * 24 + 2 * k + 1] for k in range(8))
      for y in range(2)])


def swap32(b):
    return b''.join(b[i:i + 4][::-1] for i in range(0, len(b), 4))


src = rand_bytes(32 + 16)
case("W32Z32Y32X32 linear", W32, 0, 1, 2, 32, 16, src, [swap32(src[0:16]), swap32(src[32:48])])
src = rand_bytes(4 * 16)
t = texels_swizzled(src, 8, 2, 4)   # components are the elements: 4 x width of them a row
case("W32Z32Y32X32 swizzled", W32, 1, 2, 2, 0, 32, src, [swap32(b''.join(row)) for row in t])


def be_floats(values):
    return b''.join(struct.pack('>f', v) for v in values)


def le_floats(values):
    return b''.join(struct.pack('<f', v) for v in values)


vals = [0.0, 0.25, 1.0, 0.5]
case("X32 within 0 to 1", X32, 0, 2, 2, 8, 8, be_floats(vals), [le_floats(vals[0:2]), le_floats(vals[2:4])])
vals = [-1.0, 3.0, 0.0, 2.0, 0.1, -0.5, 1.5, 2.75]
lo, hi = min(vals), max(vals)
scaled = [f32(f32(v - lo) / f32(hi - lo)) for v in (f32(x) for x in vals)]
src = be_floats(vals)
rows = [[scaled[morton(x, y, 4, 2)] for x in range(4)] for y in range(2)]
case("X32 swizzled, rescaled from -1 to 3", X32, 1, 4, 2, 0, 16, src, [le_floats(r) for r in rows], (1, lo, hi))


def arr(b):
    return '{' + ','.join('0x%02x' % v for v in b) + '}'


with open(sys.argv[1], 'w') as out:
    out.write('// Written by texture_reference.py.\n')
    for name, fmt, sw, w, h, pitch, dst_pitch, src, expected, (dn, lo, hi) in cases:
        out.write('{"%s", 0x%02x, %d, %d, %d, %d, %d, %s, %s, %d, %rf, %rf},\n'
                  % (name, fmt, sw, w, h, pitch, dst_pitch, arr(src), arr(expected), dn, float(lo), float(hi)))
