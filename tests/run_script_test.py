#!/usr/bin/env python3
"""scripts/run.sh as a user meets it, one case per run (--case NAME), with
scripts/bench.sh on a build that cannot run it and with an emulator that
ends in its last phase, scripts/bench-fs.sh's start on a build that cannot run
it, and the README's recompiler steps (--readme) and steps for a program of
one's own (--readme-own-program) run line by line exactly as the README has
them.

Each run happens in a tree of the test's own, laid out like a clone: links to
the sources, the build's emulator and copies of its guest programs (the loader
keeps an executable to itself while it runs), and setup and build scripts
that do nothing, as the suite has done both. So the run's directory build/run
is the test's alone.

Runs without a display start the script's own Xvfb. For the test's length a
Wine program on the suite's display holds the Wine server and its desktop, so
that the desktop never lives on a display that goes away. Whatever a run
leaves running is ended."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def make_tree(source, build, tree):
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(os.path.join(tree, "scripts"))
    os.makedirs(os.path.join(tree, "build", "guest"))
    for name in os.listdir(os.path.join(source, "scripts")):
        if name in ("setup.sh", "build.sh"):
            with open(os.path.join(tree, "scripts", name), "w") as f:
                f.write("# The suite has set up and built already.\n")
        else:
            os.symlink(os.path.join(source, "scripts", name), os.path.join(tree, "scripts", name))
    for name in ("guest", "include", "src", "README.md"):
        os.symlink(os.path.join(source, name), os.path.join(tree, name))
    # The script links the emulator under a name of the run's own: a file, not a link.
    try:
        os.link(os.path.join(build, "tessaly.exe"), os.path.join(tree, "build", "tessaly.exe"))
    except OSError:
        shutil.copy(os.path.join(build, "tessaly.exe"), os.path.join(tree, "build", "tessaly.exe"))
    guest = os.path.join(build, "guest")
    for name in os.listdir(guest):
        if name.endswith(".elf"):
            shutil.copy(os.path.join(guest, name), os.path.join(tree, "build", "guest", name))
    # The kit's flags and objects, for scripts/build-guest.sh.
    os.symlink(os.path.join(guest, "kit.sh"), os.path.join(tree, "build", "guest", "kit.sh"))


class Session:
    """The tree, the desktop holder and the runs."""

    def __init__(self, args):
        self.args = args
        self.tree = os.path.abspath(args.out)
        self.marker = "TESSALY_RUN_SCRIPT_TEST=" + self.tree
        self.anchor = None

    def start(self):
        check(os.environ.get("DISPLAY"), "the test needs the suite's display")
        make_tree(os.path.abspath(self.args.source), os.path.abspath(self.args.build), self.tree)
        self.anchor = subprocess.Popen([os.path.join(self.args.source, "scripts", "wine-run.sh"), "cmd"],
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, cwd=self.tree)

    def stop(self):
        if self.anchor:
            try:
                self.anchor.stdin.write(b"exit\r\n")
                self.anchor.stdin.close()
                self.anchor.wait(timeout=30)
            except (OSError, subprocess.TimeoutExpired):
                self.anchor.kill()
                self.anchor.wait()

    def leftovers(self):
        """This tree's emulators and Xvfb servers that are still running."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if self.marker.encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().decode(errors="replace")
            except (OSError, ValueError):
                continue
            if "tessaly_run_" in command or "tessaly_bench_" in command or command.startswith("Xvfb"):
                found.append((int(pid), command.replace("\0", " ")))
        return found

    def run(self, command, display, seconds, interrupt_at=None, meanwhile=None):
        """Runs a command line in the tree as a user types it: its output, its
        status and how long it took. With interrupt_at, once the output has
        that text, Ctrl-C is pressed: SIGINT to the process group, as a
        terminal sends it. meanwhile is called with the output so far while
        the run lasts, until it returns true. A run that takes longer is
        ended."""
        env = dict(os.environ)
        env["TESSALY_RUN_SCRIPT_TEST"] = self.tree
        if not display:
            env.pop("DISPLAY", None)
        began = time.time()
        with tempfile.TemporaryFile() as output:
            # SIGINT as a terminal's shell leaves it to a command, whatever ctest left it.
            child = subprocess.Popen(["bash", "-c", command], cwd=self.tree, env=env, stdout=output,
                                     stderr=subprocess.STDOUT, start_new_session=True,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
            while child.poll() is None:
                if time.time() - began > seconds:
                    os.killpg(child.pid, signal.SIGKILL)
                    child.wait()
                    break
                if interrupt_at:
                    output.seek(0)
                    if interrupt_at.encode() in output.read():
                        os.killpg(child.pid, signal.SIGINT)
                        interrupt_at = None
                if meanwhile:
                    output.seek(0)
                    if meanwhile(output.read().decode(errors="replace")):
                        meanwhile = None
                time.sleep(0.2)
            took = time.time() - began
            output.seek(0)
            text = output.read().decode(errors="replace").replace("\r", "")
        # A display server that is told to end may take a moment to go, a long
        # one on a busy machine.
        for _ in range(600):
            left = self.leftovers()
            if not left:
                break
            time.sleep(0.1)
        for pid, _ in left:
            os.kill(pid, signal.SIGKILL)
        check(not left, "%s left processes running: %s\n%s" % (command, left, text))
        check(took < seconds, "%s took more than %d s\n%s" % (command, seconds, text))
        return text, child.returncode, took

    def path(self, *parts):
        return os.path.join(self.tree, *parts)


def guest_output(text):
    """What the script shows as the guest's TTY output."""
    head = "--- print_log (the guest's TTY output):\n"
    check(head in text, "no print_log section\n" + text)
    rest = text.split(head, 1)[1]
    return re.split(r"^(?:--- |tessaly\.exe ended with status )", rest, maxsplit=1, flags=re.M)[0]


def expected(session, name):
    with open(os.path.join(session.args.build, "guest", "expected", name + ".txt")) as f:
        return f.read()


def ends_with_status(text, status):
    check(text.endswith("tessaly.exe ended with status %d\n" % status), "no status line %d\n%s" % (status, text))


def last_log_lines(text):
    head = "--- the last lines of the emulator's log (build/run/tessaly.log):\n"
    check(head in text, "no last log lines\n" + text)
    return text.split(head, 1)[1]


# ---- the cases: each runs the script once and reads what the user sees

def case_sample(s):
    text, status, _ = s.run("bash scripts/run.sh", display=False, seconds=60)
    check(status == 0, "status %d\n%s" % (status, text))
    check(guest_output(text) == expected(s, "hello"), text)
    check("--- the last lines" not in text, text)
    ends_with_status(text, 0)


def case_own_program(s):
    """A kit program of the user's, its own file-system root, and a setting
    that shows: with printf = 1 the guest's output is in the log, not in
    print_log."""
    os.makedirs(s.path("my_root"))
    text, status, _ = s.run("bash scripts/run.sh build/guest/files.elf fs_root=my_root PRINTF=1",
                            display=False, seconds=60)
    check(status == 0, "status %d\n%s" % (status, text))
    check("fs_root = Z:%s\n" % s.path("my_root").replace("/", "\\") in text, text)
    check("printf = 1\n" in text, text)
    # The guest's lines in the log, between the emulator's own about its opens.
    log = text.split("--- print_log", 1)[0]
    log = "".join(line for line in log.splitlines(True) if not line.startswith("Open"))
    check(expected(s, "files") in log, "the guest's output is not in the log\n" + text)
    check(guest_output(text) == "(none: with printf = 1 the guest's TTY output is in the log above)\n", text)
    check(not os.path.exists(s.path("build", "run", "print_log")), "a print_log was written")
    check(os.path.isdir(s.path("my_root", "app_home")), "nothing was written under the root")
    ends_with_status(text, 0)


def case_not_loadable(s, display):
    with open(s.path("notes.elf"), "w") as f:
        f.write("not a program\n")
    text, status, took = s.run("bash scripts/run.sh notes.elf", display=display, seconds=50)
    check(status == 1, "status %d\n%s" % (status, text))
    # Well before the minute a run without a display is given.
    check(took < 25, "the script took %.1f s to report\n%s" % (took, text))
    message = "is not a PS3 PPU executable that can be loaded"
    check(message in last_log_lines(text), text)
    check(guest_output(text) == "(none)\n", text)
    ends_with_status(text, 1)


def case_guest_fatal(s, display):
    text, status, _ = s.run("bash scripts/run.sh build/guest/hostile_code.elf", display=display, seconds=60)
    check(status == 1, "status %d\n%s" % (status, text))
    check(guest_output(text).startswith("first: 1\nrewritten: 2\nmisaligned entry "), text)
    check(re.search(r"thread entry [0-9a-f]{8} is not a multiple of 4\n", last_log_lines(text)), text)
    ends_with_status(text, 1)


def case_exit_text(s):
    """The end-of-run line inside another log line does not end the run."""
    text, status, _ = s.run("bash scripts/run.sh build/guest/exit_text.elf", display=False, seconds=60)
    check("Open: /dev_hdd0/Program exited normally\n" in text, text)
    check(guest_output(text) == "open = 80010006\nstill running\n", text)
    check(status == 0, "status %d\n%s" % (status, text))


def case_missing_root(s):
    text, status, _ = s.run("bash scripts/run.sh fs_root=no_such_dir", display=False, seconds=60)
    root = "Z:" + s.path("no_such_dir").replace("/", "\\")
    check("fs_root %s is not a directory: the guest will find no files under it\n" % root in text, text)
    check(status == 0, "status %d\n%s" % (status, text))


def case_refused(s, arguments, message):
    """Arguments the script refuses before it builds or starts anything."""
    text, status, took = s.run("bash scripts/run.sh " + arguments, display=False, seconds=30)
    check(status == 2, "status %d\n%s" % (status, text))
    check(text.startswith("run.sh: " + message), text)
    check(not os.path.exists(s.path("build", "run")), "the script ran")


def case_interrupted(s, display):
    """Ctrl-C while the program runs ends the emulator (run() checks that
    nothing is left) and says so."""
    text, status, _ = s.run("bash scripts/run.sh build/guest/blocked.elf", display=display, seconds=400,
                            interrupt_at="entry = ")
    check(status == 130, "status %d\n%s" % (status, text))
    check(text.endswith("run.sh: the run was interrupted: the emulator has been ended\n"), text)


def case_not_ended(s):
    """A program that has not ended when the script closes its window is no success."""
    text, status, _ = s.run("bash scripts/run.sh build/guest/blocked.elf", display=False, seconds=400)
    check(status == 124, "status %d\n%s" % (status, text))
    check("run.sh: the program has not ended within a minute: closing the window\n" in text, text)
    check(text.endswith("run.sh: the program had not ended within a minute: the script closed its window"
                        " (status 124)\n"), text)


def case_bench_missing(s):
    """After run.sh alone the build has the emulator and the sample only: the
    benchmark names what it lacks and how to build it, and starts nothing."""
    for name in os.listdir(s.path("build", "guest")):
        if name.endswith(".elf") and name != "hello.elf":
            os.remove(s.path("build", "guest", name))
    text, status, _ = s.run("bash scripts/bench.sh", display=False, seconds=60)
    check(status == 1, "status %d\n%s" % (status, text))
    check(text == "bench.sh: missing: build/ppu_bench.exe build/guest/bench_mix.elf build/guest/bench_mix.linux "
                  "build/guest/blocked.elf\nbench.sh: build them with: bash scripts/build.sh ppu_bench guest\n", text)
    check(not os.path.exists(s.path("build", "bench_run")), "the benchmark started")


def check_bench_ended(text, status, when, logged):
    """bench.sh ended with status 1 once its emulator had ended, saying when
    (a regex), and showed the last lines of the emulator's log, logged among
    them."""
    check(status == 1, "status %d\n%s" % (status, text))
    check(re.search(r"^bench\.sh: the emulator ended \(status \d+\) " + when + "$", text, re.M), text)
    head = "--- the last lines of the emulator's log (build/bench_run/tessaly.log):\n"
    check(head in text, text)
    check(logged in text.split(head, 1)[1], text)


def case_bench_emulator_ends(s):
    """An emulator that ends at once, on a program it cannot load, ends the
    benchmark at once, not after the ten minutes it gives the program, with
    the last lines of its log."""
    with open(s.path("build", "guest", "bench_mix.elf"), "w") as f:
        f.write("not a program\n")
    shutil.copy(os.path.join(s.args.build, "guest", "bench_mix.linux"), s.path("build", "guest"))
    # Never started: the benchmark ends before it.
    os.symlink(os.path.join(os.path.abspath(s.args.build), "ppu_bench.exe"), s.path("build", "ppu_bench.exe"))
    text, status, _ = s.run("bash scripts/bench.sh", display=False, seconds=300)
    check_bench_ended(text, status, r"before build/guest/bench_mix\.elf showed \"Program exited normally\"",
                      "is not a PS3 PPU executable that can be loaded")
    check("== ppu_bench" not in text, text)


def case_bench_killed_waiting(s):
    """An emulator killed in the last phase, while its guest waits to be
    measured, ends the benchmark as one that ends in the first phase does:
    with the last lines of its log and status 1."""
    shutil.copy(os.path.join(s.args.build, "guest", "bench_mix.linux"), s.path("build", "guest"))
    os.symlink(os.path.join(os.path.abspath(s.args.build), "ppu_bench.exe"), s.path("build", "ppu_bench.exe"))
    print_log = s.path("build", "bench_run", "print_log")
    killed = []

    def kill_when_waiting(text):
        if "== CPU while the guest waits" not in text:
            return False
        try:
            with open(print_log) as f:
                if "main: joining" not in f.read():
                    return False
        except OSError:
            return False
        for pid, command in s.leftovers():
            if command.startswith("./tessaly_bench_"):
                os.kill(pid, signal.SIGKILL)
                killed.append(pid)
        return bool(killed)

    text, status, _ = s.run("BENCH_RUNS=1 bash scripts/bench.sh", display=False, seconds=300,
                            meanwhile=kill_when_waiting)
    check(killed, "the emulator was not found in the waiting phase\n" + text)
    check_bench_ended(text, status, r"while build/guest/blocked\.elf waited: no CPU share was measured", "entry = ")
    check("% of one core" not in text, text)


def case_bench_fs_refused(s):
    """The file-system benchmark refuses what it cannot run, saying why: a
    build's file with the command that builds it, the caller's by its
    variable, and a count of rounds that is none; it starts nothing."""
    for program in ("fs_calls", "fs_costs"):
        os.remove(s.path("build", "guest", program + ".elf"))
    for command, want_status, want in (
            ("BASE_EXE=base.exe bash scripts/bench-fs.sh", 1,
             "bench-fs.sh: missing: base.exe (named by BASE_EXE) build/guest/fs_calls.elf"
             " build/guest/fs_costs.elf\n"
             "bench-fs.sh: build them with: bash scripts/build.sh guest\n"),
            ("BENCH_RUNS=0 bash scripts/bench-fs.sh", 2,
             "bench-fs.sh: BENCH_RUNS is '0', not a number of rounds above 0\n")):
        text, status, _ = s.run(command, display=False, seconds=60)
        check(status == want_status and text == want, "%s: status %d\n%s" % (command, status, text))
    check(not os.path.exists(s.path("build", "bench_fs")), "the benchmark started")


CASES = {
    "sample": case_sample,
    "own_program": case_own_program,
    "not_loadable": lambda s: case_not_loadable(s, display=False),
    "not_loadable_display": lambda s: case_not_loadable(s, display=True),
    "guest_fatal": lambda s: case_guest_fatal(s, display=False),
    "guest_fatal_display": lambda s: case_guest_fatal(s, display=True),
    "exit_text": case_exit_text,
    "missing_root": case_missing_root,
    "unknown_setting": lambda s: case_refused(s, "no_rxs=1", "unknown setting 'no_rxs'"),
    "missing_program": lambda s: case_refused(s, "nope.elf", "the program file 'nope.elf' does not exist\n"),
    "missing_library": lambda s: case_refused(s, "dll=build/none.dll",
                                              "the library file 'build/none.dll' does not exist\n"),
    "interrupted": lambda s: case_interrupted(s, display=False),
    "interrupted_display": lambda s: case_interrupted(s, display=True),
    "not_ended": case_not_ended,
    "bench_missing": case_bench_missing,
    "bench_emulator_ends": case_bench_emulator_ends,
    "bench_killed_waiting": case_bench_killed_waiting,
    "bench_fs_refused": case_bench_fs_refused,
}


def readme_block(s, heading):
    """The lines of the fenced command block in the README's section of that heading."""
    with open(s.path("README.md")) as f:
        readme = f.read()
    section = readme.split("\n## %s\n" % heading, 1)
    check(len(section) == 2, "the README has no section '%s'" % heading)
    block = re.search(r"^```sh\n(.*?)^```$", section[1].split("\n## ", 1)[0], re.S | re.M)
    check(block, "no command block in the section '%s'" % heading)
    lines = [line for line in block.group(1).splitlines() if line.strip()]
    check(len(lines) >= 3, "fewer than three steps: %r" % lines)
    return lines


def readme_steps(s):
    """The fenced block under the README's heading of compiled code, run line by
    line; the last run, on the library, prints what the interpreter prints."""
    lines = readme_block(s, "Compiled code")
    interpreted, status, _ = s.run("bash scripts/run.sh", display=False, seconds=60)
    check(status == 0, "the interpreted run: status %d\n%s" % (status, interpreted))
    hints = []
    for line in lines:
        text, status, _ = s.run(line, display=False, seconds=240)
        check(status == 0, "%s: status %d\n%s" % (line, status, text))
        hints += re.findall(r"build them from the top of the clone with: bash scripts/build-recomp\.sh (\S+)\n", text)
    # The recording's hint, run from the top of the clone, names the directory the steps build.
    check(hints, "no step printed the recompiler's hint")
    for hinted in hints:
        check(os.path.samefile(os.path.join(s.tree, hinted), s.path("build", "run", "recomp")),
              "the hint names %s, not build/run/recomp" % hinted)
    check("recompiled library: " in text, "the last step loaded no library\n" + text)
    check(guest_output(text) == guest_output(interpreted),
          "the library's run printed\n%s\nthe interpreter's\n%s" % (guest_output(text), guest_output(interpreted)))


OWN_PROGRAM_OUTPUT = """primes below 10000: 1229
open 0
write 0, 21 bytes
close 0
open 0
read 0, 21 bytes: written by the guest
close 0
"""


def readme_own_program(s):
    """The README's steps for a program of one's own, run line by line as the
    README has them, on a program that prints, computes, and writes a guest
    file straight into a mount point's folder and reads it back
    (tests/own_program.c as the user's mine.c)."""
    lines = readme_block(s, "A program of your own")
    shutil.copy(os.path.join(s.args.source, "tests", "own_program.c"), s.path("mine.c"))
    for line in lines:
        text, status, _ = s.run(line, display=False, seconds=240)
        check(status == 0, "%s: status %d\n%s" % (line, status, text))
    check(guest_output(text) == OWN_PROGRAM_OUTPUT, text)
    with open(s.path("my_root", "dev_hdd0", "note.txt"), "rb") as f:
        check(f.read() == b"written by the guest\n", "the guest's file differs")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--case", choices=sorted(CASES))
    parser.add_argument("--readme", action="store_true")
    parser.add_argument("--readme-own-program", action="store_true")
    args = parser.parse_args()
    session = Session(args)
    try:
        session.start()
        if args.readme:
            readme_steps(session)
        elif args.readme_own_program:
            readme_own_program(session)
        else:
            CASES[args.case](session)
    except Failure as failure:
        print("FAILED:", failure)
        return 1
    finally:
        session.stop()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
