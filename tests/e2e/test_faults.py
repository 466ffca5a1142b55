"""Server faults, end to end: the real program against the scripted server
of scripted_server.py, which refuses, hangs up or stops answering at a
given step or byte of the data. Each row checks what the server received
(no end of the data where nothing may be delivered), the report on stderr
(the program runs headless), the exit code, the time the run took and that
no marker file was written.

Faults that end at once run in the table FAULTS. Stalls wait for the
program's own time limit (60 seconds), so the rows of STALLS all run at
the same time, each in its own namespaces, while the other tests run.

A row can also change the attachment while it is being sent: a step with
the act "truncate" or "append" on the path ATTACHMENT, at a byte of the
data, e.g. a 32 MiB file cut to 16 MiB once 4 MiB of data arrived (more
than the program reads ahead):
    Fault("attachment cut short", [step("message", "truncate", at_byte=4 << 20,
          path=ATTACHMENT, length=16 << 20)], 0x80070005, ["nothing was delivered"],
          attachment=32 << 20)
"""
import os

import pytest

from conftest import PASSWORD, Run

NOT_SENT = "No se ha enviado el correo : "
ATTACHMENT = "{attachment}"  # stands for the row's attachment file in a step
MARKER = dict(marker_prefix="FAC12", marker_suffix="77")


def step(stage, act, reply=None, **more):
    s = dict(stage=stage, act=act, **more)
    if reply is not None:
        s["reply"] = reply
    return s


class Fault:
    def __init__(self, name, steps, code, words, end_of_data=False, extensions=(),
                 attachment=0, harness=None, commands=(), no_commands=(), **arguments):
        self.name, self.steps, self.code, self.words = name, steps, code, words
        self.end_of_data = end_of_data  # the server saw the end of the data
        self.extensions = list(extensions)
        self.attachment = attachment    # bytes of an attachment, if any
        self.harness = harness or {}    # more of the harness's case
        self.commands = commands        # texts that commands the server got begin with
        self.no_commands = no_commands  # commands the server must not have got
        self.arguments = arguments

    def start(self, binary, folder, timeout):
        """Starts the row's run in its own folder."""
        root = folder / "root"
        root.mkdir()
        args = dict(MARKER, **self.arguments)
        path = ""
        if self.attachment:
            path = str(folder / "factura.pdf")
            with open(path, "wb") as f:
                f.write(os.urandom(1 << 20) * (self.attachment >> 20))
            args["attachment"] = path
        steps = [{k: path if v == ATTACHMENT else v for k, v in s.items()} for s in self.steps]
        script = dict(steps=steps, extensions=self.extensions)
        server = dict(self.harness, script=script, hostname="vm", port=int(args.get("port", "25")))
        return root, Run(binary, folder, server=server, timeout=timeout, root=root, **args)

    def check(self, out, root):
        assert out.returncode == 0
        assert NOT_SENT in out.stderr, out.stderr
        message = out.stderr.split("Message: ", 1)[1]
        assert "(0x%08X)" % self.code in message, message
        for w in self.words:
            assert w in message, message
        assert PASSWORD not in out.stderr + out.stdout
        assert out.session["end_of_data"] == self.end_of_data
        got = out.session["commands"]
        for c in self.commands:
            assert any(g.startswith(c) for g in got), got
        for c in self.no_commands:
            assert not any(g.upper().startswith(c) for g in got), got
        assert not (root / "TEMP").exists()  # no marker

    def __repr__(self):
        return self.name


