"""The Windows program under Wine: a private X server, fresh Wine prefixes,
and runs of velorix_mail.exe with a literal command line.

Everything lives in one temporary folder made for the session; the prefixes
see no drive of the host machine (Z: is removed), only their own C: and a
T: drive that each test maps onto a folder of its own.
"""

import json
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
BUILD_WIN = pathlib.Path(os.environ.get("VX_BUILD_WIN", REPO / "build-win"))
PROGRAM = BUILD_WIN / "velorix_mail.exe"
LAUNCHER = BUILD_WIN / "tests" / "windows" / "vxlaunch.exe"
RECORDER = BUILD_WIN / "tests" / "windows" / "vxrecorder.dll"
JOIN_ERROR = BUILD_WIN / "tests" / "windows" / "vxjoinerror.exe"

WINE = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else shutil.which("wine")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"

# Where the program and the helpers live inside every prefix.
APP_DIR = "C:\\vx"
APP = APP_DIR + "\\velorix_mail.exe"

CONFIGURATION_CLSID = "{5E8B9C41-2F0A-4C6E-9D31-7A0B1C2D3E01}"
MESSAGE_CLSID = "{5E8B9C41-2F0A-4C6E-9D31-7A0B1C2D3E02}"

RUN_TIMEOUT = 60  # seconds for any one run of the program


def _run(args, env, timeout, cwd=None):
    return subprocess.run(args, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=timeout, check=False)


@pytest.fixture(scope="session")
def session_dir():
    for f in (PROGRAM, LAUNCHER, RECORDER, JOIN_ERROR):
        if not f.is_file():
            pytest.fail(f"{f} is missing: build the Windows program first (scripts/build.sh)")
    d = pathlib.Path(tempfile.mkdtemp(prefix="vx-windows-"))
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="session")
def display(session_dir):
    """A private X server; Xvfb picks a free display number itself."""
    r, w = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True)
    os.close(w)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([r], [], [], 1)
        if ready:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
    os.close(r)
    if not number.strip():
        xvfb.kill()
        pytest.fail("Xvfb did not start")
    yield ":" + number.decode().strip()
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait(10)


class Run:
    """One run of the program through the launcher."""

    def __init__(self, proc, err_path, log_path, drive):
        self.proc = proc
        self.err_path = err_path
        self.log_path = log_path
        self.drive = drive
        self.started = time.monotonic()
        self.ended = None

    def wait(self, timeout=RUN_TIMEOUT):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)
            raise
        if self.ended is None:
            self.ended = time.monotonic()
        return code

    def running(self):
        return self.proc.poll() is None

    @property
    def seconds(self):
        return (self.ended or time.monotonic()) - self.started

    def trace(self):
        return self.err_path.read_text("utf-8", "replace") if self.err_path.exists() else ""

    def calls(self):
        """The recording server's events, in order."""
        if not self.log_path.exists():
            return []
        return [json.loads(l) for l in self.log_path.read_text("utf-8").splitlines() if l]


class Prefix:
    """A fresh Wine prefix with the program copied into C:\\vx."""

    def __init__(self, root, display):
        self.root = root
        self.path = root / "prefix"
        self.path.mkdir(parents=True)
        self.env = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(root),
            "DISPLAY": display,
            "WINEPREFIX": str(self.path),
            "WINELOADER": WINE,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "mscoree,mshtml=d",
            "LANG": "C.UTF-8",
        }
        self.serial = 0
        try:
            self._make()
        except BaseException:
            self.close()
            raise

    def _make(self):
        # One server for the whole session, so that runs do not pay its start.
        _run([WINESERVER, "-p"], self.env, 30)
        _run([WINE, "wineboot", "-i"], self.env, 300, cwd=self.root)
        app = self.path / "drive_c" / "vx"
        app.mkdir()
        for f in (PROGRAM, LAUNCHER, RECORDER, JOIN_ERROR):
            shutil.copy2(f, app / f.name)
        # No way back to the host's file system.
        (self.path / "dosdevices" / "z:").unlink(missing_ok=True)

    def registry(self, recorder):
        """Windows not managed by a window manager (the X server has none, and
        Wine would wait for one each time a window is hidden); with
        `recorder`, the recording server behind the two ProgIDs."""
        lines = ["REGEDIT4", "", "[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]",
                 '"Managed"="N"', ""]
        if recorder:
            for progid, clsid in (("CDO.Configuration", CONFIGURATION_CLSID),
                                  ("CDO.Message", MESSAGE_CLSID)):
                lines += [f"[HKEY_CLASSES_ROOT\\{progid}\\CLSID]", f'@="{clsid}"', "",
                          f"[HKEY_CLASSES_ROOT\\CLSID\\{clsid}\\InprocServer32]",
                          '@="C:\\\\vx\\\\vxrecorder.dll"', '"ThreadingModel"="Apartment"', ""]
        reg = self.path / "drive_c" / "vx" / "settings.reg"
        reg.write_text("\r\n".join(lines), "ascii")
        _run([WINE, "regedit", "/S", "C:\\vx\\settings.reg"], self.env, 120, cwd=self.root)

    def drive(self, name):
        """A new folder, mapped as drive T: (the current drive of the runs)."""
        folder = self.root / name
        folder.mkdir()
        link = self.path / "dosdevices" / "t:"
        link.unlink(missing_ok=True)
        link.symlink_to(folder)
        return folder

    def launch(self, line, drive, *, mutex="-", mode="", debug="-all", program=APP):
        """Starts the program with `line` as its exact command line, in T:\\."""
        self.serial += 1
        n = self.serial
        (drive / f"cmd{n}.txt").write_bytes(line.encode("utf-8"))
        log = drive / f"calls{n}.log"
        err = self.root / f"run{n}.err"
        env = dict(self.env, WINEDEBUG=debug, VXREC_LOG=f"T:\\calls{n}.log", VXREC_MODE=mode)
        with open(err, "wb") as errf:
            proc = subprocess.Popen(
                [WINE, APP_DIR + "\\vxlaunch.exe", program, f"T:\\cmd{n}.txt", "T:\\", mutex,
                 str((RUN_TIMEOUT - 5) * 1000)],
                env=env, cwd=drive, stdout=subprocess.DEVNULL, stderr=errf,
                start_new_session=True)
        return Run(proc, err, log, drive)

    def run(self, line, drive, **kw):
        r = self.launch(line, drive, **kw)
        r.code = r.wait()
        if r.code != 0:  # shown with a failing test's output
            print("exit code", r.code, "trace:", r.trace(), "calls:", r.calls(),
                  "drive:", sorted(str(p.relative_to(drive)) for p in drive.rglob("*")))
            log = drive / "error.log"
            if log.exists():
                print("error.log:", log.read_text("utf-8", "replace"))
        return r

    def close(self):
        try:
            _run([WINESERVER, "-k"], self.env, 60)
        finally:
            # Anything of this prefix that outlived its server.
            for pid in _processes_of(self.path):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass


