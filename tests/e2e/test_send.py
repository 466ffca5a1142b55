"""velorix_mail end to end: the real program sends to a real SMTP server
(aiosmtpd) on a private loopback, and Python's email package reads what
arrived."""
import base64
import email
import email.header
import email.policy
import os
import re

import pytest

from conftest import PASSWORD

FOOTER = "\r\n* Ver Documento anexo \r\n* Para consultas dirigirse al e-mail : "
NOT_SENT = "No se ha enviado el correo : "
SECRETS = [PASSWORD, base64.b64encode(PASSWORD.encode()).decode(),
           base64.b64encode(b"\0sender@example.com\0" + PASSWORD.encode()).decode()]
UNICODE = "FACTURACIÓN ñ €"


def assert_no_secret(out):
    for text in (out.stdout, out.stderr, *(r.decode("latin-1") for r in out.raw)):
        for secret in SECRETS:
            assert secret not in text


def assert_wire_form(raw):
    """7-bit, CR LF line ends only, no line over 998, no end-of-data line."""
    assert all(b < 0x80 for b in raw)
    assert b"\n" not in raw.replace(b"\r\n", b"")
    assert b"\r" not in raw.replace(b"\r\n", b"")
    assert max(len(line) for line in raw.split(b"\r\n")) <= 998


def delivered_one(out):
    assert out.returncode == 0
    assert NOT_SENT not in out.stderr, out.stderr
    assert len(out.envelopes) == 1
    assert_no_secret(out)
    raw, msg = out.raw[0], out.messages[0]
    assert_wire_form(raw)
    for header in ("Date", "Message-ID", "MIME-Version", "From", "Subject"):
        assert msg[header] is not None, header
    assert re.fullmatch(r"<[^@>]+@example\.com>", msg["Message-ID"].strip())
    assert msg["Bcc"] is None
    return out.envelopes[0], msg


def text_of(msg, subtype):
    """The body text as sent. A message that is one text part ends with the
    line end that the wire format puts after its last line, unless it is
    quoted-printable that ends in a soft line break (as it does after a
    final blank); inside a multipart that line end belongs to the
    boundary."""
    part = msg.get_body(preferencelist=(subtype,))
    assert part is not None and part.get_content_type() == "text/" + subtype
    assert part.get_content_charset() == "utf-8"
    text = part.get_payload(decode=True).decode("utf-8")
    encoding = part["Content-Transfer-Encoding"]
    soft_end = encoding == "quoted-printable" and part.get_payload().rstrip("\r\n").endswith("=")
    if part is msg and encoding != "base64" and not soft_end:
        assert text.endswith("\r\n")
        text = text[:-2]
    return text


def addresses(msg, header):
    return [(a.display_name, a.addr_spec) for a in msg[header].addresses] if msg[header] else []


# --- Messages that arrive -------------------------------------------------

def test_variant_a_has_cc_bcc_and_footer(send):
    out = send(cc="  cc.person@example.net ", bcc="hidden.person@example.net",
               name_a="  Ana Remitente  ", text="Hola\r\nmundo", inquiry="  consultas@example.com ")
    env, msg = delivered_one(out)
    assert env["mail_from"] == "sender@example.com"
    assert sorted(env["rcpt_tos"]) == sorted(
        ["to@example.org", "cc.person@example.net", "hidden.person@example.net"])
    assert addresses(msg, "From") == [("Ana Remitente", "sender@example.com")]
    assert addresses(msg, "Cc") == [("", "cc.person@example.net")]
    assert b"hidden.person" not in out.raw[0]
    assert text_of(msg, "plain") == "Hola\r\nmundo" + FOOTER + "consultas@example.com"


def test_variant_b_leaves_out_cc_and_bcc(send):
    out = send(variant="N", cc="cc.person@example.net", bcc="hidden.person@example.net",
               name_b=" Bea ")
    env, msg = delivered_one(out)
    assert env["rcpt_tos"] == ["to@example.org"]
    assert addresses(msg, "From") == [(" Bea ".strip(), "sender@example.com")]
    assert msg["Cc"] is None and b"cc.person" not in out.raw[0]


@pytest.mark.parametrize("variant, name", [
    ("N", 'Ventas "Sur"'), ("N", "C:\\dir\\"), ("", '  "Citado" al final\\ '),
])
def test_sender_name_with_quotes_or_backslash_is_sent(send, variant, name):
    out = send(variant=variant, name_a=name, name_b=name, cc="cc.person@example.net")
    env, msg = delivered_one(out)
    assert env["mail_from"] == "sender@example.com"
    assert addresses(msg, "From") == [(name.strip(), "sender@example.com")]


