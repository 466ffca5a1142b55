"""The failure window, the failure box and the error dialog of the real
program under a virtual X server, and the stderr reports without one.

Every run leaves argument 16 (SMTP port) absent, so the configuration phase
fails with an argument error whether or not the messaging component is
there, and the message phase fails too (argument 19 absent, or no
component), before anything is sent."""
import glob
import os
import re
import shutil
import signal
import stat
import subprocess
import time

import pytest

from conftest import SCREEN_H, SCREEN_W

WINDOW_TITLE = "Velorix - Mensajes"
BOX_TITLE = "Information"
TO = "to@example.com;a&&b@example.org"
NOT_SENT = "No se ha enviado el correo : "
PASSWORD = "Pa55-w0rd-never-logged"


def mail_args(report="S", window="S", to=TO):
    """Arguments 1 to 15; 16 (SMTP port) and all after it absent."""
    return ["", "", "", "", "Sender A", "from@example.com", to, "Subject", "Body",
            "info@example.com", "", "/nonexistent/velorix-gui-test.pdf", report, window,
            "127.0.0.1"]


# ----------------------------------------------------------- with a display


def test_failure_window_stays_three_seconds_per_phase_and_the_run_goes_on(
        xserver, mail_bin, start):
    run = start([mail_bin, *mail_args(window="S")], xserver.env())
    # The configuration phase fails with "Argument error": a text of 89
    # characters in a window Int((89 + 4) * 7.9) pixels wide.
    for phase in (1, 2):
        wid = xserver.wait_window(WINDOW_TITLE)
        shown = time.monotonic()
        x, y, w, h = xserver.geometry(wid)
        assert h == 60
        if phase == 1:
            assert w == 734
        assert abs(x - (SCREEN_W - w) // 2) <= 1 and abs(y - (SCREEN_H - h) // 2) <= 1
        xserver.wait_gone(WINDOW_TITLE, wid, timeout=10)
        assert 2.5 <= time.monotonic() - shown <= 4.5, f"phase {phase}"
    assert run.wait(10) == 0
    assert run.elapsed >= 6
    # The three seconds are slept, not spun.
    assert run.cpu_seconds < 1.5


def test_failure_box_blocks_the_run_until_ok_is_clicked(xserver, mail_bin, start):
    run = start([mail_bin, *mail_args(window="")], xserver.env())
    for phase in (1, 2):
        wid = xserver.wait_window(BOX_TITLE)
        time.sleep(3 if phase == 1 else 1)
        assert run.running(), f"the run went on past the box of phase {phase}"
        assert xserver.windows(BOX_TITLE) == [wid]
        _, _, w, h = xserver.geometry(wid)
        xserver.click(wid, w // 2, h - 24)  # the OK button, centred at the bottom
        xserver.wait_gone(BOX_TITLE, wid, timeout=10)
    assert run.wait(10) == 0


def test_wide_failure_window_is_centred_beyond_the_screen(xserver, mail_bin, start):
    to = "x" * 200 + "@example.com"
    run = start([mail_bin, *mail_args(window="S", to=to)], xserver.env())
    wid = xserver.wait_window(WINDOW_TITLE)
    x, _, w, _ = xserver.geometry(wid)
    assert w > SCREEN_W
    assert abs(x - (SCREEN_W - w) // 2) <= 1
    run.stop()


# ----------------------------------------------------------- without one


def assert_reports_on_stderr(run, window="S"):
    """Both phases' reports are on stderr, in order."""
    err = run.stderr()
    if window == "S":
        first = f"[{WINDOW_TITLE}]\n{NOT_SENT}{TO};\r\nMessage 1 : "
        second = f"[{WINDOW_TITLE}]\n{NOT_SENT}{TO};\r\nMessage 2 : "
    else:
        first = f"[{BOX_TITLE}]\n{NOT_SENT}{TO};Error: "
        second = f"[{BOX_TITLE}]\n{NOT_SENT}{TO};\r\nError: "
    assert first in err and second in err
    assert err.index(first) < err.index(second)


@pytest.mark.parametrize("display", [None, ":65000"], ids=["no-DISPLAY", "dead-display"])
@pytest.mark.parametrize("window", ["S", ""], ids=["window", "box"])
def test_without_a_display_reports_go_to_stderr_at_once(mail_bin, start, display, window):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display:
        env["DISPLAY"] = display
    run = start([mail_bin, *mail_args(window=window)], env)
    assert run.wait(10) == 0
    assert run.elapsed < 2.5, "a report waited without a display"
    assert_reports_on_stderr(run, window)


# ------------------------------------------------- the windows' own module

WINDOWS_CODE = ("velorix_mail_gui.so", "libfltk.so", "libX11.so")


def loaded_files(log_prefix):
    """Every file the dynamic loader loaded, from its LD_DEBUG=files logs."""
    names = []
    for log in glob.glob(log_prefix + ".*"):
        with open(log, errors="replace") as f:
            names += [os.path.basename(n) for n in re.findall(r"\bfile=(\S+)", f.read())]
    return names


@pytest.mark.parametrize("display, loaded", [
    (None, False),
    ("", False),
    (":65000", True),  # a display is named: the windows are tried, and fail
], ids=["no-DISPLAY", "empty-DISPLAY", "dead-display"])
def test_the_toolkit_is_loaded_only_when_a_display_is_named(
        mail_bin, start, tmp_path, display, loaded):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    if display is not None:
        env["DISPLAY"] = display
    log = str(tmp_path / "ld")
    env.update(LD_DEBUG="files", LD_DEBUG_OUTPUT=log)
    run = start([mail_bin, *mail_args()], env)
    assert run.wait(10) == 0
    assert_reports_on_stderr(run)
    names = loaded_files(log)
    assert any(n.startswith("libcurl.so") for n in names), names  # the log is complete
    for lib in WINDOWS_CODE:
        assert any(n.startswith(lib) for n in names) == loaded, lib


def a_library_without_the_entry(module):
    """A shared object that loads but is not the windows module: libXau,
    which the module itself loads through X."""
    out = subprocess.run(["ldd", module], capture_output=True, text=True, check=True).stdout
    return re.search(r"libXau\.so\S* => (\S+)", out).group(1)


@pytest.mark.parametrize("layout", ["missing", "not-a-library", "no-entry", "on-a-search-path"])
def test_a_program_without_its_module_beside_it_reports_on_stderr(
        xserver, mail_bin, start, tmp_path, layout):
    built = os.path.dirname(mail_bin)
    folder = tmp_path / "bin"
    folder.mkdir()
    program = folder / "velorix_mail"
    shutil.copy(mail_bin, program)
    module = folder / "velorix_mail_gui.so"
    env, cwd = xserver.env(), tmp_path
    if layout == "not-a-library":
        module.write_bytes(b"not a shared object\n")
    elif layout == "no-entry":
        shutil.copy(a_library_without_the_entry(os.path.join(built, module.name)), module)
    elif layout == "on-a-search-path":
        # The module is where the library path and the current folder point.
        env["LD_LIBRARY_PATH"] = built
        cwd = built
    run = start([str(program), *mail_args()], env, cwd=cwd)
    assert run.wait(15) == 0
    assert_reports_on_stderr(run)


def test_a_link_to_the_program_finds_the_module_beside_the_program_itself(
        xserver, mail_bin, start, tmp_path):
    link = tmp_path / "velorix_mail"
    link.symlink_to(mail_bin)
    run = start([str(link), *mail_args()], xserver.env())
    xserver.wait_window(WINDOW_TITLE)
    run.stop()


# ------------------------------------------------------- the error dialog


def fake_editor(folder):
    """An xdg-open that records the signals it ignores, then the file it was
    asked to open."""
    os.makedirs(folder)
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write('#!/bin/sh\n'
                'grep SigIgn /proc/$$/status > "$(dirname "$0")/ignored.txt"\n'
                'printf "%s" "$1" > "$(dirname "$0")/opened.txt"\n')
    os.chmod(script, stat.S_IRWXU)
    return os.path.join(folder, "opened.txt")


def ignored_signals(editor_record):
    """The signals the fake editor found ignored, from its record."""
    with open(os.path.join(os.path.dirname(editor_record), "ignored.txt")) as f:
        mask = int(f.read().split()[1], 16)
    return {n for n in range(1, 65) if mask >> (n - 1) & 1}


def join_error_args():
    """Argument 7 (To list) absent, the report switch "S", and the password
    given: the configuration phase's report meets the join error."""
    args = mail_args(window="S")
    args[6] = "--absent"
    return args + ["--absent", "0", PASSWORD, "Sender B", "", ""]  # 16 absent .. 21


def test_join_error_dialog_writes_the_log_opens_it_and_quits_with_1(
        xserver, absent_args_bin, start, tmp_path):
    opened = fake_editor(str(tmp_path / "bin"))
    env = xserver.env(PATH=str(tmp_path / "bin") + os.pathsep + os.environ["PATH"])
    run = start([absent_args_bin, *join_error_args()], env)

    wid = xserver.wait_window("Error")
    assert xserver.windows(WINDOW_TITLE) == []  # the report was never shown
    log = tmp_path / "error.log"
    text = log.read_text(encoding="utf-8", errors="replace")
    assert "BASE/1081" in text
    assert PASSWORD not in text

    _, _, w, h = xserver.geometry(wid)
    # "See error.log file" sits left of "&Quit" at the bottom right.
    xserver.click(wid, w - 130, h - 24)
    deadline = time.monotonic() + 10
    while not os.path.exists(opened) and time.monotonic() < deadline:
        time.sleep(0.05)
    with open(opened) as f:
        assert f.read() == str(log)
    # The program ignores SIGPIPE for itself only.
    assert signal.SIGPIPE not in ignored_signals(opened)
    time.sleep(0.5)
    assert run.running() and xserver.windows("Error") == [wid]  # the dialog stays

    xserver.click(wid, w - 55, h - 24)  # "&Quit"
    assert run.wait(10) == 1


def test_a_dialog_button_that_fails_closes_the_dialog_and_the_run_still_ends_with_1(
        xserver, absent_args_bin, start, tmp_path):
    # "See error.log file" cannot name the log once the current folder is
    # gone: the failure inside the button's callback closes the dialog, the
    # dialog's text goes to stderr instead, and the handler ends the run.
    cwd = tmp_path / "gone"
    cwd.mkdir()
    run = start([absent_args_bin, *join_error_args()], xserver.env(), cwd=cwd)
    wid = xserver.wait_window("Error")
    cwd.joinpath("error.log").unlink()
    cwd.rmdir()
    _, _, w, h = xserver.geometry(wid)
    xserver.click(wid, w - 130, h - 24)  # "See error.log file"
    xserver.wait_gone("Error", wid, timeout=10)
    assert run.wait(10) == 1
    assert run.stderr().startswith("[Error]\nError BASE/1081")


def test_join_error_without_a_display_goes_to_stderr_and_ends_with_1(
        absent_args_bin, start, tmp_path):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    run = start([absent_args_bin, *join_error_args()], env)
    assert run.wait(10) == 1
    assert run.elapsed < 2.5
    err = run.stderr()
    assert "[Error]\nError BASE/1081" in err
    assert WINDOW_TITLE not in err and PASSWORD not in err
    assert PASSWORD not in (tmp_path / "error.log").read_text(encoding="utf-8", errors="replace")