FAULTS = [
    Fault("greeting refused", [step("greeting", "reply", "554 5.3.2 no service here")],
          0x80040213, ["refused the connection", "554 5.3.2 no service here"]),
    Fault("closed before the greeting", [step("greeting", "close")], 0x80040212,
          ["closed the connection before its greeting"]),
    Fault("EHLO and HELO refused",
          [step("ehlo", "reply", "502 5.5.1 no EHLO"),
           step("helo", "reply", "550 5.7.1 give a fully qualified name")],
          0x80040213, ["refused our greeting (HELO [127.0.0.1])", "550 5.7.1"]),
    Fault("closed at EHLO", [step("ehlo", "close")], 0x80040212,
          ["closed the connection without answering EHLO"]),
    Fault("STARTTLS refused", [step("starttls", "reply", "454 4.7.0 TLS not available")],
          0x80040213, ["refused STARTTLS, which this connection requires", "454 4.7.0"],
          extensions=["STARTTLS"], port="587", ssl="1"),
    Fault("STARTTLS first", [step("mail", "reply", "530 5.7.0 Must issue a STARTTLS command first")],
          0x80040215, ["refused MAIL FROM on a connection that is not secure", "530 5.7.0"]),
    Fault("sender refused", [step("mail", "reply", "553 5.7.1 not yours")], 0x8004020E,
          ["refused the sender <sender@example.com>", "553 5.7.1 not yours"]),
    Fault("second recipient refused", [step("rcpt", "reply", "550 5.1.1 unknown", nth=2)],
          0x8004020F, ["refused the recipient <dos@example.org>", "550 5.1.1"],
          to="uno@example.org, dos@example.org"),
    Fault("closed at RCPT", [step("rcpt", "close")], 0x80040212,
          ["closed the connection without answering RCPT TO"]),
    Fault("DATA refused", [step("data", "reply", "554 5.5.0 no thanks")], 0x80040211,
          ["refused to take the message (DATA)", "554 5.5.0"]),
    # More data than the socket buffers hold: it cannot all have gone out.
    Fault("closed in the data", [step("message", "close", at_byte=2000)], 0x80040212,
          ["lost while the message was being sent", "nothing was delivered"],
          attachment=16 << 20),
    Fault("closed after the data", [step("end", "close")], 0x80040212,
          ["gave no answer to the end of the message", "delivery is uncertain"],
          end_of_data=True),
    Fault("message refused", [step("end", "reply", "554 5.6.0 message refused")], 0x80040211,
          ["refused the message", "554 5.6.0 message refused"], end_of_data=True),
    # The size is declared in MAIL FROM: refused there, before any data.
    Fault("too large for the server",
          [step("mail", "reply", "552 5.3.4 Message size exceeds fixed limit")], 0x80040211,
          ["refused the message for its size", "552 5.3.4"], extensions=["SIZE 1000000"],
          attachment=2 << 20, commands=["MAIL FROM:<sender@example.com> SIZE=2"],
          no_commands=["RCPT", "DATA"]),
    # The file changes while it is sent: past what the program reads ahead.
    Fault("attachment cut short",
          [step("message", "truncate", at_byte=4 << 20, path=ATTACHMENT, length=16 << 20)],
          0x80040211, ["changed while the message was being sent", "nothing was delivered"],
          attachment=32 << 20),
    Fault("attachment grown",
          [step("message", "append", at_byte=4 << 20, path=ATTACHMENT, text="more")],
          0x80040211, ["changed while the message was being sent", "nothing was delivered"],
          attachment=32 << 20),
]


@pytest.mark.parametrize("row", FAULTS, ids=repr)
def test_fault_ends_the_run_at_once(binary, tmp_path, row):
    root, run = row.start(binary, tmp_path, timeout=60)
    out = run.outcome()
    row.check(out, root)
    assert out.elapsed < 15  # far below the program's 60-second limit


LIMIT = 60  # the time-out the program configures

STALLS = [
    Fault("name lookup unanswered", [], 0x80040213,
          ['The SMTP server name "mail.example.test" could not be looked up within 60 seconds'],
          smtp_server="mail.example.test", harness=dict(silent_dns=True)),
    Fault("no greeting", [step("greeting", "stall")], 0x80040213,
          ["did not answer within 60 seconds"]),
    Fault("silent in the TLS handshake", [step("greeting", "stall")], 0x80040213,
          ["did not complete the secure connection (TLS) within 60 seconds"],
          port="465", ssl="1"),
    Fault("stops reading the data", [step("message", "stall", at_byte=2000)], 0x80040212,
          ["took no part of the message for 60 seconds", "nothing was delivered"],
          attachment=16 << 20),
    Fault("silent after the data", [step("end", "stall")], 0x80040212,
          ["gave no answer to the end of the message (none within 60 seconds)",
           "delivery is uncertain"], end_of_data=True),
]


@pytest.fixture(scope="session", autouse=True)
def stalled(binary, tmp_path_factory):
    """Starts every row of STALLS with this module's first test; their
    checks run last (marked "waits"), so the waits overlap the other tests.
    Row name -> (root, run)."""
    return {row.name: row.start(binary, tmp_path_factory.mktemp("stall"), timeout=LIMIT + 60)
            for row in STALLS}


@pytest.mark.waits
@pytest.mark.parametrize("row", STALLS, ids=repr)
def test_stall_ends_after_the_time_limit_once(stalled, row):
    root, run = stalled[row.name]
    out = run.outcome()
    row.check(out, root)
    # Not before the limit, and not twice the limit (a second wait, as for QUIT).
    assert LIMIT <= out.elapsed < LIMIT + 12
