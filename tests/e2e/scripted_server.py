"""A scripted SMTP server for the fault tests, run by harness.py.

It answers like a plain server (no TLS) except where a step of its script
says to act: at a stage ("greeting", "ehlo", "helo", "starttls", "auth",
"mail", "rcpt", "data", "message" at a given byte of the data, "end" of the
data, "quit"), on the nth command of its kind:

  {"stage": "mail", "act": "reply", "reply": "553 5.7.1 not yours"}
  {"stage": "message", "at_byte": 2000, "act": "close"}
  {"stage": "end", "act": "stall"}
  {"stage": "rcpt", "nth": 2, "act": "reply", "reply": "550 5.1.1 unknown"}

Acts: "stall" (read and say nothing more until the run is over), "close"
(hang up), "reply" (this reply in place of the usual answer), and two that
change a file and then go on as usual, for a file the program is sending:
"truncate" ({"path": ..., "length": n}) and "append" ({"path": ...,
"text": ...}).

The script may also name "extensions" (EHLO keywords, e.g. "SIZE 1000",
"AUTH PLAIN LOGIN") and "auth" ({"user", "password"}: the login it
accepts). What the server saw is its `session`: the command lines (login
steps shown as "***"), the data (at most its first 4 MiB, base64) and
its length, whether the end of the data came, the login accepted, and the
client's address.
"""
import base64
import os
import select
import socket
import threading

DATA_KEPT = 4 << 20
END = b"\r\n.\r\n"


