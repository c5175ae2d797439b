#!/usr/bin/env python3
"""Damaged executables are refused at load, with a message that names the
damage and status 1, before any window opens, and without taking much memory.

Each case copies the kit's hello.elf, changes a few words and runs tessaly.exe
on it. The emulator's peak resident memory is the Wine process's own: the
process that the wrapper script execs into, reaped here with its resource
usage. A run that is not over after two minutes is killed, and fails."""
import os
import shutil
import signal
import struct
import subprocess
import sys
import threading

RESIDENT_LIMIT_KB = 300 * 1024
PT_PROC_PARAM = 0x60000001
PT_PRX_PARAM = 0x60000002


def phdrs(elf):
    phoff, = struct.unpack_from('>Q', elf, 32)
    phnum, = struct.unpack_from('>H', elf, 56)
    return [(phoff + 56 * i,) + struct.unpack_from('>IIQQQQQ', elf, phoff + 56 * i) for i in range(phnum)]


def file_offset(elf, vaddr):
    for _, _, _, offset, va, _, filesz, _ in phdrs(elf):
        if va <= vaddr < va + filesz:
            return offset + vaddr - va
    raise ValueError('address %x is not in the file' % vaddr)


def far_param_misaligned_entry(elf):
    """The process parameters near the top of main memory, and an entry that is
    not a multiple of 4."""
    for at, kind, *_ in phdrs(elf):
        if kind == PT_PROC_PARAM:
            struct.pack_into('>QQ', elf, at + 16, 0x0F000000, 0x0F000000)
    entry_desc, = struct.unpack_from('>Q', elf, 24)
    desc = file_offset(elf, entry_desc)
    entry, = struct.unpack_from('>I', elf, desc)
    struct.pack_into('>I', elf, desc, entry + 2)
    return 'thread entry %08x is not a multiple of 4' % (entry + 2)


def prx_info(elf):
    for at, kind, _, offset, *_ in phdrs(elf):
        if kind == PT_PRX_PARAM:
            return offset
    raise ValueError('no PRX information')


REFUSED = 'game.elf is not a PS3 PPU executable that can be loaded: '


def huge_stub_table(elf):
    """An import stub table that spans most of main memory, all of it zero."""
    struct.pack_into('>II', elf, prx_info(elf) + 24, 0x00200000, 0x0FF00000)
    return REFUSED + 'the import stub table 00200000 to 0ff00000 lies outside the loaded image'


def damaged_stub(field, fmt, value, message):
    """Stub 0 (sysPrxForUser, whose sys_process_exit ends main) with one field
    changed: at 6 the function count, 16 the module name, 20 the FNIDs, 24 the
    slots. Linked, such a stub left the exit call without its function."""
    def damage(elf):
        top, = struct.unpack_from('>I', elf, prx_info(elf) + 24)
        struct.pack_into(fmt, elf, file_offset(elf, top) + field, value)
        return REFUSED + message
    return damage


NO_NAME = 'stubs[0].stub_str %08x is no module name of at most 255 characters inside the loaded image'
CASES = [
    ('far_param', far_param_misaligned_entry),
    ('stub_table', huge_stub_table),
    ('stub_name_null', damaged_stub(16, '>I', 0, NO_NAME % 0)),
    ('stub_name_last_byte', damaged_stub(16, '>I', 0x0FFFFFFF, NO_NAME % 0x0FFFFFFF)),
    ('stub_function_count', damaged_stub(6, '>H', 0xFFFF, 'stubs[0].FNID: 65535 FNIDs at ')),
    ('stub_fnids', damaged_stub(20, '>I', 0x0FFFFFFC, 'stubs[0].FNID: 1 FNIDs at 0ffffffc lie outside')),
    ('stub_slots', damaged_stub(24, '>I', 0x00010000,
                                "stubs[0].FStub: 1 slots at 00010000 lie outside the loaded image's writable")),
]


def run(build, name, damage):
    work = os.path.join(build, 'test_scratch', 'resident_' + name)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, 'root'))
    with open(os.path.join(build, 'guest', 'hello.elf'), 'rb') as f:
        elf = bytearray(f.read())
    message = damage(elf)
    with open(os.path.join(work, 'game.elf'), 'wb') as f:
        f.write(elf)
    with open(os.path.join(work, 'tessim.ini'), 'w') as f:
        f.write('[tessim]\nfs_root = root\nelf = game.elf\n')
    wrapper = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts', 'wine-run.sh')
    child = subprocess.Popen(['bash', wrapper, os.path.join(build, 'tessaly.exe')], cwd=work,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    timer = threading.Timer(120, lambda: os.kill(child.pid, signal.SIGKILL))
    timer.start()
    output = child.stdout.read().decode(errors='replace')
    _, status, usage = os.wait4(child.pid, 0)
    timer.cancel()
    child.returncode = 0
    code = os.waitstatus_to_exitcode(status)
    failures = []
    if usage.ru_maxrss > RESIDENT_LIMIT_KB:
        failures.append('%s: %d MB resident at the peak' % (name, usage.ru_maxrss // 1024))
    if message not in output:
        failures.append('%s: no "%s" in:\n%s' % (name, message, output))
    if code != 1:
        failures.append('%s: status %d:\n%s' % (name, code, output))
    print('%s: status %d, %d MB resident at the peak' % (name, code, usage.ru_maxrss // 1024))
    return failures


def main():
    build = sys.argv[1]
    failures = [f for name, damage in CASES for f in run(build, name, damage)]
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
