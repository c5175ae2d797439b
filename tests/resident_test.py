#!/usr/bin/env python3
"""Small damaged executables must not make the emulator take much memory.

Each case copies the kit's hello.elf, changes a few words and runs tessaly.exe
on it (a fatal error ends it before any window opens). The emulator's peak
resident memory is the Wine process's own: the process that the wrapper
script execs into, reaped here with its resource usage."""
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


def huge_stub_table(elf):
    """An import stub table that spans most of main memory, all of it zero."""
    for at, kind, _, offset, *_ in phdrs(elf):
        if kind == PT_PRX_PARAM:
            struct.pack_into('>II', elf, offset + 24, 0x00200000, 0x0FF00000)
    return 'stubs[i].magic1 != LIB_STUB_MAGIC_1'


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
    failures = []
    if usage.ru_maxrss > RESIDENT_LIMIT_KB:
        failures.append('%s: %d MB resident at the peak' % (name, usage.ru_maxrss // 1024))
    if message not in output:
        failures.append('%s: no "%s" in:\n%s' % (name, message, output))
    print('%s: %d MB resident at the peak' % (name, usage.ru_maxrss // 1024))
    return failures


def main():
    build = sys.argv[1]
    failures = run(build, 'far_param', far_param_misaligned_entry) + run(build, 'stub_table', huge_stub_table)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
