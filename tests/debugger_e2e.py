#!/usr/bin/env python3
"""The debugger window driven like a user: tessaly.exe in debugger mode on the
ticker program, on an Xvfb display of its own, with keys and clicks from
xdotool (XTEST) and window screenshots from xwd, kept in the output directory.

Checks what the guest wrote (its TTY file) after F5, Run, Stop and a
breakpoint, and where the screenshots show the current-line bar and the
breakpoint mark. The emulator is always closed and waited for."""
import argparse
import os
import struct
import subprocess
import sys
import time

# The debugger window's layout, in client coordinates.
RUN_BUTTON = (110, 412)
STOP_BUTTON = (144, 412)
CODE_LEFT, CODE_TOP, CODE_WIDTH = 10, 426, 400
LINE_HEIGHT = 17
CONTEXT_LINES = 3           # the current line shows this far below the top
BREAKPOINT_COLUMN = 16
BAR = (0xE8, 0xF2, 0xFE)    # current-line bar
BACKGROUND = (0xFB, 0xFC, 0xFD)
RED = (0xFF, 0x00, 0x00)
WINDOW_TITLE = "^Tessaly 0.0.1$"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def be32(data, offset):
    return struct.unpack_from(">I", data, offset)[0]


def be64(data, offset):
    return struct.unpack_from(">Q", data, offset)[0]


class Image:
    """The loaded segments of a big-endian ELF64 file, read on their own."""

    def __init__(self, path):
        self.data = open(path, "rb").read()
        d = self.data
        self.entry = be64(d, 24)
        phoff, phnum = be64(d, 32), struct.unpack_from(">H", d, 56)[0]
        self.segments = []
        for i in range(phnum):
            ph = phoff + 56 * i
            if be32(d, ph) == 1:
                self.segments.append((be64(d, ph + 16), be64(d, ph + 8), be64(d, ph + 32)))
        self.start = min(vaddr for vaddr, _, _ in self.segments)
        # e_entry names a descriptor: the code address, then the TOC.
        self.entry = self.word(self.entry)

    def word(self, address):
        for vaddr, offset, filesz in self.segments:
            if vaddr <= address < vaddr + filesz:
                return be32(self.data, offset + address - vaddr)
        raise Failure("address %08x is not in the file" % address)


class Screenshot:
    def __init__(self, path):
        d = open(path, "rb").read()
        h = struct.unpack_from(">25I", d, 0)
        header_size, self.width, self.height = h[0], h[4], h[5]
        byte_order, bits_per_pixel, self.stride = h[7], h[11], h[12]
        masks, ncolors = h[14:17], h[19]
        check(bits_per_pixel in (24, 32), "%s: %d bits per pixel" % (path, bits_per_pixel))
        self.pixels = d[header_size + 12 * ncolors:]
        self.bytes = bits_per_pixel // 8
        self.order = "little" if byte_order == 0 else "big"
        self.shifts = [(m, (m & -m).bit_length() - 1) for m in masks]

    def at(self, x, y):
        at = y * self.stride + self.bytes * x
        v = int.from_bytes(self.pixels[at:at + self.bytes], self.order)
        return tuple((v & m) >> s for m, s in self.shifts)


