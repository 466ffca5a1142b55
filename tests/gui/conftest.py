"""A virtual X server per test session, and helpers to run the program and
drive its windows with xdotool. Every wait is bounded."""
import ctypes
import ctypes.util
import os
import shutil
import subprocess
import time

import pytest

SCREEN_W, SCREEN_H = 1024, 768


def program(var):
    path = os.environ.get(var)
    if not path or not os.path.exists(path):
        pytest.fail(f"{var} does not name a built program")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def mail_bin():
    return program("VX_MAIL_BIN")


@pytest.fixture(scope="session")
def absent_args_bin():
    return program("VX_ABSENT_ARGS_BIN")


class XServer:
    def __init__(self, display):
        self.display = display

    def env(self, **extra):
        env = dict(os.environ, DISPLAY=self.display)
        env.update(extra)
        return env

    def xdotool(self, *args, check=True):
        r = subprocess.run(["xdotool", *args], env=self.env(), capture_output=True,
                           text=True, timeout=10)
        if check and r.returncode != 0:
            raise AssertionError(f"xdotool {args}: {r.stderr}")
        return r.stdout

    def windows(self, title):
        """Ids of the visible windows whose title is exactly `title`."""
        pattern = "^" + "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in title) + "$"
        out = self.xdotool("search", "--onlyvisible", "--name", pattern, check=False)
        return out.split()

    def wait_window(self, title, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ids = self.windows(title)
            if ids:
                return ids[0]
            time.sleep(0.05)
        raise AssertionError(f"no window titled {title!r} within {timeout} s")

    def wait_gone(self, title, wid, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if wid not in self.windows(title):
                return
            time.sleep(0.05)
        raise AssertionError(f"window {title!r} still there after {timeout} s")

    def geometry(self, wid):
        """x, y, width, height of a window."""
        out = self.xdotool("getwindowgeometry", "--shell", wid)
        g = dict(line.split("=", 1) for line in out.split())
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def click(self, wid, x, y):
        """Left click at (x, y) inside the window."""
        self.xdotool("mousemove", "--window", wid, str(x), str(y), "click", "1")

    def dark_bands(self, x, y, w, h):
        """The runs of screen rows in the rectangle that hold a dark pixel
        (drawn text on a light window), as (first, last) row numbers."""
        rows = [y + r for r, line in enumerate(_screen_rows(self.display, x, y, w, h))
                if any(max(px) < 100 for px in line)]
        bands = []
        for r in rows:
            if bands and bands[-1][1] == r - 1:
                bands[-1][1] = r
            else:
                bands.append([r, r])
        return [tuple(b) for b in bands]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


def _screen_rows(display, x, y, w, h):
    """The pixels of a rectangle of the screen, row by row, each pixel its
    (blue, green, red) bytes, read through Xlib."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XGetImage.restype = ctypes.POINTER(_XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x11.XOpenDisplay(display.encode())
    if not d:
        raise AssertionError(f"cannot open {display}")
    try:
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        image = x11.XGetImage(d, x11.XDefaultRootWindow(d), x, y, w, h, all_planes, z_pixmap)
        if not image or image.contents.bits_per_pixel != 32:
            raise AssertionError("cannot read the screen as 32-bit pixels")
        img = image.contents
        raw = ctypes.string_at(img.data, img.bytes_per_line * h)
        x11.XFree(img.data)
        x11.XFree(image)
        return [[raw[r * img.bytes_per_line + 4 * c: r * img.bytes_per_line + 4 * c + 3]
                 for c in range(w)] for r in range(h)]
    finally:
        x11.XCloseDisplay(d)


@pytest.fixture(scope="session")
def xserver():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        pytest.fail("Xvfb and xdotool are needed (scripts/bootstrap.sh installs them)")
    # Xvfb picks a free display number itself and writes it to the pipe.
    # -noreset: by default the server starts afresh each time its last
    # client leaves, and a client that connects meanwhile (the next run, an
    # xdotool call) is refused: about one connection in ten right after a
    # run ended, which made a run report on stderr with no window.
    rd, wr = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(wr), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(wr,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wr)
    try:
        with os.fdopen(rd) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        yield XServer(":" + number)
    finally:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=10)


class Run:
    """The program running in the background in `cwd`; its output goes to
    files in `out_dir`."""

    def __init__(self, argv, env, cwd, out_dir):
        self.out_path = os.path.join(out_dir, "stdout.txt")
        self.err_path = os.path.join(out_dir, "stderr.txt")
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                         stdout=out, stderr=err)
        self.started = time.monotonic()

    def running(self):
        return self.proc.returncode is None and self.proc.poll() is None

    def wait(self, timeout):
        """Exit code; also keeps the CPU seconds the run used."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.returncode is not None:  # already reaped by running()
                return self.proc.returncode
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.cpu_seconds = usage.ru_utime + usage.ru_stime
                self.elapsed = time.monotonic() - self.started
                return self.proc.returncode
            time.sleep(0.05)
        self.proc.kill()
        self.proc.wait(timeout=10)
        raise AssertionError(f"the run did not end within {timeout} s")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.running():
            self.proc.kill()
            self.proc.wait(timeout=10)


@pytest.fixture
def start(tmp_path):
    """start(argv, env, cwd=tmp_path) -> Run, its output in tmp_path; killed
    at the end of the test."""
    runs = []

    def _start(argv, env, cwd=None):
        r = Run(argv, env, str(cwd or tmp_path), str(tmp_path))
        runs.append(r)
        return r

    yield _start
    for r in runs:
        r.stop()
