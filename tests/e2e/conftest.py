"""Fixtures for the end-to-end tests: the program under test, test
certificates, and one send run in its own namespaces (see harness.py)."""
import base64
import email
import email.policy
import json
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

HERE = pathlib.Path(__file__).resolve().parent


def pytest_configure(config):
    config.addinivalue_line("markers", "waits: waits for runs started earlier; checked last")


def pytest_collection_modifyitems(items):
    items.sort(key=lambda item: item.get_closest_marker("waits") is not None)


def pytest_addoption(parser):
    parser.addoption("--binary", default=os.environ.get("VX_BINARY"),
                     help="path of the velorix_mail program to test")


@pytest.fixture(scope="session")
def binary(request):
    path = request.config.getoption("--binary")
    if not path:
        pytest.fail("give --binary or VX_BINARY")
    return str(pathlib.Path(path).resolve())


def _openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def _make_ca_and_server(folder, name):
    """A CA and a server certificate for 127.0.0.1 and localhost."""
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", f"{name}-ca.key", "-out", f"{name}-ca.pem", "-days", "2",
             "-subj", f"/CN=Velorix {name} test CA", cwd=folder)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{name}-server.key", "-out", f"{name}-server.csr",
             "-subj", "/CN=127.0.0.1", cwd=folder)
    (folder / f"{name}-ext.cnf").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _openssl("x509", "-req", "-in", f"{name}-server.csr", "-CA", f"{name}-ca.pem",
             "-CAkey", f"{name}-ca.key", "-CAcreateserial", "-out", f"{name}-server.pem",
             "-days", "2", "-extfile", f"{name}-ext.cnf", cwd=folder)
    return {"ca": str(folder / f"{name}-ca.pem"), "cert": str(folder / f"{name}-server.pem"),
            "key": str(folder / f"{name}-server.key")}


@pytest.fixture(scope="session")
def pki(tmp_path_factory):
    """Two independent CAs: 'trusted' is bound over the system bundle in the
    runs that want it, 'rogue' never is."""
    folder = tmp_path_factory.mktemp("pki")
    return {"trusted": _make_ca_and_server(folder, "trusted"),
            "rogue": _make_ca_and_server(folder, "rogue")}


# The 21 arguments by name, in their order.
ARG_NAMES = ["cc", "bcc", "body_switch", "variant", "name_a", "sender", "to", "subject",
             "text", "inquiry", "html", "attachment", "report", "window", "server", "port",
             "ssl", "password", "name_b", "marker_prefix", "marker_suffix"]

PASSWORD = "Pw-s3cr3t-Zq9"

DEFAULTS = dict(cc="", bcc="", body_switch="", variant="", name_a="Remitente A",
                sender="sender@example.com", to="to@example.org", subject="Prueba",
                text="Hola", inquiry="info@example.com", html="", attachment="",
                report="S", window="", server="127.0.0.1", port="25", ssl="0",
                password=PASSWORD, name_b="Remitente B", marker_prefix="", marker_suffix="")


# The environment of a run with no locale set at all.
NO_LOCALE = {"LC_ALL": None, "LC_CTYPE": None, "LANG": None}


@pytest.fixture(scope="session")
def locales(tmp_path_factory):
    """A folder of locales for LOCPATH: "vx_latin9", Spanish in ISO-8859-15,
    a name that does not say its set, so only the installed locale does."""
    if not shutil.which("localedef"):
        pytest.fail("localedef is needed (libc-bin; scripts/bootstrap.sh installs locales)")
    folder = tmp_path_factory.mktemp("locales")
    done = subprocess.run(["localedef", "-i", "es_ES", "-f", "ISO-8859-15",
                           str(folder / "vx_latin9")], capture_output=True, text=True)
    # localedef exits 1 for warnings alone; the locale is there all the same.
    assert (folder / "vx_latin9" / "LC_CTYPE").exists(), done.stderr
    return str(folder)


def raw(data):
    """Argument bytes that are no UTF-8, as the harness passes them on."""
    return data.decode("utf-8", "surrogateescape")


class Outcome:
    def __init__(self, raw):
        self.returncode = raw["returncode"]
        self.stdout = raw["stdout"]
        self.stderr = raw["stderr"]
        self.elapsed = raw["elapsed"]    # seconds the program ran
        self.greetings = raw["greetings"]
        self.helo = raw["helo"]          # the name each EHLO/HELO gave (aiosmtpd)
        self.session = raw["session"]    # what the scripted server saw, if it ran
        self.envelopes = raw["messages"]
        self.raw = [base64.b64decode(m["content"]) for m in raw["messages"]]
        self.messages = [email.message_from_bytes(b, policy=email.policy.default)
                         for b in self.raw]


class Run:
    """One run of the program in its own namespaces (network, mount, host
    name), started at once; outcome() waits for it."""
    def __init__(self, binary, cwd, server=None, timeout=30, root=None, smtp_server=None,
                 **overrides):
        values = dict(DEFAULTS, **overrides)
        server = dict(server or {})
        # Argument 15: the name given, else the address the server listens on.
        values["server"] = smtp_server or server.get("address", values["server"])
        server.setdefault("port", int(values["port"]) or 25)
        args = [values[n] for n in ARG_NAMES]
        while args and args[-1] is None:  # None: absent, past the last given one
            args.pop()
        case = dict(server, binary=binary, cwd=str(cwd), timeout=timeout,
                    root=str(root) if root else None, args=args)
        self.timeout = timeout
        with tempfile.TemporaryFile() as stdin:
            stdin.write(json.dumps(case).encode())
            stdin.seek(0)
            self.process = subprocess.Popen(
                ["unshare", "-m", "-n", "-u", "/usr/bin/python3", str(HERE / "harness.py")],
                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def outcome(self):
        out, err = self.process.communicate(timeout=self.timeout + 30)
        assert self.process.returncode == 0, err.decode(errors="replace")
        return Outcome(json.loads(out))


@pytest.fixture
def send(binary, tmp_path):
    """send(server={...}, **arguments) runs the program once and returns an
    Outcome with what the server received and what the program printed."""
    def run(**kwargs):
        return Run(binary, tmp_path, **kwargs).outcome()
    return run
