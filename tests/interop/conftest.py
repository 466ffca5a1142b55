"""Fixtures for the interop tests: one private Postfix + Dovecot for the whole
session (see mta.py), and send(), which runs the program against it and
returns what the program said, what Postfix logged of its session, and what
reached each mailbox."""
import email
import email.policy
import json
import os
import pathlib
import re
import select
import shutil
import subprocess
import tempfile
import time

import pytest

import mta

HERE = pathlib.Path(__file__).resolve().parent
SETTLE_SECONDS = 60  # for the server to finish a session and its deliveries


@pytest.fixture(scope="session")
def binary():
    """The velorix_mail program to test, named by VX_BINARY."""
    if not os.environ.get("VX_BINARY"):
        pytest.fail("set VX_BINARY to the velorix_mail program to test")
    return str(pathlib.Path(os.environ["VX_BINARY"]).resolve())


class MailSystem:
    """The running mail system, seen from outside its namespaces: its
    folders are shared, its network is not."""

    def __init__(self, root):
        self.root = root
        self.errors = os.path.join(root, "mta.err")
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen(
                ["unshare", "-p", "-f", "--mount-proc", "-m", "-n", "-u",
                 "/usr/bin/python3", str(HERE / "mta.py"), root],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors)

    def answer(self, seconds):
        """The next JSON line from mta.py, waiting at most `seconds`."""
        ready, _, _ = select.select([self.process.stdout], [], [], seconds)
        line = self.process.stdout.readline() if ready else b""
        if line.startswith(b"{"):
            return json.loads(line)
        pytest.fail("the mail system gave no answer (in %d s: %r); its errors:\n%s\n%s"
                    % (seconds, line, mta.tail(self.errors), self.logs()))

    def ask(self, request):
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        return self.answer(request["timeout"] + 30)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # mta.py ends, and the kernel ends its namespace
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()

    def log_size(self):
        try:
            return os.path.getsize(mta.postfix_log(self.root))
        except OSError:
            return 0

    def log_since(self, offset):
        with open(mta.postfix_log(self.root), "rb") as f:
            f.seek(offset)
            return f.read().decode("utf-8", "replace")

    def logs(self):
        return "--- postfix log ---\n%s\n--- dovecot log ---\n%s" % (
            mta.tail(mta.postfix_log(self.root)), mta.tail(mta.dovecot_log(self.root)))

    def queued(self):
        """Queue files: mail that Postfix took and has not finished with."""
        found = {}
        for name in ("maildrop", "incoming", "active", "deferred", "hold", "corrupt"):
            for _, _, files in os.walk(os.path.join(mta.queue(self.root), name)):
                if files:
                    found[name] = found.get(name, 0) + len(files)
        return found

    def mail_files(self):
        """Every stored message file, by mailbox."""
        boxes = {}
        for box in mta.MAILBOXES:
            found = []
            for sub in ("new", "cur"):
                folder = os.path.join(mta.maildir(self.root, box), sub)
                if os.path.isdir(folder):
                    found += [os.path.join(folder, f) for f in os.listdir(folder)]
            boxes[box] = set(found)
        return boxes


@pytest.fixture(scope="session")
def mail_system(binary):
    root = tempfile.mkdtemp(prefix="vx-interop-")
    os.chmod(root, 0o755)  # the servers' own users reach their folders below it
    system = MailSystem(root)
    try:
        started = system.answer(mta.READY_SECONDS + 30)
        if not started["ready"]:
            pytest.fail("the mail system did not start:\n" + "\n".join(
                "--- %s ---\n%s" % item for item in started["logs"].items()))
        yield system
    finally:
        system.stop()
        shutil.rmtree(root, ignore_errors=True)


# The 21 arguments by name, in their order.
ARG_NAMES = ["cc", "bcc", "body_switch", "variant", "name_a", "sender", "to", "subject",
             "text", "inquiry", "html", "attachment", "report", "window", "server", "port",
             "ssl", "password", "name_b", "marker_prefix", "marker_suffix"]

DEFAULTS = dict(cc="", bcc="", body_switch="", variant="", name_a="Remitente A",
                sender=mta.ACCOUNT, to=f"to@{mta.DOMAIN}", subject="Prueba", text="Hola",
                inquiry="info@example.com", html="", attachment="", report="S", window="",
                server=mta.SERVER_NAME, port=str(mta.PLAIN), ssl="0", password=mta.PASSWORD,
                name_b="Remitente B", marker_prefix="", marker_suffix="")

LINE = re.compile(r"postfix/(?P<service>[\w-]+)\[(?P<pid>\d+)\]: (?P<text>.*)")
PROGRAM_PEER = "unknown[127.0.0.1]"
MARK_END = "disconnect from unknown[%s]" % mta.MARK_ADDRESS


def sessions(log):
    """The smtpd lines of each connection from the program, in order, and
    whether one of them has not ended yet."""
    found, open_by_pid = [], {}
    for m in LINE.finditer(log):
        if m["service"] != "smtpd":
            continue
        pid, text = m["pid"], m["text"]
        if text == "connect from " + PROGRAM_PEER:
            open_by_pid[pid] = [text]
            found.append(open_by_pid[pid])
        elif pid in open_by_pid:
            open_by_pid[pid].append(text)
            if text.startswith("disconnect from " + PROGRAM_PEER):
                del open_by_pid[pid]
    return found, bool(open_by_pid)


class Outcome:
    def __init__(self, answer, session, delivered):
        self.returncode = answer["returncode"]
        self.stdout = answer["stdout"]
        self.stderr = answer["stderr"]
        self.session = session    # what smtpd logged of the program's connection
        self.delivered = delivered  # mailbox: [(raw bytes, parsed message)]

    @property
    def summary(self):
        """smtpd's closing line: the commands it saw, as ' ehlo=1 auth=1 mail=1 ... '."""
        return " %s " % self.session[-1].split("]", 1)[1].strip()

    def count(self):
        return {box: len(copies) for box, copies in self.delivered.items() if copies}


@pytest.fixture
def send(mail_system, binary, tmp_path):
    """send(**arguments) runs the program once against the mail system, waits
    until Postfix has closed the session and has delivered or dropped all it
    took, and returns an Outcome."""
    def run(timeout=90, **overrides):
        values = dict(DEFAULTS, **overrides)
        before_files = mail_system.mail_files()
        offset = mail_system.log_size()
        answer = mail_system.ask({"argv": [binary] + [values[n] for n in ARG_NAMES],
                                  "cwd": str(tmp_path), "timeout": timeout})
        assert "timed_out" not in answer, "the program ran for over %d s" % timeout
        # Settled: the closing session of mta.py is logged (so every session
        # of the program is, at least its start), each of those sessions has
        # ended, and the queue is empty (what Postfix took is delivered).
        deadline = time.monotonic() + SETTLE_SECONDS
        while True:
            log = mail_system.log_since(offset)
            found, unfinished = sessions(log)
            queued = mail_system.queued()
            if MARK_END in log and not unfinished and not queued:
                break
            if "deferred" in queued or time.monotonic() > deadline:
                pytest.fail("the server did not settle (sessions %r, queue %r)\n%s"
                            % (found, queued, mail_system.logs()))
            time.sleep(0.05)
        assert len(found) == 1, "the program connected %d times" % len(found)
        delivered = {}
        for box, files in mail_system.mail_files().items():
            delivered[box] = []
            for file in sorted(files - before_files[box]):
                raw = pathlib.Path(file).read_bytes()
                delivered[box].append(
                    (raw, email.message_from_bytes(raw, policy=email.policy.default)))
        return Outcome(answer, found[0], delivered)
    return run
