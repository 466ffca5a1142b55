"""Arguments in the caller's character set: the bytes a caller hands over
are read in the set of its locale (LC_ALL, LC_CTYPE, LANG), and the message
carries the characters it meant. What the set cannot read arrives as U+FFFD,
and the message is still sent."""
import os

import pytest

from conftest import NO_LOCALE, raw

R = "\ufffd"

ROWS = [
    # The installed locale gives the set: 0xA4 is the euro sign in ISO-8859-15.
    ("installed", {"LANG": "vx_latin9"}, b"Se\xf1or \xa4", "Señor €"),
    # The locale's set is taken at its word, also for bytes that would be UTF-8.
    ("installed-utf8-bytes", {"LANG": "vx_latin9"}, "Señor".encode(), "SeÃ±or"),
    ("lc-all-first", {"LC_ALL": "C.UTF-8", "LANG": "vx_latin9"}, "Señor €".encode(), "Señor €"),
    ("lc-ctype-before-lang", {"LC_ALL": "", "LC_CTYPE": "vx_latin9", "LANG": "C.UTF-8"},
     b"\xa4", "€"),
    # A locale that is not installed still names its set (0xA4 is the
    # currency sign in ISO-8859-1).
    ("named-not-installed", {"LANG": "es_ES.ISO-8859-1"}, b"Se\xf1or \xa4", "Señor ¤"),
    # Bytes the set has no character for.
    ("unreadable-byte", {"LANG": "el_GR.ISO-8859-7"}, b"\xc1\xae\xc2", f"Α{R}Β"),
    ("utf8-locale", {"LANG": "C.UTF-8"}, b"Se\xf1or", f"Se{R}or"),
    # No locale at all, as batch callers often run: UTF-8 is read as UTF-8.
    ("no-locale", {}, "Señor €".encode(), "Señor €"),
    ("no-locale-bad-utf8", {}, b"Se\xf1or", f"Se{R}or"),
    ("c-locale", {"LC_ALL": "C"}, "Señor".encode(), "Señor"),
]


@pytest.mark.parametrize("env, subject, expected", [r[1:] for r in ROWS],
                         ids=[r[0] for r in ROWS])
def test_subject_arrives_as_the_caller_meant_it(send, locales, env, subject, expected):
    out = send(subject=raw(subject), server={"env": dict(NO_LOCALE, LOCPATH=locales, **env)})
    assert out.returncode == 0 and out.stderr == ""
    assert len(out.envelopes) == 1
    assert out.messages[0]["Subject"] == expected


@pytest.mark.parametrize("env, name, expected", [
    ({"LANG": "vx_latin9"}, b"se\xf1or \xa4.txt", "señor €.txt"),
    ({}, "señor €.txt".encode(), "señor €.txt"),
], ids=["latin9", "no-locale"])
def test_attachment_named_in_the_callers_set(send, locales, tmp_path, env, name, expected):
    """The path is opened as the caller spelled it, and the file goes out
    under the name the caller meant."""
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as f:
        f.write(b"hola\r\n")
    out = send(attachment=raw(path),
               server={"env": dict(NO_LOCALE, LOCPATH=locales, **env)})
    assert out.returncode == 0 and out.stderr == ""
    assert len(out.envelopes) == 1
    [attachment] = list(out.messages[0].iter_attachments())
    assert attachment.get_filename() == expected
    assert attachment.get_payload(decode=True) == b"hola\r\n"