def test_sender_name_with_a_line_break_is_refused(send):
    out = send(variant="N", name_b="Ana\r\nBcc: spy@example.org")
    failed(out, 0x8004020E, "line break")
    assert out.greetings == 0


def test_short_bcc_is_not_used(send):
    out = send(cc="cc.person@example.net", bcc="b@example.net")  # 13 bytes: not used
    env, _ = delivered_one(out)
    assert "b@example.net" not in env["rcpt_tos"]


@pytest.mark.parametrize("with_attachment", [False, True])
def test_html_body_without_footer_carries_its_text(send, tmp_path, with_attachment):
    html = ("<p>Hola <b>mundo</b> " + UNICODE + "</p><p>Ver <a href=\"https://example.com/f\">"
            "factura</a></p><script>oculto()</script>")
    path = tmp_path / "factura.pdf"
    path.write_bytes(b"%PDF-1.4\n")
    out = send(body_switch="S", html=html, text="no", inquiry="no@example.com",
               attachment=str(path) if with_attachment else "")
    _, msg = delivered_one(out)
    alternative = msg
    if with_attachment:
        assert msg.get_content_type() == "multipart/mixed"
        alternative, attachment = msg.iter_parts()
        assert attachment.get_payload(decode=True) == b"%PDF-1.4\n"
    assert alternative.get_content_type() == "multipart/alternative"
    assert [p.get_content_type() for p in alternative.iter_parts()] == ["text/plain", "text/html"]
    assert text_of(msg, "html") == html
    assert text_of(msg, "plain") == ("Hola mundo " + UNICODE +
                                     "\r\n\r\nVer factura <https://example.com/f>")


def test_non_ascii_subject_names_and_body(send):
    out = send(subject=UNICODE, name_b=UNICODE, variant="N", text=UNICODE,
               to=f'"{UNICODE}" <to@example.org>')
    _, msg = delivered_one(out)
    assert msg["Subject"] == UNICODE
    assert addresses(msg, "From") == [(UNICODE, "sender@example.com")]
    assert addresses(msg, "To") == [(UNICODE, "to@example.org")]
    assert text_of(msg, "plain").startswith(UNICODE + "\r\n")
    assert b"utf-8" in out.raw[0].lower()


def test_long_non_ascii_headers_keep_to_the_limits(send, tmp_path):
    subject = "Confirmación de envío — ñandú, pingüino, corazón: 1.234,56 € ✓ " + "ñ" * 40
    name = "José Núñez Ågren " * 3 + "€" * 20
    path = tmp_path / ("Año " * 10 + "ü" * 30 + ".txt")
    path.write_bytes(b"hola\r\n")
    out = send(subject=subject, variant="N", name_b=name, to=f'"{name}" <to@example.org>',
               attachment=str(path))
    _, msg = delivered_one(out)
    for line in out.raw[0].split(b"\r\n"):
        assert len(line) <= 78, line
    for word in re.findall(rb"=\?[^?]*\?[bBqQ]\?[^?]*\?=", out.raw[0]):
        assert len(word) <= 75, word
    assert msg["Subject"] == subject
    part, = msg.iter_attachments()
    assert part.get_filename() == path.name
    assert part["Content-Type"].params["name"] == path.name
    # A name longer than one encoded word holds goes as several; RFC 2047
    # has a reader drop the blanks between them, which Python's address
    # parser does not do, so the names are read with its RFC 2047 decoder.
    legacy = email.message_from_bytes(out.raw[0], policy=email.policy.compat32)
    for header, address in (("From", "sender@example.com"), ("To", "to@example.org")):
        assert str(email.header.make_header(email.header.decode_header(legacy[header]))) == (
            f"{name} <{address}>")


@pytest.mark.parametrize("to, expected", [
    ("uno@example.org, dos@example.org", ["uno@example.org", "dos@example.org"]),
    ("uno@example.org; dos@example.org;", ["uno@example.org", "dos@example.org"]),
    ('"Pérez, Juan" <juan@example.org>; uno@example.org, Ana <ana@example.org>',
     ["juan@example.org", "uno@example.org", "ana@example.org"]),
    ("uno@example.org, UNO@EXAMPLE.ORG; uno@example.org", ["uno@example.org", "UNO@EXAMPLE.ORG"]),
])
def test_address_lists_give_exactly_the_recipients(send, to, expected):
    out = send(to=to)
    env, msg = delivered_one(out)
    assert env["rcpt_tos"] == expected
    assert [a for _, a in addresses(msg, "To")] == [a.strip() for a in re.findall(
        r"[\w.]+@[\w.]+", to)]


