"""The command line as the program reads it through GetCommandLineW, seen
through the values it assigns to the recording server; and the instance
check with a named mutex."""

import pytest

from observe import BASE, assignments, command_line

VT_I4, VT_BSTR = 3, 8

# What BASE gives; each case below states what it changes.
EXPECTED = {
    "smtpserver": (VT_BSTR, "smtp.x.es"),         # 15
    "smtpserverport": (VT_I4, 25),                # 16
    "smtpusessl": (VT_I4, 0),                     # 17
    "sendusername": (VT_BSTR, "me@x.es"),         # 6
    "sendpassword": (VT_BSTR, "pw"),              # 18
    "From": (VT_BSTR, '"NameB"<me@x.es>'),        # 19 and 6
    "To": (VT_BSTR, "to@x.es"),                   # 7
    "Subject": (VT_BSTR, "Subj"),                 # 8
    "TextBody": (VT_BSTR, "Body\r\n* Ver Documento anexo \r\n"
                          "* Para consultas dirigirse al e-mail : info@x.es"),  # 9, 10
}
FIELDS = ("smtpserver", "smtpserverport", "smtpusessl", "sendusername", "sendpassword")
UP_TO_18 = {n: BASE[n] for n in range(1, 18)}  # the line ends after word 17


def only_fields(**kw):
    """Expected when the line ends inside the configuration's words: the
    message phase stops at the sender (word 19 absent)."""
    e = {k: EXPECTED[k] for k in FIELDS}
    e.update(kw)
    return e


# Words 20 and 21 name the marker a good send leaves: the end of the line
# must land in place too. A line that ends after word 17 sends nothing.
MARKER = "FAC12_77.TXT"

CASES = {
    "quoted pieces join one word": (
        command_line(BASE, {7: 'a"b c"d'}), dict(EXPECTED, To=(VT_BSTR, "ab cd")), MARKER),
    "a pair of quotes is an empty word; runs of blanks are one break": (
        command_line(BASE, {8: '""'}, sep="   "), dict(EXPECTED, Subject=(VT_BSTR, "")), MARKER),
    "tab, CR and LF separate outside quotes and stay inside them": (
        command_line(BASE, {8: '"x\ty\r\nz"'}, sep="\t\r\n"),
        dict(EXPECTED, Subject=(VT_BSTR, "x\ty\r\nz")), MARKER),
    "a backslash before a quote is an ordinary character": (
        command_line(UP_TO_18, {18: 'a\\"b c'}), only_fields(sendpassword=(VT_BSTR, "a\\b c")),
        None),
    "a lone quote at the end is one more, empty word": (
        command_line(UP_TO_18, {18: '"'}), only_fields(sendpassword=(VT_BSTR, "")), None),
    "runtime switches anywhere take no position": (
        command_line(BASE, {1: '"//x" ""', 7: "--HB:x to@x.es --hB:", 15: "// smtp.x.es //y"}),
        EXPECTED, MARKER),
    "words like switches but not switches keep their position": (
        command_line(BASE, {7: "/x", 8: "--hbx"}),
        dict(EXPECTED, To=(VT_BSTR, "/x"), Subject=(VT_BSTR, "--hbx")), MARKER),
    "the 22nd word and later are ignored": (
        command_line(BASE, {21: '" 77 " 2 3 4'}), EXPECTED, MARKER),
    "the program's name is dropped whatever it holds": (
        command_line(BASE, program='"C:\\Program Files\\x y"z.exe'), EXPECTED, MARKER),
    "characters outside ASCII arrive unchanged": (
        command_line(BASE, {7: "\u00d1and\u00fa\u20ac\u00c1\u00a0x"}),
        dict(EXPECTED, To=(VT_BSTR, "\u00d1and\u00fa\u20ac\u00c1\u00a0x")), MARKER),
}


@pytest.mark.parametrize("line,expected,marker", CASES.values(), ids=CASES.keys())
def test_command_line_words(com, tdrive, line, expected, marker):
    drive = tdrive(com)
    run = com.run(line, drive)
    assert run.code == 0
    seen = assignments(run.calls())
    assert {k: seen.get(k) for k in expected} == expected
    assert sorted(p.name for p in drive.glob("TEMP/MAIL/*")) == ([marker] if marker else [])


def test_absent_password_ends_the_configuration_phase(com, tdrive):
    # Contrast for the lone quote above: with no word 18 at all, trimming
    # the password fails and the collection is never updated.
    run = com.run(command_line(UP_TO_18), tdrive(com))
    assert run.code == 0
    seen = assignments(run.calls())
    assert "sendpassword" not in seen and "smtpusessl" in seen
    assert not [c for c in run.calls() if c.get("member") == "Update"]


@pytest.mark.parametrize("mutex,proceeds", [
    ("VELORIX_MAIL", False),
    ("velorix_mail", True),   # names of mutexes are case-sensitive
    ("VELORIX", True),
])
def test_instance_mutex(com, tdrive, mutex, proceeds):
    drive = tdrive(com)
    run = com.run(command_line(BASE, {13: "S", 14: "S"}), drive, mutex=mutex)
    assert run.code == 0
    created = [c["obj"] for c in run.calls() if c["ev"] == "create"]
    assert bool(created) == proceeds
    assert (drive / "TEMP" / "MAIL" / "FAC12_77.TXT").exists() == proceeds
    if not proceeds:
        assert run.seconds < 10
