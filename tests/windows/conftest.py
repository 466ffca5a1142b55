"""The Windows program under Wine: a private X server, fresh Wine prefixes,
and runs of velorix_mail.exe with a literal command line.

Everything lives in one temporary folder made for the session; the prefixes
see no drive of the host machine (Z: is removed), only their own C: and a
T: drive that each test maps onto a folder of its own.
"""

import concurrent.futures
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
# Their targets in the build tree.
TARGETS = ("velorix_mail", "vxlaunch", "vxrecorder", "vxjoinerror")

WINE = "/usr/lib/wine/wine64" if os.path.exists("/usr/lib/wine/wine64") else shutil.which("wine")
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver64"
# Wine's processes run without address-space randomization (children inherit
# it). Without a preloader (Debian ships none) nothing keeps the loader's
# brk heap, placed at random up to 1 GB above the loader at 0x7d000000, off
# 0x7ffe0000, where every process maps the shared user data; about one
# process start in 3,000 then fails ("failed to map the shared user data:
# c0000018", exit code 1, or CreateProcess error 1359 in the launcher).
NO_ASLR = ["setarch", "x86_64", "--addr-no-randomize"]

# Where the program and the helpers live inside every prefix.
APP_DIR = "C:\\vx"
APP = APP_DIR + "\\velorix_mail.exe"

CONFIGURATION_CLSID = "{5E8B9C41-2F0A-4C6E-9D31-7A0B1C2D3E01}"
MESSAGE_CLSID = "{5E8B9C41-2F0A-4C6E-9D31-7A0B1C2D3E02}"

RUN_TIMEOUT = 60  # seconds for any one run of the program


# Every run gets Wine's error channel; a test adds the channels it reads.
WINEDEBUG = "-all,err+all"


def _run(args, env, timeout, cwd=None, output=subprocess.DEVNULL):
    return subprocess.run(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=output,
                          stderr=output, timeout=timeout, check=False)


# --- Building and the session -------------------------------------------------

def _out_of_date():
    """What ninja would still do for the program and the helpers: empty when
    build-win is up to date with every source that goes into them."""
    if not (BUILD_WIN / "build.ninja").is_file():
        return f"{BUILD_WIN} is not a Ninja build tree"
    ninja = shutil.which("ninja") or shutil.which("ninja-build")
    if not ninja:
        return "ninja is not installed"
    done = subprocess.run([ninja, "-C", str(BUILD_WIN), "-n", *TARGETS], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=120, check=False)
    if done.returncode != 0:
        return done.stdout + done.stderr
    if "ninja: no work to do." in done.stdout:
        return ""
    return done.stdout


def pytest_sessionstart(session):
    """The tests run what was just built, or not at all."""
    for f in (PROGRAM, LAUNCHER, RECORDER, JOIN_ERROR):
        if not f.is_file():
            pytest.exit(f"{f} is missing: build the Windows program first (scripts/build.sh)", 3)
    stale = _out_of_date()
    if stale:
        pytest.exit(f"{BUILD_WIN} is older than its sources; build it first (scripts/build.sh).\n"
                    f"ninja would still do:\n{stale}", 3)


_KEPT = []  # the session folder of a failed session


def pytest_terminal_summary(terminalreporter):
    for d in _KEPT:
        terminalreporter.write_line(
            f"windows: kept the session folder {d} (Xvfb's log: {d / 'xvfb.log'}; "
            f"Wine's output of each run: {d}/<prefix>/run<n>.err; its drive: {d}/<prefix>/t<n>)")


@pytest.fixture(scope="session")
def session_dir(request):
    d = pathlib.Path(tempfile.mkdtemp(prefix="vx-windows-"))
    yield d
    if request.session.testsfailed:
        # Kept for a look, without the prefixes' system files (most of
        # its size).
        for windows in d.glob("*/prefix/drive_c/windows"):
            shutil.rmtree(windows, ignore_errors=True)
        _KEPT.append(d)
    else:
        shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="session")