def test_quoted_name_with_comma_is_one_recipient(send):
    out = send(to='"Pérez, Juan" <juan@example.org>')
    _, msg = delivered_one(out)
    assert addresses(msg, "To") == [("Pérez, Juan", "juan@example.org")]


@pytest.mark.parametrize("size", [0, 1, 2, 57, 58, 256 * 300 + 5000])
def test_attachment_arrives_byte_for_byte(send, tmp_path, size):
    data = (bytes(range(256)) * 300 + os.urandom(5000))[:size]
    path = tmp_path / "factura_ñ 2024.pdf"
    path.write_bytes(data)
    out = send(attachment=str(path))
    _, msg = delivered_one(out)
    assert msg.get_content_type() == "multipart/mixed"
    attachments = list(msg.iter_attachments())
    assert len(attachments) == 1
    part = attachments[0]
    assert part.get_filename() == "factura_ñ 2024.pdf"
    assert part.get_content_type() == "application/pdf"
    assert part["Content-Transfer-Encoding"] == "base64"
    assert part.get_payload(decode=True) == data
    assert b"filename*=" in out.raw[0] and b'name="=?utf-8?' in out.raw[0].replace(b"UTF-8", b"utf-8")
    assert text_of(msg, "plain") == "Hola" + FOOTER + "info@example.com"


@pytest.mark.parametrize("name, data, charset", [
    ("notas.txt", "Año;Importe\r\n2024;1.234,56 €\r\n".encode(), "utf-8"),
    ("notas.csv", b"Year;Amount\r\n2024;1234.56\r\n", "us-ascii"),
    ("notas.txt", "Año".encode("latin-1"), None),
])
def test_text_attachment_declares_its_charset(send, tmp_path, name, data, charset):
    path = tmp_path / name
    path.write_bytes(data)
    _, msg = delivered_one(send(attachment=str(path)))
    part, = msg.iter_attachments()
    assert part.get_content_charset() == charset
    assert part.get_payload(decode=True) == data
    if charset:
        assert part.get_content() == data.decode(charset)


@pytest.mark.parametrize("body_switch", ["", "S"])
def test_from_at_the_start_of_a_line_is_encoded(send, body_switch):
    text = "Hola\r\nFrom Madrid, con cariño\r\nFrom here"
    html = "<p>Hola</p>\r\nFrom Madrid<br>From here"
    out = send(body_switch=body_switch, text=text, html=html, inquiry="")
    _, msg = delivered_one(out)
    assert b"\nFrom " not in out.raw[0]
    assert b"\r\n=46rom " in out.raw[0]
    if body_switch:
        assert text_of(msg, "html") == html
        assert text_of(msg, "plain") == "Hola\r\n\r\nFrom Madrid\r\nFrom here"
    else:
        assert text_of(msg, "plain") == text + FOOTER


def test_dot_lines_arrive_intact(send):
    out = send(text=".\n.\n..\r.\rend.\r\n.", inquiry="")
    _, msg = delivered_one(out)
    assert text_of(msg, "plain") == ".\r\n.\r\n..\r\n.\r\nend.\r\n." + FOOTER


def test_long_line_is_encoded_not_cut(send):
    line = "x" * 3000
    out = send(text=line)
    _, msg = delivered_one(out)
    assert text_of(msg, "plain") == line + FOOTER + "info@example.com"


def test_subject_with_line_break_adds_no_header(send):
    out = send(subject="Aviso\r\nBcc: spy@example.org\r\nX-Evil: 1")
    env, msg = delivered_one(out)
    assert env["rcpt_tos"] == ["to@example.org"]
    assert msg["X-Evil"] is None and b"spy@" not in out.raw[0].split(b"\r\n\r\n")[0].replace(
        b"Subject: Aviso  Bcc: spy@example.org  X-Evil: 1", b"")
    assert msg["Subject"] == "Aviso  Bcc: spy@example.org  X-Evil: 1"


def test_port_zero_means_25(send):
    out = send(port="0")
    delivered_one(out)


def tls_server(pki, mode, certificate="trusted", auth=True):
    """A TLS server whose certificate comes from the given CA; the program
    runs with the trusted test CA in place of the system bundle."""
    server = dict(tls=mode, cert=pki[certificate]["cert"], key=pki[certificate]["key"],
                  trust=pki["trusted"]["ca"])
    if auth:
        server["auth"] = {"user": "sender@example.com", "password": PASSWORD}
    return server


