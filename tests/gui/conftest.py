"""A virtual X server per test session, and helpers to run the program and
drive its windows with xdotool. Every wait is bounded."""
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


@pytest.fixture(scope="session")
def xserver():
    if not shutil.which("Xvfb") or not shutil.which("xdotool"):
        pytest.fail("Xvfb and xdotool are needed (scripts/bootstrap.sh installs them)")
    # Xvfb picks a free display number itself and writes it to the pipe.
    rd, wr = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(wr), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24",
         "-nolisten", "tcp"],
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
