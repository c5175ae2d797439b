#!/usr/bin/env python3
"""Checks the loader-facing layout of every kit program, then shows on
damaged copies of one of them that the checker (and so the post-link step)
catches each kind of fault."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), 'kit'))
import ps3elf  # noqa: E402


def put32(elf, offset, value):
    struct.pack_into('>I', elf.data, offset, value)


def get32(elf, offset):
    return struct.unpack_from('>I', elf.data, offset)[0]


def phdr(elf, index, field):
    """File offset of a program header field."""
    fields = {'flags': 4, 'vaddr': 16, 'paddr': 24, 'memsz': 40}
    return elf.phoff + 56 * index + fields[field]


def record(elf, kind):
    p = next(p for p in elf.phdrs if p['type'] == kind)
    return p['offset']


def stub(elf):
    """File offset of the first import stub record."""
    return elf.file_offset(get32(elf, record(elf, ps3elf.PT_PRX_PARAM) + 24), ps3elf.STUB_SIZE)


def stub_field(elf, word):
    """File offset of what word `word` of the first stub record points at."""
    return elf.file_offset(get32(elf, stub(elf) + word), 4)


def call_stub(elf, instruction):
    return elf.section('.kit.stubs')['offset'] + 4 * instruction


def descriptor(elf, k):
    return elf.section('.opd32')['offset'] + 8 * k


def rename_module(elf):
    off = stub_field(elf, 16)
    elf.data[off:off + 3] = elf.data[off:off + 3].upper()


def swap_code_and_data(elf):
    a, b = elf.phoff, elf.phoff + 56
    elf.data[a:a + 56], elf.data[b:b + 56] = elf.data[b:b + 56], elf.data[a:a + 56]


# (what is damaged, how, a part of the message it must produce)
CASES = [
    ('OS ABI byte', lambda e: e.data.__setitem__(7, 0), 'OS ABI is 0x0, the loader wants 0x66'),
    ('program header size', lambda e: struct.pack_into('>H', e.data, 54, 64), 'e_phentsize is 64'),
    ('executable type', lambda e: struct.pack_into('>H', e.data, 16, 3), 'e_type is 3'),
    ('data p_paddr', lambda e: put32(e, phdr(e, 1, 'paddr') + 4, get32(e, phdr(e, 1, 'vaddr') + 4) + 16),
     'phdr[1].p_paddr != phdr[1].p_vaddr'),
    ('writable code', lambda e: put32(e, phdr(e, 0, 'flags'), 7), 'program header 0 (code) has flags 0x7'),
    ('segment order', swap_code_and_data, 'program header 1 (data) has flags 0x5'),
    ('segment beyond main memory', lambda e: put32(e, phdr(e, 1, 'memsz') + 4, 0x10000000),
     'phdr[1] at'),
    ('section outside the segments', lambda e: put32(e, phdr(e, 1, 'memsz') + 4, 8),
     'lies outside the code and data segments'),
    ('process-parameter magic', lambda e: put32(e, record(e, ps3elf.PT_PROC_PARAM) + 4, 0x13BCC5F7),
     'has magic 0x13bcc5f7'),
    ('stack size', lambda e: put32(e, record(e, ps3elf.PT_PROC_PARAM) + 20, 0), 'no stack size'),
    ('PRX-information size', lambda e: put32(e, record(e, ps3elf.PT_PRX_PARAM), 36), 'declares size 36'),
    ('stub table end', lambda e: put32(e, record(e, ps3elf.PT_PRX_PARAM) + 28,
                                       get32(e, record(e, ps3elf.PT_PRX_PARAM) + 28) - 4),
     'stub table size'),
    ('stub magic1', lambda e: put32(e, stub(e), 0x2C000002), 'magic1 0x2c000002'),
    ('stub magic2', lambda e: struct.pack_into('>H', e.data, stub(e) + 4, 8), 'magic2 8'),
    ('module name case', rename_module, 'is not one the system serves'),
    ('unknown FNID', lambda e: put32(e, stub_field(e, 20), get32(e, stub_field(e, 20)) ^ 1),
     'is not one of module sysPrxForUser'),
    ('TOC save offset', lambda e: put32(e, call_stub(e, 3), 0xF8410018), 'not of the 8-instruction import form'),
    ('slot address', lambda e: put32(e, call_stub(e, 2), get32(e, call_stub(e, 2)) + 2), 'which is no import slot'),
    ('entry descriptor', lambda e: put32(e, descriptor(e, 0), get32(e, descriptor(e, 0)) + 4), 'descriptor 0 is'),
    ('translated descriptor', lambda e: put32(e, descriptor(e, 1), 0), 'descriptor 1 is (0x0'),
    ('descriptor TOC', lambda e: put32(e, descriptor(e, 1) + 4, 0x1234), 'disagree on the TOC'),
    ('entry in no section', lambda e: struct.pack_into('>Q', e.data, 24, 0x0FFFFFF0), 'lies in no section'),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--fnids', required=True)
    parser.add_argument('--damage', required=True, help='the program to damage, best one with many imports')
    parser.add_argument('programs', nargs='+')
    args = parser.parse_args()
    fnids = ps3elf.load_fnids(args.fnids)
    failures = []

    for path in args.programs:
        with open(path, 'rb') as f:
            errors = ps3elf.check(ps3elf.Elf(f.read()), fnids)
        failures += ['%s: %s' % (path, message) for message in errors]

    with open(args.damage, 'rb') as f:
        good = f.read()
    for what, damage, expected in CASES:
        elf = ps3elf.Elf(good)
        damage(elf)
        errors = ps3elf.check(ps3elf.Elf(elf.data), fnids)
        if not any(expected in message for message in errors):
            failures.append('damaged %s: expected "%s", got %s' % (what, expected, errors))

    # The post-link step writes nothing for an image that would not load.
    with tempfile.TemporaryDirectory() as tmp:
        broken, output = os.path.join(tmp, 'broken.linked'), os.path.join(tmp, 'broken.elf')
        elf = ps3elf.Elf(good)
        put32(elf, stub(elf), 0)
        with open(broken, 'wb') as f:
            f.write(elf.data)
        run = subprocess.run([sys.executable, ps3elf.__file__, '--fnids', args.fnids, 'postlink', broken, output],
                             capture_output=True, text=True)
        if run.returncode == 0 or os.path.exists(output) or 'would not load' not in run.stderr:
            failures.append('post-link accepted a broken image: %r' % run.stderr)

    for failure in failures:
        print('FAIL', failure)
    print('%d programs, %d damaged copies: %s' % (len(args.programs), len(CASES) + 1,
                                                   'failed' if failures else 'ok'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
