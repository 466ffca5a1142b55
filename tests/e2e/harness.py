"""Runs one send of velorix_mail against a local SMTP server, alone in a
private network and mount namespace, and prints what happened as JSON.

Started by the tests as `unshare -m -n -u /usr/bin/python3 harness.py`, with
the case as JSON on standard input:
  binary, args (21 texts), cwd, port, address (where the server listens,
  127.0.0.1 unless given), tls ("none", "starttls", "implicit"),
  cert, key (server certificate), trust (CA bundle bound over the system
  one), auth ({"user":..., "password":...} or null), reject (addresses
  refused at RCPT), env (variables for the program; None removes one),
  timeout (seconds for the run), root (a folder that
  stands for "/" for the program, so that what it writes under /TEMP stays
  in the test's own folder), hostname (the host name the program sees),
  hosts (text bound over /etc/hosts), silent_dns (name lookups go to a
  DNS server on loopback that never answers), script (run the scripted
  server of scripted_server.py with this script in place of aiosmtpd; its
  session is reported). Argument bytes that are not UTF-8 come as surrogate
  escapes.
Because the namespace is private, fixed ports (25, 465, 587) are free and
nothing outside the test can reach or be reached.
"""
import asyncio
import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import time

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

from scripted_server import ScriptedServer

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


class Recorder:
    def __init__(self, reject):
        self.reject = set(reject)
        self.messages = []
        self.greetings = 0  # EHLO/HELO seen: a client that really talked to us
        self.helo = []      # the name each EHLO/HELO gave

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.greetings += 1
        self.helo.append(hostname)
        session.host_name = hostname
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.greetings += 1
        self.helo.append(hostname)
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.reject:
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        login = session.auth_data
        if isinstance(login, bytes):
            login = login.decode()
        self.messages.append({
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "content": base64.b64encode(envelope.original_content).decode(),
            "login": login,
            "tls": (session.ssl is not None
                    or server.transport.get_extra_info("ssl_object") is not None),
        })
        return "250 2.0.0 Accepted"


def private_root(root, binary, cwd):
    """Lays out `root` as a root folder for the program: the system's folders
    bound in (read as they are; /etc with the files bound over it here),
    and the program's own folder."""
    for name in ("usr", "etc", "dev", "proc", "tmp"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
        bind = "--rbind" if name == "etc" else "--bind"
        subprocess.run(["mount", bind, "/" + name, os.path.join(root, name)], check=True)
    for name in ("bin", "lib", "lib64", "sbin"):
        where = os.path.join(root, name)
        if os.path.islink("/" + name):
            os.symlink(os.readlink("/" + name), where)
        elif os.path.isdir("/" + name):
            os.makedirs(where, exist_ok=True)
            subprocess.run(["mount", "--bind", "/" + name, where], check=True)
    for folder in {os.path.dirname(binary), cwd}:
        inside = os.path.join(root, folder.lstrip("/"))
        if not os.path.isdir(inside):
            os.makedirs(inside)
            subprocess.run(["mount", "--bind", folder, inside], check=True)

    def enter():
        os.chroot(root)
        os.chdir(cwd)
    return enter


def aiosmtpd_server(case, recorder):
    """A real SMTP server, with TLS and login as the case asks."""
    tls = case.get("tls", "none")
    context = None
    if tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(case["cert"], case["key"])
    auth = case.get("auth")

    def authenticator(server, session, envelope, mechanism, data):
        ok = (isinstance(data, LoginPassword) and auth is not None
              and data.login.decode() == auth["user"]
              and data.password.decode() == auth["password"])
        return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)

    kwargs = {"hostname": "mail.test", "data_size_limit": 0}
    if auth is not None:
        kwargs.update(authenticator=authenticator, auth_required=True,
                      # aiosmtpd sees implicit TLS as plain: only STARTTLS counts
                      auth_require_tls=tls == "starttls")
    if tls == "starttls":
        kwargs.update(tls_context=context, require_starttls=True)

    return Controller(
        recorder, hostname=case.get("address", "127.0.0.1"), port=case["port"],
        ssl_context=context if tls == "implicit" else None, server_kwargs=kwargs)


def main():
    case = json.load(sys.stdin)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if case.get("trust"):
        subprocess.run(["mount", "--bind", case["trust"], SYSTEM_BUNDLE], check=True)
    if case.get("hostname"):
        socket.sethostname(case["hostname"])
    if case.get("hosts") is not None:
        hosts = os.path.join(case["cwd"], "hosts")
        with open(hosts, "w") as f:
            f.write(case["hosts"])
        subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    if case.get("silent_dns"):
        resolv = os.path.join(case["cwd"], "resolv.conf")
        with open(resolv, "w") as f:
            f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
        subprocess.run(["mount", "--bind", resolv, "/etc/resolv.conf"], check=True)
        dns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        dns.bind(("127.0.0.1", 53))  # takes the queries, answers none

    recorder = Recorder(case.get("reject", []))
    if case.get("script") is not None:
        server = ScriptedServer(case["script"], case.get("address", "127.0.0.1"), case["port"])
    else:
        server = aiosmtpd_server(case, recorder)
    server.start()
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    for name, value in case.get("env", {}).items():  # None: not set at all
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    # Ports that take connections and never answer, as a hung X server does.
    silent = [socket.create_server(("127.0.0.1", p)) for p in case.get("silent_ports", [])]
    stderr = subprocess.PIPE
    if case.get("stderr_closed"):  # a pipe whose reader has gone
        reader, stderr = os.pipe()
        os.close(reader)
    enter = private_root(case["root"], case["binary"], case["cwd"]) if case.get("root") else None
    start = time.monotonic()
    try:
        run = subprocess.run([case["binary"]] + case["args"], cwd=case["cwd"], env=env,
                             stdout=subprocess.PIPE, stderr=stderr,
                             timeout=case.get("timeout", 30), preexec_fn=enter)
        result = {"returncode": run.returncode,
                  "stdout": run.stdout.decode("utf-8", "replace"),
                  "stderr": (run.stderr or b"").decode("utf-8", "replace")}
    except subprocess.TimeoutExpired:
        result = {"returncode": None, "stdout": "", "stderr": "timed out"}
    finally:
        result["elapsed"] = time.monotonic() - start
        server.stop()
        for s in silent:
            s.close()
    result["messages"] = recorder.messages
    result["greetings"] = recorder.greetings
    result["helo"] = recorder.helo
    result["session"] = getattr(server, "session", None)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