@pytest.mark.parametrize("port, mode", [("587", "starttls"), ("465", "implicit")])
def test_tls_with_auth(send, pki, port, mode):
    out = send(port=port, ssl="1", server=tls_server(pki, mode))
    env, _ = delivered_one(out)
    assert env["tls"] and env["login"] == "sender@example.com"


def test_plain_connection_logs_in_where_the_server_offers_it(send):
    # The server refuses mail without a login, so only a login lets it through.
    out = send(server=dict(auth={"user": "sender@example.com", "password": PASSWORD}))
    env, _ = delivered_one(out)
    assert env["login"] == "sender@example.com" and not env["tls"]


@pytest.mark.parametrize("hostname, address, expected", [
    ("vm", "127.0.0.1", "[127.0.0.1]"),
    ("vm", "127.0.0.2", "[127.0.0.1]"),  # our end of the connection, not the server's
    ("vm", "::1", "[IPv6:::1]"),
    ("mail.example.test", "127.0.0.1", "mail.example.test"),
])
def test_greeting_names_the_host_or_our_end_of_the_connection(send, hostname, address, expected):
    out = send(server=dict(address=address, hostname=hostname))
    delivered_one(out)
    assert out.helo == [expected]


def test_tls_by_name_after_an_address_that_refuses(send, pki):
    # "localhost" resolves to ::1 first, where nothing listens: the program
    # goes on to 127.0.0.1, greets from there and verifies the name.
    server = dict(tls_server(pki, "starttls"), hostname="vm",
                  hosts="::1 localhost\n127.0.0.1 localhost\n")
    out = send(port="587", ssl="1", smtp_server="localhost", server=server)
    env, _ = delivered_one(out)
    assert env["tls"] and env["login"] == "sender@example.com"
    assert out.helo == ["[127.0.0.1]", "[127.0.0.1]"]  # before and after STARTTLS


# --- Failures: nothing is delivered ---------------------------------------

def failed(out, code, *words):
    assert out.returncode == 0
    assert out.envelopes == []
    assert NOT_SENT in out.stderr, out.stderr
    message = out.stderr.split("Message: ", 1)[1]
    assert "(0x%08X)" % code in message, message
    for w in words:
        assert w in message, message
    assert_no_secret(out)
    return message


def test_wrong_password(send, pki):
    out = send(port="587", ssl="1", password="wrong-" + PASSWORD[::-1],
               server=tls_server(pki, "starttls"))
    failed(out, 0x80040215, "535")
    assert "wrong-" not in out.stderr


def test_rejected_recipient_sends_to_nobody(send):
    out = send(to="ok@example.org, gone@example.org, ok2@example.org",
               server=dict(reject=["gone@example.org"]))
    failed(out, 0x8004020F, "550")


def test_refused_connection(send):
    failed(send(port="2526", server=dict(port=2525)), 0x80040213, "2526")


def test_untrusted_certificate(send, pki):
    out = send(port="465", ssl="1", server=tls_server(pki, "implicit", "rogue", auth=False))
    failed(out, 0x80040213, "certificate")
    assert out.greetings == 0


def test_starttls_required_but_not_offered(send):
    out = send(port="587", ssl="1")
    failed(out, 0x80040213, "STARTTLS")


@pytest.mark.parametrize("field, value, code", [
    ("to", "to@@example.org", 0x8004020F),
    ("to", "good@example.org; not-an-address", 0x8004020F),
    ("to", "good@example.org\r\nother@example.org", 0x8004020F),
    ("to", "Group: a@example.org, b@example.org;", 0x8004020F),
    ("to", "<@route.example:a@example.org>", 0x8004020F),
    ("sender", "sender@example.com\r\nBcc: spy@example.org", 0x8004020E),
    ("attachment", "/nonexistent/folder/file.pdf", 0x80070002),
])
def test_refused_before_any_connection(send, field, value, code):
    out = send(**{field: value})
    failed(out, code)
    assert out.greetings == 0


def test_attachment_folder_is_refused(send, tmp_path):
    failed(send(attachment=str(tmp_path)), 0x80070005, "folder")


def test_attachment_read_error_stops_before_end_of_data(send):
    # /proc/self/mem is a regular file whose first page cannot be read.
    out = send(attachment="/proc/self/mem")
    failed(out, 0x80070005, "nothing was delivered")
    assert out.greetings == 1