class Session:
    def __init__(self, args):
        self.args = args
        self.out = args.out
        self.xvfb = None
        self.emulator = None
        self.env = dict(os.environ)
        self.window = None
        self.client = None
        self.desktop = None
        self.shots = 0

    # ---- the display

    def start_display(self):
        # Xvfb picks a free display itself and names it on the pipe.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    raise Failure("Xvfb did not start")
                number += byte
        self.env["DISPLAY"] = ":" + number.decode().strip()

    def xdotool(self, *words):
        return subprocess.run(["xdotool"] + [str(w) for w in words], env=self.env, check=True,
                              capture_output=True, text=True, timeout=20).stdout

    # ---- the emulator

    def start_emulator(self):
        run_dir = self.out
        os.makedirs(os.path.join(run_dir, "root"), exist_ok=True)
        for name in ("print_log", "mem_dump"):
            if os.path.exists(os.path.join(run_dir, name)):
                os.remove(os.path.join(run_dir, name))
        with open(os.path.join(run_dir, "tessim.ini"), "w") as ini:
            ini.write("[tessim]\nfs_root = root\nelf = Z:%s\ndbg_mode = 1\n"
                      % os.path.abspath(self.args.elf).replace("/", "\\"))
        self.log = open(os.path.join(run_dir, "tessaly.log"), "wb")
        # A Wine desktop of its own: other runs in the same Wine prefix look for
        # the emulator's window by its title on their desktop to close it, and
        # must not find this one.
        self.desktop = "tessaly_e2e_%d" % os.getpid()
        self.emulator = subprocess.Popen([self.args.wine, "explorer", "/desktop=%s,1200x960" % self.desktop,
                                          os.path.abspath(self.args.exe)], cwd=run_dir, env=self.env,
                                         stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 60
        while time.time() < deadline:
            check(self.emulator.poll() is None, "the emulator ended before its window opened")
            found = subprocess.run(["xdotool", "search", "--name", WINDOW_TITLE], env=self.env,
                                   capture_output=True, text=True)
            if found.stdout.strip():
                self.window = found.stdout.split()[0]
                break
            time.sleep(0.2)
        check(self.window, "no window within a minute")
        # The client area is a child X window of the framed window.
        while not self.client:
            children = subprocess.run(["xwininfo", "-children", "-id", self.window], env=self.env,
                                      capture_output=True, text=True).stdout
            for line in children.splitlines():
                if " 1024x768+" in line:
                    self.client = line.split()[0]
            check(self.client or time.time() < deadline, "no client area in the window")
            time.sleep(0.2)
        # The window shows the GUI from its first frame on.
        while self.screenshot("first_frame", keep=False).at(5, 5) != BACKGROUND:
            check(time.time() < deadline, "the window shows no GUI")
            time.sleep(0.2)

    def tty(self):
        try:
            with open(os.path.join(self.out, "print_log"), "rb") as f:
                return f.read().decode().replace("\r", "")
        except FileNotFoundError:
            return ""

    def wait_tty(self, text, seconds):
        deadline = time.time() + seconds
        while text not in self.tty():
            check(time.time() < deadline, "the guest never wrote %r; it wrote %r" % (text, self.tty()))
            time.sleep(0.05)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.client, x, y, "click", 1)
        # A frame later the window has acted on it.
        time.sleep(0.3)

    def key(self, name):
        self.xdotool("windowfocus", "--sync", self.window)
        self.xdotool("key", name)
        time.sleep(0.3)

    def screenshot(self, name, keep=True):
        if keep:
            self.shots += 1
        path = os.path.join(self.out, "%02d_%s.xwd" % (self.shots, name) if keep else "latest.xwd")
        subprocess.run(["xwd", "-id", self.client, "-silent", "-out", path], env=self.env, check=True, timeout=20)
        return Screenshot(path)

    def own_processes(self):
        """The emulator and its desktop, found by the display that only this run uses."""
        exe = "Z:" + os.path.abspath(self.args.exe).replace("/", "\\")
        found = []
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % pid, "rb") as f:
                    if ("DISPLAY=" + self.env["DISPLAY"]).encode() not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    command = f.read().decode(errors="replace")
            except (OSError, ValueError):
                continue
            if command.startswith(exe) or ("/desktop=" + self.desktop) in command:
                found.append(int(pid))
        return found

    def close(self):
        """Closes the window as a user does, and always ends the processes."""
        if self.emulator and self.emulator.poll() is None:
            try:
                if self.window:
                    self.xdotool("windowfocus", "--sync", self.window)
                    self.xdotool("key", "alt+F4")
                self.emulator.wait(timeout=15)
            except (subprocess.SubprocessError, OSError):
                pass
        if not self.emulator:
            return
        left = self.own_processes()
        for pid in left:
            os.kill(pid, 9)
        if self.emulator.poll() is None:
            self.emulator.kill()
        self.emulator.wait()
        check(not left, "the emulator did not end when its window was closed")

    def stop_display(self):
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()


def row_of(line):
    """The visible row of a line after the view re-centred on a current line."""
    return line - max(line - CONTEXT_LINES, 0)


def is_bar(colour):
    # A breakpoint on the current line tints the bar with a faint red.
    return all(abs(c - b) <= 8 for c, b in zip(colour, BAR))


