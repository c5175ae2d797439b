# Pairs each line of an assembly file with its assembled word, as a C++ table.
import struct, sys
src, binary, out = sys.argv[1:4]
lines = [l.strip() for l in open(src) if l.strip() and not l.startswith('#')]
data = open(binary, 'rb').read()
words = struct.unpack('>%dI' % (len(data) // 4), data)
assert len(words) == len(lines), (len(words), len(lines))
with open(out, 'w') as f:
    f.write('// Generated from %s.\n' % src.split('/')[-1])
    for text, word in zip(lines, words):
        f.write('{"%s", 0x%08x},\n' % (text, word))
