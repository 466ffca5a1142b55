"""Failure reports with a very long To list under Wine: the failure window
keeps its width rule up to 32767 pixels, frame included, and stays centred;
the system's message box stays on the screen, its OK button in reach."""

import subprocess

import pytest

from conftest import wait_for, windows_named
from test_no_component import geometry

SCREEN_W, SCREEN_H = 1280, 1024  # the session's X server


def line(to, window):
    words = ['""'] * 5 + ["me@x.es", to, "Subj", "Body", "info@x.es", '""', '""',
                          "S", window, "smtp.x.es", "25", "0", "pw", "NameB", "P", "S"]
    return "velorix_mail.exe " + " ".join(words)


def to_list(length):
    one = "abcdefgh@example.com,"
    return (one * (length // len(one) + 1))[:length]


# Without a messaging component the window's text is the To list and 60 more
# characters ("No se ha enviado el correo : ", ";", CR LF, "Message 1 : ",
# "CO_E_CLASSSTRING"); its width, in whole dialog units, comes within a few
# pixels of the rule's.
@pytest.mark.parametrize("to_length, width", [
    (4000, 32105),   # Int(4064 * 7.9)
    (6000, 32767),   # Int(6064 * 7.9) = 47905: capped
], ids=["by-the-rule", "capped"])
def test_a_very_wide_failure_window_is_capped_and_centred(bare, tdrive, display, to_length,
                                                        width):
    drive = tdrive(bare)
    run = bare.launch(line(to_list(to_length), "S"), drive)
    shown = wait_for(lambda: windows_named(display, "Velorix - Mensajes"))
    assert len(shown) == 1

    def placed():  # Wine may show the window before it has its place
        g = geometry(display, shown[0])
        x, y, w, h = g
        return g if abs(x - (SCREEN_W - w) / 2) <= 1 and abs(y - (SCREEN_H - h) / 2) <= 1 else None

    g = wait_for(placed, seconds=3)
    assert g, geometry(display, shown[0])
    assert g[2] <= 32767 and abs(g[2] - width) <= 8, g
    run.wait()


def click_until_gone(display, box, x, y):
    """Clicks (x, y) in the box until it has gone: a click that reaches Wine
    while it is still making the box ready is lost."""
    for _ in range(5):
        subprocess.run(["xdotool", "mousemove", "--window", str(box), str(x), str(y), "click", "1"],
                       env={"DISPLAY": display, "PATH": "/usr/bin:/bin"}, timeout=10, check=True)
        if wait_for(lambda: box not in windows_named(display, "Information"), seconds=3):
            return True
    return False


# The system's message box is centred with its OK button centred at its
# bottom. Wine's grows as tall as its lines: the program makes a box taller
# than the screen fit it.
def test_a_failure_box_taller_than_the_screen_keeps_its_ok_button_in_reach(
        bare, tdrive, display):
    drive = tdrive(bare)
    run = bare.launch(line('"' + "abcdefgh@example.com; " * 300 + '"', '""'), drive)
    for _ in range(2):
        box = wait_for(lambda: windows_named(display, "Information"))
        assert len(box) == 1

        def placed():  # Wine may show the box before it has its place
            g = geometry(display, box[0])
            x, y, w, h = g
            ok = 0 <= y and y + h <= SCREEN_H and abs(x + w / 2 - SCREEN_W / 2) <= 1
            return g if ok else None

        g = wait_for(placed, seconds=5)
        assert g, geometry(display, box[0])
        assert click_until_gone(display, box[0], g[2] // 2, g[3] - 22)  # OK, at the bottom
    assert run.wait(30) == 0