class ScriptedServer:
    def __init__(self, script, address, port):
        self.steps = script.get("steps", [])
        self.extensions = script.get("extensions", [])
        self.auth = script.get("auth")
        family = socket.AF_INET6 if ":" in address else socket.AF_INET
        self.listener = socket.socket(family, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(4)
        self.stopping = threading.Event()
        self.session = {"commands": [], "data": "", "data_bytes": 0, "end_of_data": False,
                        "login": None, "peer": None}
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping.set()
        self.thread.join(10)
        self.listener.close()

    # --- the conversation ---------------------------------------------------

    def _step(self, stage, nth=1):
        for step in self.steps:
            if step["stage"] == stage and step.get("nth", 1) == nth:
                return step
        return None

    def _wait_readable(self, sock):
        """Waits for data, or for the end of the run (then False)."""
        while not self.stopping.is_set():
            if select.select([sock], [], [], 0.2)[0]:
                return True
        return False

    def _serve(self):
        while self._wait_readable(self.listener):
            conn, peer = self.listener.accept()
            self.session["peer"] = peer[0]
            try:
                self._converse(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def _act(self, conn, step):
        """Acts as the step says; False when the conversation is over."""
        act = step["act"]
        if act == "stall":
            while not self.stopping.wait(0.2):
                pass
            return False
        if act == "close":
            return False
        if act == "reply":
            conn.sendall(step["reply"].encode() + b"\r\n")
        elif act == "truncate":
            os.truncate(step["path"], step["length"])
        elif act == "append":
            with open(step["path"], "ab") as f:
                f.write(step["text"].encode())
        return True

    def _converse(self, conn):
        step = self._step("greeting")
        if step:
            if not self._act(conn, step):
                return
        else:
            conn.sendall(b"220 scripted.test ESMTP\r\n")
        counts = {}
        pending = b""
        self.login_steps = 0
        while self._wait_readable(conn):
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
            while b"\r\n" in pending:
                line, pending = pending.split(b"\r\n", 1)
                outcome = self._command(conn, line.decode("latin-1"), counts)
                if outcome is False:
                    return
                if outcome == "data":
                    pending = self._data(conn, pending)
                    if pending is None:
                        return

    def _command(self, conn, line, counts):
        if self.login_steps:
            self.session["commands"].append("***")
            return self._login_step(conn, line)
        self.session["commands"].append(line)
        verb = line.split(" ", 1)[0].split(":", 1)[0].upper()
        stage = {"EHLO": "ehlo", "HELO": "helo", "STARTTLS": "starttls", "AUTH": "auth",
                 "MAIL": "mail", "RCPT": "rcpt", "DATA": "data", "QUIT": "quit"}.get(verb)
        counts[stage] = counts.get(stage, 0) + 1
        step = self._step(stage, counts[stage]) if stage else None
        if step and step["act"] in ("stall", "close", "reply"):
            if not self._act(conn, step):
                return False
            return True
        if stage == "ehlo":
            lines = ["scripted.test"] + self.extensions
            conn.sendall(b"".join(("250-" if i < len(lines) - 1 else "250 ").encode()
                                  + l.encode() + b"\r\n" for i, l in enumerate(lines)))
        elif stage == "auth":
            words = line.split(" ")
            self.mechanism = words[1].upper() if len(words) > 1 else ""
            self.login_parts = []
            if len(words) > 2:
                self.session["commands"][-1] = " ".join(words[:2]) + " ***"
                return self._login_step(conn, words[2], first=True)
            self.login_steps = 1
            conn.sendall(b"334 VXNlcm5hbWU6\r\n" if self.mechanism == "LOGIN" else b"334 \r\n")
        elif stage == "data":
            conn.sendall(b"354 go ahead\r\n")
            return "data"
        elif stage == "quit":
            conn.sendall(b"221 2.0.0 bye\r\n")
            return False
        elif stage == "starttls":
            conn.sendall(b"454 4.7.0 no TLS here\r\n")
        else:
            conn.sendall(b"250 2.0.0 ok\r\n")
        return True

    def _login_step(self, conn, text, first=False):
        self.login_parts.append(base64.b64decode(text))
        if self.mechanism == "LOGIN" and len(self.login_parts) < 2:
            self.login_steps = 1
            conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
            return True
        self.login_steps = 0
        if self.mechanism == "PLAIN":
            _, user, password = self.login_parts[0].split(b"\0", 2)
        else:
            user, password = self.login_parts
        ok = (self.auth is not None and user.decode() == self.auth["user"]
              and password.decode() == self.auth["password"])
        if ok:
            self.session["login"] = user.decode()
        conn.sendall(b"235 2.7.0 logged in\r\n" if ok else b"535 5.7.8 bad login\r\n")
        return True

    def _data(self, conn, pending):
        """Takes the data up to its end; returns what came after it, or
        None when the conversation is over."""
        step = self._step("message")
        at_byte = step["at_byte"] if step else None
        data = bytearray()
        total = 0
        tail = b"\r\n"  # the data starts at the beginning of a line
        chunk = pending
        while True:
            if at_byte is not None and total + len(chunk) >= at_byte:
                # Take the bytes up to the step's byte, act, and go on with the rest.
                cut = at_byte - total
                chunk, rest = chunk[:cut], chunk[cut:]
            else:
                rest = b""
            window = tail + chunk
            end = window.find(END)
            if end >= 0:
                used = end + len(END) - len(tail)
                self._keep(data, chunk[:used])
                total += used
                self.session["end_of_data"] = True
                self._finish_data(data, total)
                step = self._step("end")
                if step and not self._act(conn, step):
                    return None
                if not step or step["act"] != "reply":
                    conn.sendall(b"250 2.0.0 queued as 1\r\n")
                return chunk[used:] + rest
            self._keep(data, chunk)
            total += len(chunk)
            tail = window[-4:]
            if at_byte is not None and total == at_byte:
                at_byte = None
                if not self._act(conn, step):
                    self._finish_data(data, total)
                    return None
            chunk = rest
            if chunk:
                continue
            if not self._wait_readable(conn):
                self._finish_data(data, total)
                return None
            chunk = conn.recv(65536)
            if not chunk:
                self._finish_data(data, total)
                return None

    def _keep(self, data, chunk):
        if len(data) < DATA_KEPT:
            data += chunk[:DATA_KEPT - len(data)]

    def _finish_data(self, data, total):
        self.session["data"] = base64.b64encode(bytes(data)).decode()
        self.session["data_bytes"] = total
