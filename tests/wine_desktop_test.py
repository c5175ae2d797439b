#!/usr/bin/env python3
"""A Wine program without a display, and the emulator run beside it.

Every program of a Wine server's session draws through the session's desktop,
which takes its graphics driver from the display of the program that started
the session. Here a program without a display starts it (wine cmd, kept open
through its input), and then, one case per run (--case NAME):

  run_script  the emulator run with plain wine on a display ends at once with
              the Direct3D message that says what to check; the same program
              through scripts/run.sh waits for the other program to end and
              then runs to its end;
  wine_run    scripts/wine-run.sh, through which the suite runs its Windows
              programs, waits too, and then the window tests pass.

The test runs alone, in the suite's Wine prefix, and starts only once the
session of the tests before it has ended. The program without a display reads
its commands from this test, so it ends when the test does, however the test
ends; whatever else the test started is ended, and the session is waited for,
so that the tests after it start a desktop of their own."""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import time

# No compiled copy of the helpers beside the sources.
sys.dont_write_bytecode = True
from run_script_test import Failure, check, make_tree

MARKER = "TESSALY_WINE_DESKTOP_TEST"
DIRECT3D_MESSAGE = ("Direct3DCreate9(D3D_SDK_VERSION) failed: no Direct3D 9 here. Check that the program runs on "
                    "a display with OpenGL; under Wine also that DISPLAY names a running X server and that no other "
                    "program of the same Wine prefix runs without a display")
WAITING = "wine: waiting for the Wine programs of %s to end: their desktop was started without a display\n"


