#!/usr/bin/env python3
"""Post-link step and layout checker for kit executables.

`postlink IN OUT` marks the image with the PS3 OS ABI byte, fills the loader's
8-byte descriptor table from gcc's 24-byte descriptors and writes OUT only if
the result passes the check. `check FILE...` reports every way in which a
file would not load, or would load differently from what the link meant.
"""
import struct
import sys

OSABI_OFFSET = 7
OSABI_PS3 = 0x66
PT_LOAD = 1
PT_PROC_PARAM = 0x60000001
PT_PRX_PARAM = 0x60000002
PF_X, PF_W, PF_R = 1, 2, 4
SHF_ALLOC = 2
SHT_NOBITS = 8
MAIN_MEMORY_END = 0x10000000
PROC_PARAM_MAGIC = 0x13BCC5F6
PRX_PARAM_MAGIC = 0x1B434CEC
STUB_MAGIC_1 = 0x2C000001
STUB_MAGIC_2 = 9
STUB_SIZE = 44
# li r12,0; oris r12,r12,hi; lwz r12,lo(r12); std r2,40(r1); lwz r0,0(r12);
# lwz r2,4(r12); mtctr r0; bctr. The masks leave out hi and lo.
CALL_STUB = [(0x39800000, 0xFFFFFFFF), (0x658C0000, 0xFFFF0000), (0x818C0000, 0xFFFF0000),
             (0xF8410028, 0xFFFFFFFF), (0x800C0000, 0xFFFFFFFF), (0x804C0004, 0xFFFFFFFF),
             (0x7C0903A6, 0xFFFFFFFF), (0x4E800420, 0xFFFFFFFF)]


class Elf:
    """A big-endian ELF64 file, parsed just far enough for the checks."""

    def __init__(self, data):
        self.data = bytearray(data)
        if len(data) < 64 or data[:4] != b'\x7fELF':
            raise ValueError('not an ELF file')
        (self.type, self.machine, self.version, self.entry, self.phoff, self.shoff, self.flags,
         self.ehsize, self.phentsize, self.phnum, self.shentsize, self.shnum,
         self.shstrndx) = struct.unpack_from('>HHIQQQIHHHHHH', data, 16)
        self.phdrs = [dict(zip(('type', 'flags', 'offset', 'vaddr', 'paddr', 'filesz', 'memsz', 'align'),
                               struct.unpack_from('>IIQQQQQQ', data, self.phoff + 56 * i)))
                      for i in range(self.phnum)]
        self.sections = [dict(zip(('name', 'type', 'flags', 'addr', 'offset', 'size', 'link', 'info',
                                   'addralign', 'entsize'),
                                  struct.unpack_from('>IIQQQQIIQQ', data, self.shoff + 64 * i)))
                         for i in range(self.shnum)]
        if self.sections:
            names = self.sections[self.shstrndx]
            for s in self.sections:
                s['name'] = self.cstring(names['offset'] + s['name'])

    def cstring(self, offset):
        end = self.data.index(b'\0', offset)
        return self.data[offset:end].decode('latin-1')

    def section(self, name):
        return next((s for s in self.sections if s['name'] == name), None)

    def symbols(self):
        symtab = self.section('.symtab')
        if not symtab:
            return {}
        strtab = self.sections[symtab['link']]
        result = {}
        for off in range(symtab['offset'], symtab['offset'] + symtab['size'], 24):
            name, _, _, _, value, _ = struct.unpack_from('>IBBHQQ', self.data, off)
            if name:
                result[self.cstring(strtab['offset'] + name)] = value
        return result

    def file_offset(self, address, size):
        """Offset of [address, address + size) in a loaded segment's file bytes, or None."""
        for p in self.phdrs:
            if p['type'] == PT_LOAD and p['vaddr'] <= address and address + size <= p['vaddr'] + p['filesz']:
                return p['offset'] + address - p['vaddr']
        return None

    def u32(self, address):
        off = self.file_offset(address, 4)
        return None if off is None else struct.unpack_from('>I', self.data, off)[0]

    def guest_string(self, address):
        off = self.file_offset(address, 1)
        if off is None or b'\0' not in self.data[off:]:
            return None
        s = self.cstring(off)
        return s if self.file_offset(address, len(s) + 1) is not None else None


