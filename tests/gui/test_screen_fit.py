"""Failure reports with a very long To list: the window keeps its width rule
up to the largest width X can place (32767 pixels) and shows every line;
the box never grows past the screen, so its OK button stays in reach."""
import time

import pytest

from conftest import SCREEN_H, SCREEN_W
from test_windows import BOX_TITLE, WINDOW_TITLE, mail_args


def to_list(length):
    """A To list of `length` characters with no blank in it."""
    one = "abcdefgh@example.com,"
    return (one * (length // len(one) + 1))[:length]


def text_rows_once_drawn(xserver, y, h):
    """The bands of rows with text across the screen in the window's rows
    (y to y + h), once its last line, in the lower half, is drawn. The
    window is drawn once, right after it appears, and stays three seconds."""
    deadline = time.monotonic() + 2
    bands = xserver.dark_bands(0, y, SCREEN_W, h)
    while not (bands and bands[-1][0] > y + h // 2) and time.monotonic() < deadline:
        time.sleep(0.05)
        bands = xserver.dark_bands(0, y, SCREEN_W, h)
    return bands


# The window's text is the To list and 58 more characters ("No se ha enviado
# el correo : ", ";", CR LF, "Message 1 : Argument error"), in three lines:
# "No se ha enviado el correo :", the To list (a word too wide to share a
# line), "Message 1 : Argument error". Each is centred, so each crosses the
# middle of the screen.
@pytest.mark.parametrize("to_length, width", [
    (3989, 32002),   # Int(4051 * 7.9): the width rule holds
    (6000, 32767),   # Int(6062 * 7.9) = 47889: more than X can place
], ids=["widest-by-the-rule", "capped"])
def test_a_very_wide_failure_window_is_centred_and_shows_each_of_its_lines(
        xserver, mail_bin, start, to_length, width):
    run = start([mail_bin, *mail_args(window="S", to=to_list(to_length))], xserver.env())
    wid = xserver.wait_window(WINDOW_TITLE)
    x, y, w, h = xserver.geometry(wid)
    assert (w, h) == (width, 60)
    assert abs(x - (SCREEN_W - w) / 2) <= 1 and abs(y - (SCREEN_H - h) / 2) <= 1
    assert len(text_rows_once_drawn(xserver, y, h)) == 3
    run.stop()


def test_a_line_far_wider_than_the_window_is_drawn_only_where_it_falls(
        xserver, mail_bin, start):
    # The middle of this To list is no-break spaces, which draw nothing; its
    # letters lie tens of thousands of pixels out on either side. Drawn
    # there, past the 16-bit coordinates of X, they would land anywhere,
    # the middle of the screen included.
    to = "X" * 8000 + "\u00a0" * 8000 + "X" * 8000
    run = start([mail_bin, *mail_args(window="S", to=to)], xserver.env())
    wid = xserver.wait_window(WINDOW_TITLE)
    _, y, w, h = xserver.geometry(wid)
    assert w == 32767
    # The first line and the last; nothing of the To list between them.
    assert len(text_rows_once_drawn(xserver, y, h)) == 2
    run.stop()


def test_a_failure_box_taller_than_the_screen_stays_on_it_and_ok_closes_it(
        xserver, mail_bin, start):
    run = start([mail_bin, *mail_args(window="", to=to_list(4000))], xserver.env())
    for phase in (1, 2):
        wid = xserver.wait_window(BOX_TITLE)
        x, y, w, h = xserver.geometry(wid)
        assert 0 <= x and x + w <= SCREEN_W and 0 <= y and y + h <= SCREEN_H, (phase, x, y, w, h)
        xserver.click(wid, w // 2, h - 24)  # the OK button, centred at the bottom
        xserver.wait_gone(BOX_TITLE, wid, timeout=10)
    assert run.wait(10) == 0
