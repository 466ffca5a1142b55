"""The marker file after a real send. Each run sees a folder of its own as
"/", so /TEMP/MAIL is made there and never on the machine."""
import os

import pytest

from conftest import NO_LOCALE, raw


@pytest.fixture
def root(tmp_path):
    folder = tmp_path / "root"
    folder.mkdir()
    return folder


def test_marker_written_after_the_server_accepted_the_message(send, root):
    out = send(root=root, marker_prefix="FAC12", marker_suffix=" 77 ")
    assert len(out.messages) == 1, out.stderr
    assert (root / "TEMP/MAIL/FAC12_77.TXT").read_bytes() == b"FAC12_77"
    assert out.stderr == "" and out.returncode == 0


def test_marker_keeps_the_name_and_stores_cp437_bytes(send, root):
    out = send(root=root, marker_prefix="Año", marker_suffix="ñ")
    assert len(out.messages) == 1, out.stderr
    assert (root / "TEMP/MAIL/Año_ñ.TXT").read_bytes() == b"A\xa4o_\xa4"


@pytest.mark.parametrize("env, prefix, suffix, name", [
    # The caller's bytes come back as they were: its names are in its set.
    ({"LANG": "vx_latin9"}, b"A\xf1o \xa4", b"\xf1", b"A\xf1o \xa4_\xf1.TXT"),
    ({"LANG": "C.UTF-8"}, "Año €".encode(), "ñ".encode(), "Año €_ñ.TXT".encode()),
], ids=["latin9", "utf8"])
def test_marker_is_named_in_the_callers_character_set(
        send, root, locales, env, prefix, suffix, name):
    out = send(root=root, marker_prefix=raw(prefix), marker_suffix=raw(suffix),
               server={"env": dict(NO_LOCALE, LOCPATH=locales, **env)})
    assert len(out.messages) == 1, out.stderr
    assert os.listdir(bytes(root / "TEMP/MAIL")) == [name]
    # The content is the CP-437 bytes of the same characters, in every locale.
    assert (root / "TEMP/MAIL" / os.fsdecode(name)).read_bytes() == b"A\xa4o ?_\xa4"


def test_no_marker_after_a_failed_send(send, root):
    out = send(root=root, server={"reject": ["to@example.org"]},
               marker_prefix="FAC12", marker_suffix="77")
    assert out.messages == []
    assert "No se ha enviado el correo" in out.stderr
    assert not (root / "TEMP").exists()


def test_absent_suffix_still_writes_the_marker_and_reports_nothing(send, root, binary):
    # Twenty arguments: the suffix is absent. The message has gone out, so
    # nothing may say otherwise.
    out = send(root=root, marker_prefix="FAC12", marker_suffix=None)
    assert len(out.messages) == 1, out.stderr
    assert (root / "TEMP/MAIL/FAC12_.TXT").read_bytes() == b"FAC12_"
    assert out.stderr == ""