def fnid_rows(path):
    """The FNID table's rows, [(module, function, fnid)] in table order."""
    rows = []
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith('#'):
                module, function, fnid = line.split()
                rows.append((module, function, int(fnid, 16)))
    return rows


def load_fnids(path):
    """The FNID table as {module: {fnid: function}}."""
    table = {}
    for module, function, fnid in fnid_rows(path):
        table.setdefault(module, {})[fnid] = function
    return table


def translated_descriptors(elf):
    """gcc's 24-byte descriptors as the loader's 8-byte ones."""
    opd = elf.section('.opd')
    if not opd:
        return b''
    out = bytearray()
    for off in range(opd['offset'], opd['offset'] + opd['size'], 24):
        code, toc, _ = struct.unpack_from('>QQQ', elf.data, off)
        out += struct.pack('>II', code & 0xFFFFFFFF, toc & 0xFFFFFFFF)
    return bytes(out)


def postlink(elf):
    elf.data[OSABI_OFFSET] = OSABI_PS3
    table = elf.section('.opd32')
    if table:
        body = translated_descriptors(elf)
        elf.data[table['offset'] + 8:table['offset'] + 8 + len(body)] = body


def check(elf, fnids):
    errors = []
    e = errors.append
    ident = elf.data[:16]
    for offset, value, what in ((4, 2, 'class (64-bit)'), (5, 2, 'data (big-endian)'), (6, 1, 'ident version'),
                                (7, OSABI_PS3, 'OS ABI'), (8, 0, 'ABI version')):
        if ident[offset] != value:
            e('e_ident %s is %#x, the loader wants %#x' % (what, ident[offset], value))
    for field, value, allowed in (('e_type', elf.type, (2,)), ('e_machine', elf.machine, (21,)),
                                  ('e_version', elf.version, (1,)), ('e_phentsize', elf.phentsize, (56,)),
                                  ('e_shentsize', elf.shentsize, (0, 64))):
        if value not in allowed:
            e('%s is %d, the loader wants %s' % (field, value, ' or '.join(map(str, allowed))))
    if errors:
        return errors

    loads = [p for p in elf.phdrs if p['type'] == PT_LOAD and (p['filesz'] or p['memsz'])]
    if len(elf.phdrs) < 2 or elf.phdrs[0]['type'] != PT_LOAD or elf.phdrs[1]['type'] != PT_LOAD:
        return errors + ['program headers 0 and 1 must be the code and data PT_LOAD headers']
    if len(loads) != 2:
        e('%d loaded PT_LOAD headers, the kit makes exactly 2' % len(loads))
    code, data = elf.phdrs[0], elf.phdrs[1]
    if code['flags'] != PF_R | PF_X:
        e('program header 0 (code) has flags %#x, not read and execute' % code['flags'])
    if data['flags'] != PF_R | PF_W:
        e('program header 1 (data) has flags %#x, not read and write' % data['flags'])
    for i, p in enumerate(elf.phdrs):
        if p['type'] in (PT_LOAD, PT_PROC_PARAM, PT_PRX_PARAM) and (p['filesz'] or p['memsz']):
            if p['paddr'] != p['vaddr']:
                e('phdr[%d].p_paddr != phdr[%d].p_vaddr' % (i, i))
            if p['vaddr'] == 0 or p['vaddr'] + p['memsz'] > MAIN_MEMORY_END:
                e('phdr[%d] at %#x size %#x is not inside main memory' % (i, p['vaddr'], p['memsz']))
            if p['filesz'] > p['memsz'] or p['offset'] + p['filesz'] > len(elf.data):
                e('phdr[%d] file bytes do not fit' % i)
    if code['vaddr'] + code['memsz'] > data['vaddr']:
        e('the code segment runs into the data segment')

    # What the loader copies is what the link laid out.
    for s in elf.sections:
        if not s['flags'] & SHF_ALLOC or not s['size']:
            continue
        seg = next((p for p in (code, data)
                    if p['vaddr'] <= s['addr'] and s['addr'] + s['size'] <= p['vaddr'] + p['memsz']), None)
        if seg is None:
            e('section %s lies outside the code and data segments' % s['name'])
        elif s['type'] != SHT_NOBITS and elf.file_offset(s['addr'], s['size']) != s['offset']:
            e('section %s is not loaded from its own file bytes' % s['name'])

    records = {}
    for kind, magic, size in ((PT_PROC_PARAM, PROC_PARAM_MAGIC, 32), (PT_PRX_PARAM, PRX_PARAM_MAGIC, 40)):
        found = [p for p in elf.phdrs if p['type'] == kind]
        if len(found) != 1:
            e('%d program headers of type %#x, need exactly one' % (len(found), kind))
            continue
        p = found[0]
        if p['filesz'] < size:
            e('header %#x holds %d bytes, needs %d' % (kind, p['filesz'], size))
            continue
        record = struct.unpack_from('>%dI' % (size // 4), elf.data, p['offset'])
        if record[0] < size:
            e('record of header %#x declares size %d, needs %d' % (kind, record[0], size))
        if record[1] != magic:
            e('record of header %#x has magic %#x, not %#x' % (kind, record[1], magic))
        records[kind] = record
    if PT_PROC_PARAM in records and records[PT_PROC_PARAM][5] == 0:
        e('process parameters give no stack size')
    if PT_PRX_PARAM in records:
        errors += check_stubs(elf, fnids, records[PT_PRX_PARAM][6], records[PT_PRX_PARAM][7], code, data)
    errors += check_descriptors(elf, code, data)
    return errors


def within(p, address, size):
    return p['vaddr'] <= address and address + size <= p['vaddr'] + p['filesz']


def check_stubs(elf, fnids, top, btm, code, data):
    errors = []
    e = errors.append
    if btm < top or (btm - top) % STUB_SIZE:
        return ['stub table size %d is not a multiple of %d' % (btm - top, STUB_SIZE)]
    if top != btm and not within(code, top, btm - top):
        return ['stub table %#x-%#x lies outside the code segment' % (top, btm)]
    slots = {}
    for address in range(top, btm, STUB_SIZE):
        off = elf.file_offset(address, STUB_SIZE)
        magic1, magic2, count = struct.unpack_from('>IHH', elf.data, off)
        name_at, fnid_at, slot_at = struct.unpack_from('>III', elf.data, off + 16)
        where = 'stub at %#x' % address
        if magic1 != STUB_MAGIC_1:
            e('%s: magic1 %#x, not %#x' % (where, magic1, STUB_MAGIC_1))
        if magic2 != STUB_MAGIC_2:
            e('%s: magic2 %d, not %d' % (where, magic2, STUB_MAGIC_2))
        if any(struct.unpack_from('>II', elf.data, off + 8)) or any(struct.unpack_from('>4I', elf.data, off + 28)):
            e('%s: reserved words are not 0' % where)
        module = elf.guest_string(name_at)
        if module not in fnids:
            e('%s: module name %r is not one the system serves' % (where, module))
        if count == 0:
            e('%s: imports no function' % where)
        if not within(code, fnid_at, 4 * count):
            e('%s: FNID array outside the code segment' % where)
            continue
        if not within(data, slot_at, 4 * count):
            e('%s: slot array outside the data segment' % where)
            continue
        seen = set()
        for j in range(count):
            fnid = elf.u32(fnid_at + 4 * j)
            if module in fnids and fnid not in fnids[module]:
                e('%s: FNID %#010x is not one of module %s' % (where, fnid, module))
            if fnid in seen:
                e('%s: FNID %#010x imported twice' % (where, fnid))
            seen.add(fnid)
            slots[slot_at + 4 * j] = 0
    # Every slot is reached by exactly one call stub, and nothing else sits there.
    section = elf.section('.kit.stubs')
    stubs = (section['addr'], section['size']) if section else (0, 0)
    if stubs[1] % 32:
        e('call stub section size %d is not a multiple of 32' % stubs[1])
    for address in range(stubs[0], stubs[0] + stubs[1] - stubs[1] % 32, 32):
        words = [elf.u32(address + 4 * k) for k in range(8)]
        if any((w & mask) != value for w, (value, mask) in zip(words, CALL_STUB)):
            e('call stub at %#x is not of the 8-instruction import form' % address)
            continue
        lo = words[2] & 0xFFFF
        slot = ((words[1] & 0xFFFF) << 16) + lo - (0x10000 if lo & 0x8000 else 0)
        if slot not in slots:
            e('call stub at %#x loads %#x, which is no import slot' % (address, slot))
        else:
            slots[slot] += 1
    for slot, n in sorted(slots.items()):
        if n != 1:
            e('import slot %#x is loaded by %d call stubs' % (slot, n))
    return errors


def check_descriptors(elf, code, data):
    """The loader's search: the first section that holds e_entry."""
    errors = []
    e = errors.append
    entry = elf.entry
    table = next((s for s in elf.sections if s['size'] and s['addr'] <= entry < s['addr'] + s['size']), None)
    if table is None:
        return ['e_entry %#x lies in no section' % entry]
    if not within(data, table['addr'], table['size']):
        e('descriptor section %s lies outside the data segment' % table['name'])
    if table['size'] % 8 or (entry - table['addr']) % 8:
        return errors + ['descriptor section %s is not made of 8-byte descriptors' % table['name']]
    symbols = elf.symbols()
    off = table['offset']
    descriptors = [struct.unpack_from('>II', elf.data, off + k) for k in range(0, table['size'], 8)]
    tocs = {toc for _, toc in descriptors}
    expected = [(symbols.get('__kit_start'), None)]
    expected += struct.iter_unpack('>II', translated_descriptors(elf))
    expected += [(symbols.get('__kit_code_end'), None)]
    if len(descriptors) != len(expected):
        return errors + ['descriptor section holds %d descriptors, the program has %d functions'
                         % (len(descriptors), len(expected) - 2)]
    if entry != table['addr']:
        e('e_entry %#x is not the first descriptor' % entry)
    for k, ((got_code, got_toc), (want_code, want_toc)) in enumerate(zip(descriptors, expected)):
        if got_code != want_code or (want_toc is not None and got_toc != want_toc):
            e('descriptor %d is (%#x, %#x), expected code %s' % (k, got_code, got_toc, hex(want_code or 0)))
        elif k < len(descriptors) - 1 and (got_code % 4 or not within(code, got_code, 4)):
            e('descriptor %d points at %#x, outside the code' % (k, got_code))
    # kit_fdesc() finds a function's 8-byte twin through these two symbols.
    opd = elf.section('.opd')
    if opd and (symbols.get('__kit_opd') != opd['addr'] or symbols.get('__kit_fdesc') != table['addr'] + 8):
        e('__kit_opd or __kit_fdesc is not where kit_fdesc() expects it')
    if len(tocs) != 1:
        e('descriptors disagree on the TOC: %s' % ', '.join(map(hex, sorted(tocs))))
    return errors


def main(argv):
    import argparse
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument('--fnids', required=True)
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('postlink')
    p.add_argument('input')
    p.add_argument('output')
    c = sub.add_parser('check')
    c.add_argument('files', nargs='+')
    args = parser.parse_args(argv)
    fnids = load_fnids(args.fnids)
    if args.command == 'postlink':
        with open(args.input, 'rb') as f:
            elf = Elf(f.read())
        postlink(elf)
        errors = check(elf, fnids)
        for message in errors:
            print('%s: error: %s' % (args.output, message), file=sys.stderr)
        if errors:
            print('%s: would not load; not written' % args.output, file=sys.stderr)
            return 1
        with open(args.output, 'wb') as f:
            f.write(elf.data)
        return 0
    failed = 0
    for path in args.files:
        with open(path, 'rb') as f:
            errors = check(Elf(f.read()), fnids)
        for message in errors:
            print('%s: error: %s' % (path, message), file=sys.stderr)
        failed += bool(errors)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