def _processes_of(prefix):
    mark = b"WINEPREFIX=" + str(prefix).encode()
    found = []
    for d in pathlib.Path("/proc").iterdir():
        if d.name.isdigit() and int(d.name) != os.getpid():
            try:
                if mark in (d / "environ").read_bytes().split(b"\0"):
                    found.append(int(d.name))
            except OSError:
                pass
    return found


def _prefix(session_dir, display, name, recorder):
    root = session_dir / name
    root.mkdir()
    p = Prefix(root, display)
    try:
        p.registry(recorder)
    except BaseException:
        p.close()
        raise
    return p


@pytest.fixture(scope="session")
def bare(session_dir, display):
    """A prefix like a machine without a messaging component."""
    p = _prefix(session_dir, display, "bare", recorder=False)
    yield p
    p.close()


@pytest.fixture(scope="session")
def com(session_dir, display):
    """A prefix whose "CDO.Configuration" and "CDO.Message" are the
    recording server."""
    p = _prefix(session_dir, display, "com", recorder=True)
    yield p
    p.close()


_counter = [0]


@pytest.fixture
def tdrive(request):
    """Maps T: of the prefix the test uses onto a fresh folder."""
    def make(prefix):
        _counter[0] += 1
        return prefix.drive(f"t{_counter[0]}")
    return make


# --- Observing the screen ----------------------------------------------------

def windows_named(display, title, exact=True):
    pattern = "^" + re.escape(title) + "$" if exact else re.escape(title)
    return [int(w) for w in _xdotool(display, "search", "--name", pattern).split()]


def _xdotool(display, *args):
    return subprocess.run(["xdotool", *map(str, args)],
                          env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=10).stdout


def press_return(display, window, title="Information"):
    """Return to a box until it has gone: a key that reaches Wine while it is
    still making the box ready is lost."""
    for _ in range(5):
        press(display, window, "Return")
        if wait_for(lambda: window not in windows_named(display, title), seconds=3):
            return


def press(display, window, *keys):
    """Keys to the window that has the keyboard (Wine's foreground)."""
    _xdotool(display, "windowfocus", "--sync", window)
    _xdotool(display, "key", *keys)


def click_caption(display, window):
    """Clicks the window's title bar, which brings it to the foreground."""
    g = dict(l.split("=", 1) for l in _xdotool(display, "getwindowgeometry", "--shell", window).split())
    _xdotool(display, "mousemove", int(g["X"]) + int(g["WIDTH"]) // 2, int(g["Y"]) + 8)
    _xdotool(display, "click", "1")


def wait_for(predicate, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return predicate()


def wine_strings(trace, pattern):
    """The texts that Wine's debug channels print as L"..." after `pattern`."""
    out = []
    for m in re.finditer(pattern + r'L"((?:[^"\\]|\\.)*)"(.*)', trace):
        out.append((_unescape(m.group(1)), m.group(2)))
    return out


def _unescape(s):
    """Undoes Wine's debugstr_w: \\n, \\r, \\t, \\\\, \\" and a backslash with
    four hexadecimal digits for any other code unit."""
    def rep(m):
        e = m.group(1)
        if len(e) == 4:
            return chr(int(e, 16))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(e, e)
    return re.sub(r"\\([0-9a-fA-F]{4}|.)", rep, s)