def check_bar(shot, row, name):
    x = CODE_LEFT + CODE_WIDTH - 22
    for other in range(15):
        colour = shot.at(x, CODE_TOP + LINE_HEIGHT * other + LINE_HEIGHT // 2)
        if other == row:
            check(is_bar(colour), "%s: no current-line bar in row %d (%s)" % (name, row, colour))
        else:
            check(not is_bar(colour), "%s: a current-line bar in row %d too" % (name, other))


def check_breakpoint(shot, row, name):
    top = CODE_TOP + LINE_HEIGHT * row + 1
    left = CODE_LEFT + BREAKPOINT_COLUMN + 1
    for x, y in ((left, top + 8), (200, top), (200, top + LINE_HEIGHT - 1)):
        check(shot.at(x, y) == RED, "%s: no breakpoint outline at (%d, %d) in row %d" % (name, x, y, row))
    marks = [shot.at(x, y) for x in range(CODE_LEFT + 1, CODE_LEFT + BREAKPOINT_COLUMN)
             for y in range(top, top + LINE_HEIGHT)]
    check(marks.count(RED) >= 10, "%s: no red BP mark in row %d" % (name, row))


def scenario(s, image):
    # The entry runs a few set-up instructions, then calls main: stepping up to
    # that call runs nothing of main, and the word after it is where main returns.
    call = image.entry
    while not ((image.word(call) >> 26) == 18 and image.word(call) & 1):
        call += 4
    steps = (call - image.entry) // 4
    return_line = (call + 4 - image.start) // 4
    entry_line = (image.entry - image.start) // 4

    shot = s.screenshot("start")
    check_bar(shot, row_of(entry_line), "start")
    check(s.tty() == "", "the guest ran before Run: %r" % s.tty())

    for _ in range(steps):
        s.key("F5")
    shot = s.screenshot("stepped")
    check_bar(shot, row_of(entry_line + steps), "after %d F5" % steps)
    check(s.tty() == "", "F5 up to the call ran the program: %r" % s.tty())

    # The view shows the call's line in its row; the breakpoint goes one row below.
    row = row_of(entry_line + steps) + 1
    s.click(CODE_LEFT + 8, CODE_TOP + 2 + LINE_HEIGHT * row + LINE_HEIGHT // 2)
    shot = s.screenshot("breakpoint_set")
    check_breakpoint(shot, row, "breakpoint set")

    s.click(*RUN_BUTTON)
    s.wait_tty("tick 2\n", 20)
    s.click(*STOP_BUTTON)
    stopped = s.tty()
    time.sleep(1.0)
    check(s.tty() == stopped, "the guest went on after Stop: %r, then %r" % (stopped, s.tty()))
    check("ticker: done" not in stopped, "the guest ended before Stop")
    s.screenshot("stopped")

    s.click(*RUN_BUTTON)
    s.wait_tty("ticker: done\n", 30)
    time.sleep(0.5)
    expected = "ticker: start\n" + "".join("tick %d\n" % i for i in range(1, 26)) + "ticker: done\n"
    check(s.tty() == expected, "the guest wrote %r" % s.tty())
    shot = s.screenshot("breakpoint_hit")
    check_bar(shot, row_of(return_line), "breakpoint hit")
    check_breakpoint(shot, row_of(return_line), "breakpoint hit")

    # F5 at the breakpoint executes it and moves on.
    s.key("F5")
    shot = s.screenshot("stepped_past")
    check_bar(shot, row_of(return_line + 1), "F5 at the breakpoint")
    check_breakpoint(shot, row_of(return_line + 1) - 1, "F5 at the breakpoint")
    check(s.tty() == expected, "F5 at the breakpoint wrote %r" % s.tty())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name in os.listdir(args.out):
        if name.endswith(".xwd") or name.endswith(".png"):
            os.remove(os.path.join(args.out, name))

    s = Session(args)
    failure = None
    try:
        s.start_display()
        s.start_emulator()
        scenario(s, Image(args.elf))
    except (Failure, subprocess.SubprocessError) as e:
        failure = str(e)
    finally:
        try:
            s.close()
        except Failure as e:
            failure = failure or str(e)
        # Read before the display goes: Wine's helper processes started with the
        # first process of a prefix share the log and write to it when their X
        # connection breaks.
        log = None
        if s.emulator is not None:
            s.log.close()
            log = open(os.path.join(args.out, "tessaly.log"), "rb").read().decode(errors="replace").replace("\r", "")
        s.stop_display()
    if log is not None:
        print(log, end="")
        # The desktop's status is not the emulator's: its output tells, which is
        # the start-up lines and, as the window closed before the guest's end,
        # the last run's statistics and the line that says so; nothing else (no
        # fatal error).
        expected = ("Load: ", "mem_available = ", "entry = ", "instructions: ", "time: ",
                    "instructions per second = ", "Window closed while the program was running")
        lines = log.splitlines()
        shape = [line[:len(p)] for line, p in zip(lines, expected)] == list(expected) and len(lines) == len(expected)
        if failure is None and not shape:
            failure = "the emulator's log is not its start-up lines and the closed run's end"
    print("screenshots in %s" % args.out)
    if failure:
        print("FAILED: " + failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
