"""The default error handler of the Windows program, reached by MAIN with
argument 7 absent and argument 13 "S" over the recording automation server:
error.log with every section, in CR LF lines and without the password in
any form, and MAIN's automation objects released only once its dialog has
closed."""

import base64
import re
import types

import pytest

from conftest import APP_DIR, click_caption, press, wait_for, windows_named

# What join_error.cpp gives as arguments 6 (sender address) and 18.
ACCOUNT = "me@x.es"
PASSWORD = "pw-secret"


@pytest.fixture(scope="module")
def join_error(com, display):
    """One run: what the recording server saw while the dialog was up and
    after the run, the log, and the exit code."""
    drive = com.drive("join-error-log")
    # The message phase fails with a server's text that quotes the login,
    # which the log then shows among MAIN's variables (the error object).
    run = com.launch("vxjoinerror.exe", drive, program=APP_DIR + "\\vxjoinerror.exe",
                     mode="echo-login")
    try:
        dialog = wait_for(lambda: windows_named(display, "Error"))
        assert len(dialog) == 1, "no error dialog"
        seen = types.SimpleNamespace(while_open=run.calls(), log=(drive / "error.log").read_bytes())
        # Escape closes the dialog; a key that reaches Wine before the dialog
        # is ready for it is lost, so it is sent until the dialog has gone.
        for _ in range(5):
            click_caption(display, dialog[0])
            press(display, dialog[0], "Escape")
            if wait_for(lambda: not windows_named(display, "Error"), seconds=5):
                break
        seen.code = run.wait(30)
        seen.after = run.calls()
        return seen
    finally:
        run.kill()


def sections(text):
    """The log's sections by heading (a line underlined with "="), each its
    lines in order."""
    lines = text.split("\r\n")
    out, order, current = {}, [], None
    i = 0
    while i < len(lines):
        if lines[i] and i + 1 < len(lines) and lines[i + 1] == "=" * len(lines[i]):
            current = out.setdefault(lines[i], [])
            order.append(lines[i])
            i += 2
            continue
        if current is not None and lines[i]:
            current.append(lines[i])
        i += 1
    return order, out


HEADINGS = ["Application", "Stack Calls", "System", "Variables in use", "Database drivers",
            "Tables in use", "Classes in use", "Memory"]


def test_the_log_has_every_section_in_order_in_cr_lf_lines(join_error):
    text = join_error.log.decode("utf-8")
    assert text.count("\n") == text.count("\r\n") > 50, "a line that does not end with CR LF"
    assert "\r" not in text.replace("\r\n", "")
    order, _ = sections(text)
    assert order == HEADINGS


@pytest.mark.parametrize("heading, pattern", [
    ("Application", r"   Path: C:\\vx\\"),
    ("Application", r"   Name: vxjoinerror\.exe"),
    ("Application", r"   Size: \d+ bytes"),
    ("Application", r"   Runtime: velorix_mail \d"),
    ("Application", r"   GUI kit: Win32 \(user32 \d+\.\d+.*\), common controls \d+\.\d+"),
    ("Application", r"   Compiler: GCC "),
    ("Application", r"   Operating system: Windows \d+\.\d+ build \d+"),
    ("Application", r"   Time since start: \d+\.\d{3} seconds"),
    ("Application", r"   Date and time of the error: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d"),
    ("Application", r"   Error: Error BASE/1081  Argument error: \+"),
    ("Application", r'      \[1\]: C "No se ha enviado el correo : "'),
    ("Stack Calls", r"   Called from MAIN"),
    ("System", r"   Processors: \d+"),
    ("System", r"   Memory: \d+ MiB"),
    ("System", r"   Handles: \d+"),
    ("System", r"      \d+  vxjoinerror\.exe"),
    ("Variables in use", r'      Param 6: C "me@x\.es"'),
    ("Variables in use", r'      Param 18: C "\*{8}" \(masked\)'),
    ("Variables in use", r"      Local 1 \(message object\): O CDO\.Message"),
    ("Variables in use", r"      Local 2 \(error object\): O Error WINOLE/1006 535 5\.7\.8 Refused: "
                         r"AUTH PLAIN \*{8} \(0x80004005\)"),
    ("Variables in use", r"      Local 3 \(configuration object\): O CDO\.Configuration"),
    ("Database drivers", r"   None: "),
    ("Tables in use", r"   None: "),
    ("Classes in use", r"   CDO\.Configuration: 1 object"),
    ("Classes in use", r"   CDO\.Message: 1 object"),
    ("Memory", r"   Working set: \d+ KiB"),
])
def test_each_section_holds_its_figures(join_error, heading, pattern):
    _, found = sections(join_error.log.decode("utf-8"))
    lines = found.get(heading, [])
    assert any(re.fullmatch(pattern + r".*", l) for l in lines), f"{heading}: {lines}"


def test_the_password_in_no_form(join_error):
    nul = b"\0"
    forms = [PASSWORD.encode(),
             base64.b64encode(PASSWORD.encode()),
             base64.b64encode(nul + ACCOUNT.encode() + nul + PASSWORD.encode()),
             base64.b64encode(ACCOUNT.encode() + nul + ACCOUNT.encode() + nul + PASSWORD.encode())]
    for form in forms:
        assert form not in join_error.log, form


def test_mains_objects_are_released_after_the_dialog_has_closed_and_the_run_ends_with_1(join_error):
    def named(events, ev, kind):
        return [e["obj"] for e in events if e["ev"] == ev and e["obj"].startswith(kind + "#")]

    made = named(join_error.while_open, "create", "Configuration") + \
        named(join_error.while_open, "create", "Message")
    assert len(made) == 2, join_error.while_open
    # While the dialog is up, both objects are held.
    assert [e for e in join_error.while_open if e["ev"] == "free" and e["obj"] in made] == []
    assert join_error.code == 1
    # After it, each is released once: the configuration object first (MAIN
    # declares it after the message object).
    freed = [e["obj"] for e in join_error.after if e["ev"] == "free" and e["obj"] in made]
    assert freed == made