def display(session_dir):
    """A private X server; Xvfb picks a free display number itself. Its
    output goes to xvfb.log in the session folder."""
    r, w = os.pipe()
    with open(session_dir / "xvfb.log", "wb") as log:
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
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
        pytest.fail(f"Xvfb did not start (see {session_dir / 'xvfb.log'})")
    yield ":" + number.decode().strip()
    xvfb.terminate()
    try:
        xvfb.wait(10)
    except subprocess.TimeoutExpired:
        xvfb.kill()
        xvfb.wait(10)


# --- Runs ------------------------------------------------------------------------

_RUNS = []  # the runs of the current test, described when it fails


class Run:
    """One run of a program through the launcher."""

    def __init__(self, number, line, proc, err_path, log_path, report_path, drive):
        self.number = number
        self.line = line
        self.proc = proc
        self.err_path = err_path
        self.log_path = log_path
        self.report_path = report_path
        self.drive = drive
        self.started = time.monotonic()
        self.ended = None
        self.code = None

    def wait(self, timeout=RUN_TIMEOUT):
        """The program's whole 32-bit exit code, as the launcher saw it."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        if self.ended is None:
            self.ended = time.monotonic()
        report = self.report_path.read_text("ascii").strip() if self.report_path.exists() else ""
        if not report.startswith("exit "):
            raise AssertionError(f"run {self.number}: the launcher reported {report!r} "
                                 f"(its own exit status {status})")
        self.code = int(report.split()[1])
        return self.code

    def running(self):
        return self.proc.poll() is None

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(10)

    @property
    def seconds(self):
        return (self.ended or time.monotonic()) - self.started

    def trace(self):
        """Wine's output of the run: the error channel and the channels the
        test asked for."""
        return self.err_path.read_text("utf-8", "replace") if self.err_path.exists() else ""

    def calls(self):
        """The recording server's events, in order."""
        if not self.log_path.exists():
            return []
        return [json.loads(l) for l in self.log_path.read_text("utf-8").splitlines() if l]

    def describe(self):
        code = ("still running" if self.running() else
                "no report" if self.code is None else f"{self.code} (0x{self.code:08X})")
        try:
            calls = str(len(self.calls()))
        except ValueError as e:
            calls = f"unreadable ({e})"
        trace = self.trace().splitlines()
        errors = [l for l in trace if ":err:" in l]
        out = [f"run {self.number}: {self.line!r}",
               f"  exit code {code}; {self.seconds:.2f} s; {calls} recorded calls",
               f"  Wine's output: {self.err_path} ({len(trace)} lines, {len(errors)} from its "
               f"error channel)"]
        out += ["    " + l for l in (trace if len(trace) <= 60 else errors[:40] + ["..."] + trace[-20:])]
        out.append("  drive: " + " ".join(sorted(str(p.relative_to(self.drive))
                                                 for p in self.drive.rglob("*"))))
        log = self.drive / "error.log"
        if log.exists():
            out.append("  error.log: " + log.read_text("utf-8", "replace"))
        return "\n".join(out)


