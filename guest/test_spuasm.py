#!/usr/bin/env python3
"""The SPU assembler's immediates at the edges of their fields: each value just
inside a field must come out as the value the SPU reads from the word (taken
from the word's bits here, sign-extended where the SPU does), and each value
just outside must be refused with the line it stands on."""
import os
import subprocess
import sys
import tempfile

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'kit')
sys.path.insert(0, KIT)
import spuasm  # noqa: E402

# Every instruction of the cases stands at this address, so that relative
# targets at both ends of their range lie inside the local store.
PC = 0x20000


def bits(word, low, count):
    return (word >> low) & ((1 << count) - 1)


def sx(value, count):
    return value - (1 << count) if value >> (count - 1) else value


def signed(low, count):
    return lambda w: sx(bits(w, low, count), count)


def unsigned(low, count):
    return lambda w: bits(w, low, count)


def halfword(w):
    """A halfword placed as it is: -1 and 0xffff are the same bits."""
    return bits(w, 7, 16)


def quad_offset(w):
    return sx(bits(w, 14, 10), 10) * 16


def relative(w):
    return PC + sx(bits(w, 7, 16), 16) * 4


def absolute(w):
    # The SPU sign-extends the word address and wraps it into the local store.
    return (sx(bits(w, 7, 16), 16) * 4) & 0x3FFFF


def hint_offset(rohi_low):
    return lambda w: PC + sx(bits(w, rohi_low, 2) << 7 | bits(w, 0, 7), 9) * 4


