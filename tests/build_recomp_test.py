#!/usr/bin/env python3
"""scripts/build-recomp.sh on small directories in the recompiler's output
shape: the compile lines run at once, one per core, each file shown as it
starts and as it is done, then the link; a compiler error is shown, ends the
compiles still running and stops the build with status 1; a line the emulator
does not write is refused before anything runs."""
import argparse
import os
import shutil
import subprocess
import sys
import time

# Takes minutes to compile: constants evaluated in a million steps each.
SLOW = """constexpr unsigned long slow(unsigned long k)
{
    unsigned long s = k;
    for (unsigned long i = 0; i < 1000; i++)
        for (unsigned long j = 0; j < 1000; j++)
            s = (s + (i ^ j)) & 0xffff;
    return s;
}
""" + "".join("constexpr unsigned long v%d = slow(%d);\n" % (k, k) for k in range(200))


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def make(out, name, sources, lines=None):
    """A directory of sources (name -> text, recomp_tbl.cpp added) and the
    build.bat the emulator would write for them, or the lines given."""
    path = os.path.join(out, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for k, text in enumerate(sources):
        with open(os.path.join(path, "recomp_%d.cpp" % k), "w") as f:
            f.write(text)
    with open(os.path.join(path, "recomp_tbl.cpp"), "w") as f:
        f.write("int table() { return 0; }\n")
    if lines is None:
        lines = ["gcc -c -O3 -o recomp_%d.o recomp_%d.cpp" % (k, k) for k in range(len(sources))]
        lines.append("gcc -c -O3 -o recomp_tbl.o recomp_tbl.cpp")
        lines.append("gcc -shared -O3 -o recomp.dll recomp_tbl.o " +
                     "".join("recomp_%d.o " % k for k in range(len(sources))))
    with open(os.path.join(path, "build.bat"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))
    return path


def build(script, out, name):
    run = subprocess.run(["bash", script, name], cwd=out, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=600)
    return run.returncode, run.stdout.decode(errors="replace")


def compilers_in(path):
    """Compiler processes whose working directory is path."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if os.readlink("/proc/%s/cwd" % pid) == path:
                found.append(int(pid))
        except (OSError, ValueError):
            continue
    return found


def case_builds(script, out):
    sources = ["int f%d() { return %d; }\n" % (k, k) for k in range(5)]
    status, text = build(script, out, make(out, "good", sources))
    check(status == 0, "status %d\n%s" % (status, text))
    lines = text.splitlines()
    total = len(sources) + 1
    started = [l for l in lines if l.startswith("build-recomp: compiling ")]
    done = [l for l in lines if l.startswith("build-recomp: compiled ")]
    check(len(started) == total and len(done) == total, text)
    for k in range(total):
        check(("(%d of %d started)" % (k + 1, total)) in started[k], text)
        check(("(%d of %d done, " % (k + 1, total)) in done[k], text)
    # As many start at once as there are cores, before the first is done.
    first_done = lines.index(done[0])
    check(sum(1 for l in lines[:first_done] if l in started) == min(len(os.sched_getaffinity(0)), total), text)
    check(lines[-2] == "build-recomp: linking %s/recomp.dll" % os.path.join(out, "good"), text)
    check(os.path.exists(os.path.join(out, "good", "recomp.dll")), "no library\n" + text)


def case_error(script, out):
    path = make(out, "error", [SLOW, "int broken() { return missing; }\n"])
    began = time.time()
    status, text = build(script, out, path)
    took = time.time() - began
    check(status == 1, "status %d\n%s" % (status, text))
    check("recomp_1.cpp:1:" in text and "'missing' was not declared" in text.replace("\u2018", "'").replace(
        "\u2019", "'"), "the compiler's message is not shown\n" + text)
    check("build-recomp: compiling %s/recomp_1.cpp failed (status 1); the build stops" % path in text, text)
    check(not os.path.exists(os.path.join(path, "recomp.dll")), "a library was linked")
    # The slow compile was ended, not waited for.
    for _ in range(100):
        left = compilers_in(path)
        if not left:
            break
        time.sleep(0.1)
    check(not left, "compilers still running: %s" % left)
    check(not os.path.exists(os.path.join(path, "recomp_0.o")), "the slow compile ran to its end (%.0f s)" % took)


def case_refused(script, out):
    path = make(out, "refused", ["int f() { return 0; }\n"],
                ["gcc -c -O3 -o recomp_0.o recomp_0.cpp", "touch ran"])
    status, text = build(script, out, path)
    check(status == 1, "status %d\n%s" % (status, text))
    check(text == "build-recomp: not a line the emulator writes: touch ran\n", text)
    check(not os.path.exists(os.path.join(path, "ran")) and not os.path.exists(os.path.join(path, "recomp_0.o")),
          "something ran")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    script = os.path.join(os.path.abspath(args.source), "scripts", "build-recomp.sh")
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    failed = 0
    for case in (case_builds, case_error, case_refused):
        try:
            case(script, out)
            print("passed:", case.__name__)
        except Failure as failure:
            print("FAILED: %s: %s" % (case.__name__, failure))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
