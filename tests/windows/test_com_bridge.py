"""The real COM bridge against the recording server: the exact calls of
both phases, the kinds of the values, the by-reference assignment with its
retry, exceptions raised by the server, and the marker file after a send."""

import re

import pytest

from conftest import press_return, windows_named, wine_strings
from observe import BASE, PREFIX, assignments, command_line, invocations

VT_EMPTY, VT_I4, VT_R8, VT_BSTR, VT_DISPATCH, VT_BOOL, VT_I8 = 0, 3, 5, 8, 9, 11, 20
GET, PUT, PUTREF = 3, 4, 8


def test_configuration_and_message_phases_call_by_call(com, tdrive):
    drive = tdrive(com)
    run = com.run(command_line(BASE), drive)
    assert run.code == 0
    calls = [(c["ev"], re.sub(r"#\d+", "", c["obj"]), c.get("name") or c.get("member"),
              c.get("flags"), c.get("named"), [(a["vt"], a["v"]) for a in c.get("args", [])])
             for c in run.calls() if c["ev"] in ("lookup", "invoke")]

    def field(name, vt, value):
        return [("lookup", "Fields", "ITEM", None, None, []),
                ("invoke", "Fields", "Item", GET, [], [(VT_BSTR, PREFIX + name)]),
                ("lookup", "Field", "VALUE", None, None, []),
                ("invoke", "Field", "Value", PUT, [-3], [(vt, value)])]

    def prop(name, member, flags, vt, value):
        return [("lookup", "Message", name, None, None, []),
                ("invoke", "Message", member, flags, [-3], [(vt, value)])]

    expected = (
        [("lookup", "Configuration", "FIELDS", None, None, []),
         ("invoke", "Configuration", "Fields", GET, [], [])]
        + field("smtpserver", VT_BSTR, "smtp.x.es")
        + field("smtpserverport", VT_I4, 25)
        + field("sendusing", VT_I4, 2)
        + field("smtpauthenticate", VT_BOOL, -1)
        + field("smtpusessl", VT_I4, 0)
        + field("sendusername", VT_BSTR, "me@x.es")
        + field("sendpassword", VT_BSTR, "pw")
        + field("smtpconnectiontimeout", VT_I4, 60)
        + [("lookup", "Fields", "UPDATE", None, None, []),
           ("invoke", "Fields", "Update", GET, [], [])]
        + prop("CONFIGURATION", "Configuration", PUTREF, VT_DISPATCH, "Configuration#1")
        + prop("FROM", "From", PUT, VT_BSTR, '"NameB"<me@x.es>')
        + prop("TO", "To", PUT, VT_BSTR, "to@x.es")
        + prop("SUBJECT", "Subject", PUT, VT_BSTR, "Subj")
        + prop("MDNREQUESTED", "MDNRequested", PUT, VT_BOOL, 0)
        + prop("TEXTBODY", "TextBody", PUT, VT_BSTR,
               "Body\r\n* Ver Documento anexo \r\n* Para consultas dirigirse al e-mail : info@x.es")
        + [("lookup", "Message", "SEND", None, None, []),
           ("invoke", "Message", "Send", GET, [], [])])
    assert calls == expected

    every = run.calls()
    assert all(c["lcid"] == 0x400 for c in every if "lcid" in c)  # LOCALE_USER_DEFAULT
    # Every object the program received is released by the end of the run.
    created = {c["obj"] for c in every if c["ev"] == "create"}
    freed = [c["obj"] for c in every if c["ev"] == "free"]
    assert sorted(freed) == sorted(created)

    # The marker file on the current drive, after the send.
    marker = drive / "TEMP" / "MAIL" / "FAC12_77.TXT"
    assert marker.read_bytes() == b"FAC12_77"


