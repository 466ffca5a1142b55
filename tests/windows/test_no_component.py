"""A machine without the messaging component (Wine has none): both phases
fail with the creation error, and the report arguments decide what is
shown."""

import re
import subprocess
import time

import pytest

from conftest import press_return, windows_named, wine_strings

NOT_SENT = "No se ha enviado el correo : to@x.es;"


def line(report, window):
    words = ['""'] * 5 + ["me@x.es", "to@x.es", "Subj", "Body", "info@x.es", '""', '""',
                          report, window, "smtp.x.es", "25", "0", "pw", "NameB", "P", "S"]
    return "velorix_mail.exe " + " ".join(words)


def geometry(display, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                         env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                         capture_output=True, text=True, timeout=10).stdout
    g = dict(l.split("=", 1) for l in out.split())
    return tuple(int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT")) if g else None


def watch(run, display, title, limit=40):
    """Polls the screen until the run ends: for every window of that title,
    when it was first and last seen (seconds since the start) and where."""
    seen = {}
    deadline = time.monotonic() + limit
    while run.running() and time.monotonic() < deadline:
        now = time.monotonic() - run.started
        for w in windows_named(display, title):
            if w not in seen:
                seen[w] = [now, now, geometry(display, w)]
            seen[w][1] = now
        time.sleep(0.1)
    return sorted(seen.values())


def test_failure_windows_one_after_the_other(bare, tdrive, display):
    drive = tdrive(bare)
    run = bare.launch(line("S", "S"), drive, debug="+text")
    shown = watch(run, display, "Velorix - Mensajes")
    assert run.wait() == 0

    # Two windows, each for about 3 seconds, the second after the first,
    # each centred on the screen.
    assert len(shown) == 2, shown
    (a0, a1, ga), (b0, b1, gb) = shown
    assert 2.5 <= a1 - a0 <= 5 and 2.5 <= b1 - b0 <= 5, shown
    assert b0 > a1, shown
    assert run.seconds >= 6
    for x, y, w, h in (ga, gb):
        assert abs(x - (1280 - w) // 2) <= 1 and abs(y - (1024 - h) // 2) <= 1, (ga, gb)

    # Each text drawn once, word-wrapped and centred (two lines fit), in a
    # client area of 60 by Int((L + 4) * 7.9) pixels, give or take the
    # rounding to dialog units.
    drawn = [(text, rest) for text, rest in wine_strings(run.trace(), r"DrawTextExW ")
             if not int(rest.split()[-1], 16) & 0x400  # not a DT_CALCRECT measure
             and text != "Velorix - Mensajes"]  # nor the caption Wine draws
    expected = [NOT_SENT + "\r\nMessage 1 : CO_E_CLASSSTRING",
                NOT_SENT + "\r\nMessage 2 : CO_E_CLASSSTRING"]
    assert [t for t, _ in drawn] == expected
    for text, rest in drawn:
        assert int(rest.split()[-1], 16) == 0x11  # DT_CENTER | DT_WORDBREAK, no DT_NOPREFIX
        right, bottom = map(int, re.search(r"-\((\d+),(\d+)\)\]", rest).groups())
        assert abs(right - int((len(text) + 4) * 7.9)) <= 8 and abs(bottom - 60) <= 4, rest
    assert not (drive / "TEMP").exists()


def test_information_boxes_block_until_dismissed(bare, tdrive, display):
    drive = tdrive(bare)
    run = bare.launch(line("S", ""), drive, debug="+msgbox")
    texts = []
    for _ in range(2):
        deadline = time.monotonic() + 20
        boxes = []
        while not boxes and run.running() and time.monotonic() < deadline:
            boxes = windows_named(display, "Information")
            time.sleep(0.1)
        assert len(boxes) == 1, "expected one box titled Information"
        time.sleep(1.5)  # the run waits for the user
        assert run.running()
        assert windows_named(display, "Information") == boxes
        press_return(display, boxes[0])
        texts.append(boxes[0])
    assert run.wait(30) == 0
    assert windows_named(display, "Information") == []

    shown = [t for t, _ in wine_strings(run.trace(), r"MSGBOX_OnInit ")]
    assert shown == [
        NOT_SENT + "Error:       1001;SubC:         -1;OSCode:          0;"
                   "SubSystem: TOleAuto;Message: CO_E_CLASSSTRING",
        NOT_SENT + "\r\nError:       1001;\r\nSubC:         -1;\r\nOSCode:          0;\r\n"
                   "SubSystem: TOleAuto;\r\nMessage: CO_E_CLASSSTRING",
    ]


@pytest.mark.parametrize("report,window", [("s", "S"), ('"S "', "S"), ("SI", ""), ('""', "S")])
def test_no_report_unless_asked(bare, tdrive, display, report, window):
    drive = tdrive(bare)
    run = bare.launch(line(report, window), drive, debug="+text,+msgbox")
    shown = []
    while run.running() and run.seconds < 30:
        shown += windows_named(display, "Velorix - Mensajes") + windows_named(display, "Information")
        time.sleep(0.1)
    assert run.wait() == 0
    assert shown == []
    assert "DrawTextExW" not in run.trace() and "MSGBOX_OnInit" not in run.trace()
    assert run.seconds < 6


def test_program_is_a_gui_subsystem_executable(session_dir):
    from conftest import PROGRAM
    pe = PROGRAM.read_bytes()
    header = int.from_bytes(pe[0x3C:0x40], "little")
    assert pe[header:header + 4] == b"PE\0\0"
    optional = header + 24
    assert int.from_bytes(pe[optional + 68:optional + 70], "little") == 2  # WINDOWS_GUI
