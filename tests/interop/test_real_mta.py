"""velorix_mail against a real mail server: Postfix with Dovecot (SASL login,
LMTP delivery to Maildir) on a private loopback. What arrived is read back
from the mailboxes with Python's email parser; what Postfix saw of the
session is read from its log."""
import hashlib
import os

import pytest

import mta

FOOTER = "\r\n* Ver Documento anexo \r\n* Para consultas dirigirse al e-mail : "
NOT_SENT = "No se ha enviado el correo : "
TO, CC, BCC = (f"{box}@{mta.DOMAIN}" for box in mta.MAILBOXES)
WRONG_PASSWORD = "wrong-" + mta.PASSWORD[::-1]


def assert_no_secret(out):
    for text in (out.stdout, out.stderr, *(raw.decode("latin-1")
                                           for copies in out.delivered.values()
                                           for raw, _ in copies)):
        assert mta.PASSWORD not in text and WRONG_PASSWORD not in text


def sent(out, boxes):
    """The run reported nothing, Postfix took the message once, after a login
    as the sender, and each mailbox in `boxes` holds exactly one copy (no
    other mailbox any). Returns the copies, by mailbox."""
    assert out.returncode == 0
    assert out.stderr == "", out.stderr
    assert f"sasl_username={mta.ACCOUNT}" in " ".join(out.session), out.session
    assert " data=1 " in out.summary, out.summary
    assert out.count() == {box: 1 for box in boxes}
    assert_no_secret(out)
    return {box: copies[0] for box, copies in out.delivered.items() if copies}


def refused(out, code, reply, *words):
    """The run reported a failure of the message phase that quotes the server's
    reply, and nothing reached any mailbox."""
    assert out.returncode == 0
    assert NOT_SENT in out.stderr, out.stderr
    message = out.stderr.split("Message: ", 1)[1]
    assert "(0x%08X)" % code in message, message
    for word in (reply, *words):
        assert word in message, message
    assert out.count() == {}
    assert_no_secret(out)


def body_text(msg, subtype="plain"):
    """The body text with CR LF line breaks, as the program was given it. The
    Maildir stores lines with LF ends; a message that is one text part also
    ends with the line end that the wire format puts after its last line."""
    part = msg.get_body((subtype,))
    assert part is not None and part.get_content_type() == "text/" + subtype
    text = part.get_payload(decode=True).decode(part.get_content_charset())
    text = text.replace("\r\n", "\n")
    if part is msg:
        assert text.endswith("\n")
        text = text[:-1]
    return text.replace("\n", "\r\n")


# --- Accepted ----------------------------------------------------------------

@pytest.mark.parametrize("port, ssl, tls", [
    (mta.PLAIN, "0", False),      # plain SMTP, login without TLS
    (mta.SMTPS, "1", True),       # TLS from the first byte
    (mta.SUBMISSION, "1", True),  # STARTTLS, required there before the login
    (mta.STRICT_HELO, "0", False),  # EHLO must name a fully qualified host or [address]
])
def test_sent_through_each_port(send, port, ssl, tls):
    out = send(port=str(port), ssl=ssl)
    _, msg = sent(out, ["to"])["to"]
    assert any("TLS connection established" in line for line in out.session) == tls
    assert msg["From"].addresses[0].addr_spec == mta.ACCOUNT
    assert msg["To"].addresses[0].addr_spec == TO
    assert msg["Subject"] == "Prueba"
    assert body_text(msg) == "Hola" + FOOTER + "info@example.com"


def test_variant_a_gives_each_mailbox_one_copy_and_hides_bcc(send):
    out = send(cc=f"Copia <{CC}>", bcc=f"Oculto <{BCC}>")
    copies = sent(out, ["to", "cc", "bcc"])
    assert " rcpt=3 " in out.summary, out.summary
    assert len({msg["Message-ID"] for _, msg in copies.values()}) == 1
    for box, (raw, msg) in copies.items():
        assert msg["Bcc"] is None, box
        assert [a.addr_spec for a in msg["Cc"].addresses] == [CC], box
        if box != "bcc":  # the hidden copy's own delivery headers name its mailbox
            assert BCC.encode() not in raw, box