class Run:
    """A command whose output goes to a file that the test reads as it grows."""

    def __init__(self, command, cwd, env, output):
        self.command = command
        self.output = output
        with open(output, "wb") as f:
            self.child = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=f,
                                          stderr=subprocess.STDOUT, start_new_session=True)

    def text(self):
        with open(self.output, "rb") as f:
            return f.read().decode(errors="replace").replace("\r", "")

    def wait_text(self, wanted, seconds):
        deadline = time.time() + seconds
        while wanted not in self.text():
            check(self.child.poll() is None, "%s ended without printing %r:\n%s" % (self.command, wanted, self.text()))
            check(time.time() < deadline, "%s printed no %r within %d s:\n%s" % (self.command, wanted, seconds,
                                                                                 self.text()))
            time.sleep(0.1)

    def finish(self, seconds):
        """The output and the status; a run that takes longer is ended."""
        try:
            self.child.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure("%s took more than %d s:\n%s" % (self.command, seconds, self.text()))
        return self.text(), self.child.returncode

    def kill(self):
        if self.child.poll() is None:
            try:
                os.killpg(self.child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.child.wait()


class Test:
    def __init__(self, args):
        self.args = args
        self.source = os.path.abspath(args.source)
        self.build = os.path.abspath(args.build)
        self.out = os.path.abspath(args.out)
        self.env = dict(os.environ)
        self.env[MARKER] = self.out
        self.runs = []
        self.displayless = None

    def shell(self, script, seconds=30):
        """A line of bash with the project's Wine settings and display functions."""
        done = subprocess.run(["bash", "-c", 'source scripts/env.sh; source scripts/display.sh; ' + script],
                              cwd=self.source, env=self.env, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=seconds)
        return done.stdout.strip()

    def prefix(self):
        return self.shell('echo "$WINEPREFIX"')

    def session_end(self):
        """Waits for the prefix's Wine programs to end."""
        try:
            self.shell("wineserver -w", seconds=180)
        except subprocess.TimeoutExpired:
            raise Failure("the Wine programs of %s still run after three minutes: %s" % (self.prefix(), self.ours()))

    def ours(self):
        """The processes that this test started and that still run, also the
        ones that Wine started for them."""
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("%s=%s" % (MARKER, self.out)).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().decode(errors="replace").replace("\0", " ")
            except (OSError, ValueError):
                continue
            found.append((int(pid), command))
        return found

    def start_displayless(self):
        """A Wine program without a display that runs until the test ends it,
        started on a prefix without a session: it starts the session, and the
        session's desktop has no display."""
        self.session_end()
        env = dict(self.env)
        env.pop("DISPLAY", None)
        self.displayless = subprocess.Popen(["bash", "-c", "source scripts/env.sh; exec wine cmd"], cwd=self.source,
                                            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 120
        while not self.shell("wine_desktop_display"):
            check(self.displayless.poll() is None, "wine cmd without a display ended before a desktop started")
            check(time.time() < deadline, "wine cmd without a display started no desktop within 120 s")
            time.sleep(0.1)
        shown = self.shell("wine_desktop_display")
        check(shown == "none", "the desktop started by a program without a display reports the display %r" % shown)

    def end_displayless(self):
        if self.displayless is None:
            return
        try:
            self.displayless.stdin.write(b"exit\r\n")
            self.displayless.stdin.close()
            self.displayless.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            try:
                os.killpg(self.displayless.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.displayless.wait()
        self.displayless = None

    def start(self, command, cwd, name, display=True):
        env = dict(self.env)
        if not display:
            env.pop("DISPLAY", None)
        run = Run(command, cwd, env, os.path.join(self.out, name + ".out"))
        self.runs.append(run)
        return run

    def waits_then_runs(self, run):
        """The run waits while the program without a display runs, and goes on
        once it has ended."""
        run.wait_text(WAITING % self.prefix(), 120)
        # A moment later it still waits: nothing has been started that could fail.
        time.sleep(1)
        check(run.child.poll() is None, "%s ended while the desktop could not draw:\n%s" % (run.command, run.text()))
        self.end_displayless()

    def clean_up(self):
        """Ends whatever the test started and waits for the session to end."""
        self.end_displayless()
        for run in self.runs:
            run.kill()
        failure = None
        try:
            self.session_end()
        except Failure as e:
            failure = str(e)
        left = self.ours()
        for pid, _ in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if left:
            failure = failure or "the test left processes running: %s" % left
        return failure


def case_run_script(t):
    tree = os.path.join(t.out, "tree")
    make_tree(t.source, t.build, tree)
    direct = os.path.join(t.out, "direct")
    os.makedirs(os.path.join(direct, "root"))
    # A copy: the loader keeps the executable to itself while it runs.
    shutil.copy(os.path.join(t.build, "guest", "hello.elf"), direct)
    with open(os.path.join(direct, "tessim.ini"), "w") as f:
        f.write("[tessim]\nfs_root = root\nelf = hello.elf\n")

    t.start_displayless()
    # The emulator on a display, with plain wine: its session's desktop cannot draw.
    run = t.start(["bash", "-c", 'source "$0"/scripts/env.sh; exec wine "$1"', t.source,
                   os.path.join(t.build, "tessaly.exe")], direct, "direct")
    text, status = run.finish(120)
    check(status == 1, "plain wine: status %d, not 1:\n%s" % (status, text))
    check(DIRECT3D_MESSAGE in text, "plain wine: no Direct3D message:\n%s" % text)

    # The run script as a user runs it, without a display.
    run = t.start(["bash", "scripts/run.sh", "build/guest/hello.elf"], tree, "run_script", display=False)
    t.waits_then_runs(run)
    text, status = run.finish(300)
    check(status == 0, "run.sh: status %d, not 0:\n%s" % (status, text))
    check(re.search(r"^Program exited normally$", text, re.M), "run.sh: the guest's run did not end:\n" + text)
    with open(os.path.join(t.build, "guest", "expected", "hello.txt")) as f:
        check("--- print_log (the guest's TTY output):\n" + f.read() in text, "run.sh: not the guest's output:\n" + text)
    check(text.endswith("tessaly.exe ended with status 0\n"), "run.sh: no status line:\n" + text)


def case_wine_run(t):
    # The window tests keep their picture in the directory above theirs.
    work = os.path.join(t.out, "work")
    os.makedirs(work)
    t.start_displayless()
    # Direct3D devices on windows of their own, as the suite runs them.
    run = t.start([os.path.join(t.source, "scripts", "wine-run.sh"), os.path.join(t.build, "window_tests.exe"),
                   "--gtest_filter=RsxFrame.*"], work, "wine_run")
    t.waits_then_runs(run)
    text, status = run.finish(300)
    check(status == 0, "wine-run.sh: status %d, not 0:\n%s" % (status, text))
    check(re.search(r"^\[  PASSED  \] [1-9][0-9]* tests?\.$", text, re.M), "wine-run.sh: no test passed:\n" + text)


CASES = {
    "run_script": case_run_script,
    "wine_run": case_wine_run,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    t = Test(args)
    failure = None
    try:
        check(os.environ.get("DISPLAY"), "the test needs the suite's display")
        CASES[args.case](t)
    except Failure as e:
        failure = str(e)
    except subprocess.TimeoutExpired as e:
        failure = "%s took too long" % e.cmd
    finally:
        left = t.clean_up()
    failure = failure or left
    if failure:
        print("FAILED:", failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