# Form, text with {} for the value, lowest and highest value the field takes,
# the step between values, and what the SPU reads from the word.
CASES = [
    ('RI7 shift', 'roti $3, $4, {}', -64, 63, 1, signed(14, 7)),
    ('RI7 shift', 'shlqbyi $3, $4, {}', -64, 63, 1, signed(14, 7)),
    ('RI7 address', 'cwd $3, $4, {}', -64, 63, 1, signed(14, 7)),
    ('RI7 mask', 'dftsv $3, $4, {}', 0, 127, 1, unsigned(14, 7)),
    ('RI8 scale', 'cflts $3, $4, {}', -82, 173, 1, lambda w: 173 - bits(w, 14, 8)),
    ('RI8 scale', 'csflt $3, $4, {}', -100, 155, 1, lambda w: 155 - bits(w, 14, 8)),
    ('RI10', 'ai $3, $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10', 'cgti $3, $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10', 'clgti $3, $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10', 'andbi $3, $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10', 'mpyui $3, $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10 halt', 'hgti $4, {}', -512, 511, 1, signed(14, 10)),
    ('RI10 offset', 'lqd $3, {}($4)', -8192, 8176, 16, quad_offset),
    ('RI10 offset', 'stqd $3, {}($4)', -8192, 8176, 16, quad_offset),
    ('RI16 sign-extended', 'il $3, {}', -32768, 32767, 1, signed(7, 16)),
    ('RI16 halfword', 'ilh $3, {}', -32768, 65535, 1, halfword),
    ('RI16 halfword', 'ilhu $3, {}', -32768, 65535, 1, halfword),
    ('RI16 halfword', 'iohl $3, {}', -32768, 65535, 1, halfword),
    ('RI16 mask', 'fsmbi $3, {}', -32768, 65535, 1, halfword),
    ('RI16 relative', 'brz $3, {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('RI16 relative', 'brsl $3, {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('RI16 relative', 'lqr $3, {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('RI16 relative', 'stqr $3, {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('I16 relative', 'br {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('RI16 absolute', 'brasl $3, {}', 0, 0x3FFFC, 4, absolute),
    ('RI16 absolute', 'lqa $3, {}', 0, 0x3FFFC, 4, absolute),
    ('RI16 absolute', 'stqa $3, {}', 0, 0x3FFFC, 4, absolute),
    ('I16 absolute', 'bra {}', 0, 0x3FFFC, 4, absolute),
    ('RI18', 'ila $3, {}', 0, 0x3FFFF, 1, unsigned(7, 18)),
    ('hint offset', 'hbrr {}, 0x20000', PC - 1024, PC + 1020, 4, hint_offset(23)),
    ('hint offset', 'hbra {}, 0x100', PC - 1024, PC + 1020, 4, hint_offset(23)),
    ('hint offset', 'hbr {}, $3', PC - 1024, PC + 1020, 4, hint_offset(14)),
    ('hint target', 'hbrr 0x20000, {}', PC - 0x20000, PC + 0x1FFFC, 4, relative),
    ('hint target', 'hbra 0x20000, {}', 0, 0x3FFFC, 4, absolute),
    ('channel', 'rdch $3, {}', 0, 127, 1, unsigned(7, 7)),
    ('channel', 'wrch {}, $3', 0, 127, 1, unsigned(7, 7)),
    ('stop code', 'stop {}', 0, 0x3FFF, 1, unsigned(0, 14)),
    ('word', '.word {}', -(1 << 31), (1 << 32) - 1, 1, lambda w: w),
]

# The mis-encodings that were once written without a word of complaint.
REPORTED = ['il $3, 40000', 'ai $3, $4, 1000', 'lqd $3, 8192($4)', 'stqd $3, 16368($4)',
            'cgti $3, $4, 600', 'hbrr 0x20400, 0x20000']

# The case's line stands after these, so that its number shows.
LEAD = ['start:', '    nop', '    .org 0x20000']


def assemble(text):
    """The word at PC, or the assembler's complaint."""
    lines = [('case.s', n, line) for n, line in enumerate(LEAD + ['    ' + text], 1)]
    asm = spuasm.Assembler()
    try:
        asm.run(lines, False)
        image, _ = asm.run(lines, True)
    except spuasm.AsmError as e:
        return None, str(e)
    return int.from_bytes(image[PC:PC + 4], 'big'), None


def same_bits(read, value, text):
    """A halfword or a word is written signed or unsigned; both mean its bits."""
    if text.startswith(('ilh', 'iohl', 'fsmbi')):
        return read == value & 0xFFFF
    if text.startswith('.word'):
        return read == value & 0xFFFFFFFF
    return read == value


def check_case(form, template, low, high, step, read):
    failures = []
    for value in (low, low + step, 0 if low < 0 < high else low + 2 * step, high - step, high):
        text = template.format(value)
        word, error = assemble(text)
        if error:
            failures.append('%s: %r refused: %s' % (form, text, error))
        elif not same_bits(read(word), value, template):
            failures.append('%s: %r: the SPU reads %d from %08x' % (form, text, read(word), word))
    for value in (low - step, high + step):
        text = template.format(value)
        word, error = assemble(text)
        if not error:
            failures.append('%s: %r accepted as %08x' % (form, text, word))
        elif not error.startswith('case.s: line %d: ' % (len(LEAD) + 1)):
            failures.append('%s: %r refused without its line: %s' % (form, text, error))
    return failures


def check_reported():
    failures = []
    for text in REPORTED:
        word, error = assemble(text)
        if not error:
            failures.append('%r accepted as %08x' % (text, word))
    return failures


def check_command_line():
    """The command names the file and the line, also inside an included file,
    ends with an error and writes nothing."""
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        main_s, part_s, elf = (os.path.join(tmp, name) for name in ('main.s', 'part.s', 'out.elf'))
        for part, tail, expected in [
                ('    nop\n', '    il $3, 40000\n',
                 '%s: line 4: il $3, 40000: I16 40000 is out of range -32768..32767' % main_s),
                ('    nop\n    ai $3, $4, 1000\n', '',
                 '%s: line 2: ai $3, $4, 1000: I10 1000 is out of range -512..511' % part_s)]:
            with open(part_s, 'w') as f:
                f.write(part)
            with open(main_s, 'w') as f:
                f.write('_start:\n    .include "part.s"\n    il $3, 1\n' + tail + '    stop\n')
            run = subprocess.run([sys.executable, os.path.join(KIT, 'spuasm.py'), main_s, '-o', elf],
                                 capture_output=True, text=True)
            if run.returncode == 0 or run.stderr.strip() != expected or os.path.exists(elf):
                failures.append('command line: status %d, %r, expected %r' % (run.returncode, run.stderr, expected))
    return failures


def main():
    failures = []
    for case in CASES:
        failures += check_case(*case)
    failures += check_reported()
    failures += check_command_line()
    for failure in failures:
        print('FAIL', failure)
    print('%d immediate forms at their edges, %d reported mis-encodings: %s'
          % (len(CASES), len(REPORTED), 'FAILED' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