def test_non_ascii_texts_read_back(send, tmp_path):
    subject = "Confirmación de envío — ñandú, pingüino, corazón: 1.234,56 € ✓"
    name_b, to_name = "José Núñez Ågren", "Ana Pérez, Müller"
    text = "Estimado señor Müller:\r\nle enviamos la factura Nº 12 (1.234,56 €).\r\nΩ — 😀"
    data = "Año;Importe\r\n2024;1.234,56 €\r\n".encode() + bytes(range(256))
    file = tmp_path / "Factura año 2024 – ñ €.csv"
    file.write_bytes(data)
    out = send(subject=subject, variant="N", name_b=name_b, to=f'"{to_name}" <{TO}>',
               text=text, inquiry="consultas@example.com", attachment=str(file))
    _, msg = sent(out, ["to"])["to"]
    assert msg["Subject"] == subject
    assert [(a.display_name, a.addr_spec) for a in msg["From"].addresses] == [
        (name_b, mta.ACCOUNT)]
    assert [(a.display_name, a.addr_spec) for a in msg["To"].addresses] == [(to_name, TO)]
    assert body_text(msg) == text + FOOTER + "consultas@example.com"
    attachment, = msg.iter_attachments()
    assert attachment.get_filename() == file.name
    assert attachment.get_payload(decode=True) == data


HTML = ("<html><head><style>p { color: #c00 }</style></head><body>"
        "<p>Estimado cliente:</p>"
        "<p>Su factura <b>N&ordm; 12</b> por 1.234,56 &euro; &amp; gastos.<br>"
        "L&iacute;nea dos</p>"
        "<script>document.write('oculto')</script>"
        '<div><a href="https://example.com/f?id=12&amp;x=1">Ver factura</a></div>'
        "</body></html>")
HTML_AS_TEXT = ["Estimado cliente:", "Su factura Nº 12 por 1.234,56 € & gastos.",
                "Línea dos", "Ver factura <https://example.com/f?id=12&x=1>"]


@pytest.mark.parametrize("with_attachment", [False, True])
def test_html_body_carries_a_text_alternative(send, tmp_path, with_attachment):
    file = tmp_path / "factura.pdf"
    file.write_bytes(b"%PDF-1.4 factura\n")
    out = send(body_switch="S", html=HTML, attachment=str(file) if with_attachment else "")
    _, msg = sent(out, ["to"])["to"]
    if with_attachment:
        assert msg.get_content_type() == "multipart/mixed"
        alternative, attachment = msg.iter_parts()
        assert attachment.get_payload(decode=True) == file.read_bytes()
    else:
        alternative = msg
    assert alternative.get_content_type() == "multipart/alternative"
    # The richer part last: readers that show HTML pick it.
    assert [p.get_content_type() for p in alternative.iter_parts()] == [
        "text/plain", "text/html"]
    assert body_text(msg, "html") == HTML
    lines = [line.strip() for line in body_text(msg).split("\r\n")]
    assert [line for line in lines if line] == HTML_AS_TEXT


def test_twenty_megabyte_attachment_arrives_byte_exact(send, tmp_path):
    data = os.urandom(20 * 1024 * 1024)
    file = tmp_path / "respaldo.bin"
    file.write_bytes(data)
    out = send(port=str(mta.SUBMISSION), ssl="1", attachment=str(file), timeout=120)
    _, msg = sent(out, ["to"])["to"]
    attachment, = msg.iter_attachments()
    assert attachment.get_filename() == "respaldo.bin"
    payload = attachment.get_payload(decode=True)
    assert (len(payload), hashlib.sha256(payload).hexdigest()) == (
        len(data), hashlib.sha256(data).hexdigest())


# --- Refused: nothing is delivered -------------------------------------------

@pytest.mark.parametrize("case, arguments, code, reply, words, session", [
    ("wrong password",
     dict(port=str(mta.SUBMISSION), ssl="1", password=WRONG_PASSWORD),
     0x80040215, "535", [mta.ACCOUNT], ["auth=0/1"]),
    ("unknown recipient after a good one",
     dict(to=f"{TO}, nadie@{mta.DOMAIN}"),
     0x8004020F, "550", [f"nadie@{mta.DOMAIN}"], ["auth=1", "rcpt=1/2"]),
])
def test_refused_and_nothing_delivered(send, case, arguments, code, reply, words, session):
    out = send(**arguments)
    refused(out, code, reply, *words)
    for seen in session:
        assert f" {seen} " in out.summary, out.summary
    assert "data=" not in out.summary, out.summary  # no message text was even offered


def test_oversized_message_refused_at_mail_from(send, tmp_path):
    file = tmp_path / "grande.bin"
    file.write_bytes(os.urandom(2 * mta.SMALL_LIMIT))
    out = send(port=str(mta.SMALL), attachment=str(file))
    refused(out, 0x80040211, "552", "refused the message for its size")
    # The declared size was refused: not one byte of the message was offered.
    assert " mail=0/1 " in out.summary, out.summary
    assert "rcpt=" not in out.summary and "data=" not in out.summary, out.summary