@pytest.mark.parametrize("port,ssl,port_kind,ssl_kind", [
    ("587", "1", (VT_I4, 587), (VT_I4, 1)),
    ("587.5", "x1.", (VT_R8, 587.5), (VT_R8, 0)),
    ("99999999999", "-2", (VT_I8, 99999999999), (VT_I4, -2)),
    ('" +465abc"', '"1 .5"', (VT_I4, 465), (VT_R8, 1)),
])
def test_numbers_keep_their_kind(com, tdrive, port, ssl, port_kind, ssl_kind):
    run = com.run(command_line(BASE, {16: port, 17: ssl}), tdrive(com))
    assert run.code == 0
    fields = assignments(run.calls())
    assert fields["smtpserverport"] == port_kind
    assert fields["smtpusessl"] == ssl_kind


def test_configuration_by_reference_retried_once_as_plain_assignment(com, tdrive):
    drive = tdrive(com)
    run = com.run(command_line(BASE), drive, mode="noputref")
    assert run.code == 0
    conf = [(c["flags"], [(a["vt"], a["v"]) for a in c["args"]])
            for c in invocations(run.calls(), "Configuration") if c["obj"].startswith("Message")]
    assert conf == [(PUTREF, [(VT_DISPATCH, "Configuration#1")]),
                    (PUT, [(VT_DISPATCH, "Configuration#1")])]
    # The run went on: the message was sent and the marker written.
    assert [c["member"] for c in invocations(run.calls(), "Send")] == ["Send"]
    assert (drive / "TEMP" / "MAIL" / "FAC12_77.TXT").exists()


def test_variant_a_with_attachment(com, tdrive):
    cc = "copy.list@example.es"
    words = {1: cc, 2: "b@x.es", 5: '"  Ana  "', 12: '"C:\\docs\\f 1.pdf"'}
    run = com.run(command_line(BASE, words), tdrive(com))
    assert run.code == 0
    props = assignments(run.calls())
    assert props["From"] == (VT_BSTR, '"Ana"<me@x.es>')
    assert props["CC"] == (VT_BSTR, cc)
    assert props["BCC"] == (VT_EMPTY, None)  # too short for a BCC list
    attach = invocations(run.calls(), "AddAttachment")
    assert [(c["flags"], c["args"]) for c in attach] == [(GET, [{"vt": VT_BSTR, "v": "C:\\docs\\f 1.pdf"}])]
    created = [c["obj"] for c in run.calls() if c["ev"] == "create"]
    freed = [c["obj"] for c in run.calls() if c["ev"] == "free"]
    assert any(o.startswith("BodyPart") for o in created) and sorted(freed) == sorted(created)


@pytest.mark.parametrize("mode,description", [
    ("sendfail", "El servidor rechaz\u00f3 el env\u00edo (0x80004005)"),
    ("sendfail-wcode", "Buz\u00f3n lleno (1234)"),
])
def test_server_exception_reaches_the_report(com, tdrive, display, mode, description):
    drive = tdrive(com)
    run = com.launch(command_line(BASE, {13: "S", 14: '""'}), drive, mode=mode,
                     debug="+msgbox")
    boxes = []
    while not boxes and run.running() and run.seconds < 30:
        boxes = windows_named(display, "Information")
    assert len(boxes) == 1
    press_return(display, boxes[0])
    assert run.wait(30) == 0
    assert [t for t, _ in wine_strings(run.trace(), r"MSGBOX_OnInit ")] == [
        # Numbers right-aligned in 10 characters, in 20 past nine digits.
        "No se ha enviado el correo : to@x.es;\r\n"
        "Error:          1;\r\n"
        "SubC:       1007;\r\n"
        "OSCode:          -2147352567;\r\n"
        "SubSystem: WINOLE;\r\n"
        "Message: " + description]
    if mode == "sendfail":
        assert [c for c in run.calls() if c["ev"] == "fill-in"]  # the late record was filled
    # No marker after a failed send.
    assert not (drive / "TEMP").exists()


def test_marker_text_keeps_its_characters(com, tdrive):
    drive = tdrive(com)
    run = com.run(command_line(BASE, {20: "Pe\u00f1a", 21: "a\u00f1o"}), drive)
    assert run.code == 0
    marker = drive / "TEMP" / "MAIL" / "Pe\u00f1a_a\u00f1o.TXT"
    assert marker.read_bytes() == b"Pe\xa4a_a\xa4o"  # CP-437 content
