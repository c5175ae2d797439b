"""The interpreter's run steps hand over to the next instruction's step with a
jump, never a call: a call would leave a frame on the host stack for every guest
instruction of a run, and a long loop would overflow it. Reads the emulator's
machine code (objdump) and checks every step.

usage: run_steps_test.py OBJDUMP EXE"""
import re
import subprocess
import sys

STEP = re.compile(r"ppu_run_straight<|ppu_run_access<|run_access_routed<|ppu_run_cr_setter<|run_flow<|\brun_bc\(|"
                  r"\brun_b\(|\brun_b_near\(|\brun_bc_cr_near\(|\brun_bc_ctr_near\(|\bppu_run_jump_reported\(|"
                  r"\brun_end\(")


def functions(objdump, exe):
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", "-C", exe],
                          check=True, capture_output=True, text=True).stdout
    name, body = None, []
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]+ <(.*)>:$", line)
        if m:
            if name:
                yield name, body
            name, body = m.group(1), []
        elif name and "\t" in line:
            body.append(line.split("\t", 1)[1].strip())
    if name:
        yield name, body


def main():
    steps = [(n, b) for n, b in functions(sys.argv[1], sys.argv[2]) if STEP.search(n)]
    # The step of a nop is nothing but the hand-over; its load of the
    # context's step table shows where that table lies.
    nop = [b for n, b in steps if "ppu_run_straight<&(ppu_exec_nop(" in n]
    assert nop, "no step of a nop found"
    loads = [re.match(r"mov\s+(0x[0-9a-f]+)\(%r\w+\),%r\w+$", i) for i in nop[0]]
    table = next(m.group(1) for m in loads if m)
    table_load = re.compile(r"mov\s+" + table + r"\(%r\w+\),%r\w+$")

    failures, handovers = [], 0
    straight = sum(1 for n, _ in steps if n.startswith("unsigned long long ppu_run_straight<"))
    for name, body in steps:
        pending = False
        for inst in body:
            if table_load.match(inst):
                pending = True
            elif pending and re.match(r"(rex\.W )?jmp\s+\*", inst):
                handovers += 1
                pending = False
            elif pending and re.match(r"call\s+\*", inst):
                failures.append(f"{name}: {inst}")
                pending = False
    for f in failures:
        print("hands over with a call:", f)
    print(f"{len(steps)} steps, {straight} of them straight, {handovers} hand-overs by jump")
    if failures or handovers < straight:
        sys.exit(1)


main()