@pytest.fixture(autouse=True)
def _runs_of_the_test():
    _RUNS.clear()
    yield
    for r in _RUNS:  # nothing of a failed test stays on the screen
        r.kill()
    _RUNS.clear()


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    outcome = yield
    report = outcome.get_result()
    if report.failed and _RUNS:
        report.sections.append(("Wine runs", "\n".join(r.describe() for r in _RUNS)))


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
            "WINEDEBUG": WINEDEBUG,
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
        # The first program started in an empty prefix sets the prefix up
        # and waits for that. (An explicit "wineboot -i" would set it up a
        # second time, leaving two service managers that fight over every
        # service for minutes: a program's COM start-up then waits up to
        # 10 s for RpcSs and fails to start it.)
        with open(self.root / "boot.log", "wb") as log:
            _run([WINESERVER, "-p"], self.env, 30, output=log)
            _run([*NO_ASLR, WINE, "cmd.exe", "/c", "exit"], self.env, 300, cwd=self.root, output=log)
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
        _run([*NO_ASLR, WINE, "regedit", "/S", "C:\\vx\\settings.reg"], self.env, 120, cwd=self.root)

    def drive(self, name):
        """A new folder, mapped as drive T: (the current drive of the runs)."""
        folder = self.root / name
        folder.mkdir()
        link = self.path / "dosdevices" / "t:"
        link.unlink(missing_ok=True)
        link.symlink_to(folder)
        return folder

    def launch(self, line, drive, *, mutex="-", mode="", debug="", program=APP):
        """Starts the program with `line` as its exact command line, in T:\\;
        `debug` names Wine's channels to trace beside its error channel."""
        self.serial += 1
        n = self.serial
        (drive / f"cmd{n}.txt").write_bytes(line.encode("utf-8"))
        err = self.root / f"run{n}.err"
        report = drive / f"exit{n}.txt"
        env = dict(self.env, WINEDEBUG=",".join(filter(None, (WINEDEBUG, debug))),
                   VXREC_LOG=f"T:\\calls{n}.log", VXREC_MODE=mode)
        with open(err, "wb") as errf:
            proc = subprocess.Popen(
                [*NO_ASLR, WINE, APP_DIR + "\\vxlaunch.exe", program, f"T:\\cmd{n}.txt", "T:\\", mutex,
                 str((RUN_TIMEOUT - 5) * 1000), f"T:\\exit{n}.txt"],
                env=env, cwd=drive, stdin=subprocess.DEVNULL, stdout=errf, stderr=errf,
                start_new_session=True)
        run = Run(f"{self.root.name}/{n}", line, proc, err, drive / f"calls{n}.log", report, drive)
        _RUNS.append(run)
        return run

    def run(self, line, drive, **kw):
        r = self.launch(line, drive, **kw)
        r.wait()
        return r

    def close(self):
        """Ends the prefix's server and every process of the prefix, and
        removes the server's socket folder."""
        try:
            _run([WINESERVER, "-k"], self.env, 60)
        finally:
            deadline = time.monotonic() + 10
            while _processes_of(self.path) and time.monotonic() < deadline:
                time.sleep(0.1)
            for pid in _processes_of(self.path):  # anything that outlived its server
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            _remove_server_folder(self.path)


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


def _remove_server_folder(prefix):
    """Removes the folder of the prefix's server socket, and only that: Wine
    names it after the prefix's device and inode, under /tmp/.wine-<uid>, or
    (Debian's Wine) under a folder of its own named in <prefix>/wineserver."""
    try:
        st = os.stat(prefix)
    except OSError:
        return
    name = f"server-{st.st_dev:x}-{st.st_ino:x}"
    parents = [pathlib.Path(f"/tmp/.wine-{os.getuid()}")]
    own = prefix / "wineserver"
    if own.is_file():
        named = own.read_text("ascii", "replace").strip()
        if re.fullmatch(r"wine-[A-Za-z0-9]+", named):
            parents.insert(0, pathlib.Path("/tmp") / named)
    for parent in parents:
        folder = parent / name
        if folder.is_dir() and not folder.is_symlink() and folder.stat().st_uid == os.getuid():
            shutil.rmtree(folder, ignore_errors=True)
            if parent.name != f".wine-{os.getuid()}":
                try:
                    parent.rmdir()  # Debian's folder held only this server's
                except OSError:
                    pass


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
def prefixes(session_dir, display):
    """Both prefixes, made at the same time."""
    wanted = {"bare": False, "com": True}
    with concurrent.futures.ThreadPoolExecutor(len(wanted)) as pool:
        futures = {n: pool.submit(_prefix, session_dir, display, n, rec) for n, rec in wanted.items()}
    made, failed = {}, []
    for name, f in futures.items():
        try:
            made[name] = f.result()
        except BaseException as e:  # noqa: BLE001 - the first one is raised below
            failed.append(e)
    try:
        if failed:
            raise failed[0]
        yield made
    finally:
        for p in made.values():
            p.close()


@pytest.fixture(scope="session")
def bare(prefixes):
    """A prefix like a machine without a messaging component."""
    return prefixes["bare"]


@pytest.fixture(scope="session")
def com(prefixes):
    """A prefix whose "CDO.Configuration" and "CDO.Message" are the
    recording server."""
    return prefixes["com"]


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
    """The windows on the screen with that title. Only mapped ones: Wine
    makes a dialog's X window, titled, at 0,0 before the dialog is set up
    (centred) and shown."""
    pattern = "^" + re.escape(title) + "$" if exact else re.escape(title)
    return [int(w) for w in _xdotool(display, "search", "--onlyvisible", "--name", pattern).split()]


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
