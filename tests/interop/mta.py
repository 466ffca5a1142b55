"""A private mail system for the interop tests: Postfix receives on loopback
(SASL login checked by Dovecot) and hands each message to Dovecot over LMTP,
which stores it in a Maildir per mailbox.

conftest.py starts this script as process 1 of new pid, network, mount and
UTS namespaces:
    unshare -p -f --mount-proc -m -n -u /usr/bin/python3 mta.py ROOT
ROOT is an empty folder that everyone may enter; config, certificates,
queue, logs and mail all go below it. The script lays them out, makes the
test CA the only one the program trusts (bound over the system bundle),
starts Dovecot and Postfix, waits until every port answers, and prints one
JSON line: {"ready": true}, or {"ready": false, "logs": ...} before it exits.
Then it runs the program once for each JSON line read on standard input
({"argv": [...], "cwd": ..., "timeout": seconds}) and answers each with one
JSON line (returncode, stdout, stderr). At the end of standard input it
exits; since it is process 1 of its pid namespace, the kernel then ends
every process in it, so no server outlives the test session.

Only loopback exists in the network namespace: no DNS, no relay, nothing
goes out; the hosts file knows only localhost and the server's name. The
machine's own name is a bare label that no hosts file knows, so what the
program says in EHLO does not depend on the machine it runs on.
"""
import json
import os
import pwd
import socket
import subprocess
import sys
import time

HOSTNAME = "vxhost"           # the test machine's own name: not fully qualified
SERVER_NAME = "mail.test"     # the mail server's name, in its certificate too
DOMAIN = "example.org"        # the domain whose mailboxes the server keeps
MAILBOXES = ("to", "cc", "bcc")
ACCOUNT = "sender@example.com"
PASSWORD = "Pw-interop-7Kq2"

# Postfix's SMTP ports, each with what sets it apart.
PLAIN = 25          # plain SMTP, AUTH offered without TLS
SMTPS = 465         # TLS from the first byte
SUBMISSION = 587    # STARTTLS required before AUTH and mail
STRICT_HELO = 2525  # EHLO must name a fully qualified host or an address literal
SMALL = 2526        # refuses messages over SMALL_LIMIT bytes
SMALL_LIMIT = 1024 * 1024
LIMIT = 64 * 1024 * 1024  # every other port
LMTP = 24
SASL = 12345

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
PROBE_ADDRESS = "127.0.0.2"  # readiness probes come from here, the program from 127.0.0.1
MARK_ADDRESS = "127.0.0.3"   # the closing session after each run (see mark)
READY_SECONDS = 60


def path(root, *parts):
    return os.path.join(root, *parts)


def maildir(root, box):
    return path(root, "mail", DOMAIN, box)


def queue(root):
    return path(root, "postfix", "queue")


def postfix_log(root):
    return path(root, "postfix.log")


def dovecot_log(root):
    return path(root, "dovecot.log")


def write(file, text, mode=0o644):
    with open(file, "w") as f:
        f.write(text)
    os.chmod(file, mode)


def make_certificates(root):
    """A CA and a server certificate it signed, for mail.test and 127.0.0.1."""
    tls = path(root, "tls")
    os.makedirs(tls)
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
                    "-subj", "/CN=Velorix interop CA"],
                   cwd=tls, check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-CA", "ca.pem", "-CAkey", "ca.key",
                    "-keyout", "server.key", "-out", "server.pem", "-subj", "/CN=" + SERVER_NAME,
                    "-addext", f"subjectAltName=DNS:{SERVER_NAME},IP:127.0.0.1",
                    "-addext", "basicConstraints=critical,CA:FALSE",
                    "-addext", "extendedKeyUsage=serverAuth"],
                   cwd=tls, check=True, capture_output=True)
    return tls


def dovecot_config(root):
    conf = path(root, "dovecot")
    for sub in ("run", "state"):
        os.makedirs(path(conf, sub))
    write(path(conf, "passwd"), f"{ACCOUNT}:{{PLAIN}}{PASSWORD}\n", 0o640)
    os.chown(path(conf, "passwd"), 0, pwd.getpwnam("dovecot").pw_gid)
    nobody = pwd.getpwnam("nobody")
    mail = path(root, "mail")
    os.makedirs(mail)
    os.chown(mail, nobody.pw_uid, nobody.pw_gid)
    write(path(conf, "dovecot.conf"), f"""\
protocols = lmtp
listen = 127.0.0.1
base_dir = {conf}/run
state_dir = {conf}/state
log_path = {dovecot_log(root)}
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_failure_delay = 0
default_internal_user = dovecot
default_login_user = dovenull
mail_location = maildir:{mail}/%d/%n
mail_uid = {nobody.pw_uid}
mail_gid = {nobody.pw_gid}
first_valid_uid = 1
passdb {{
  driver = passwd-file
  args = {conf}/passwd
}}
userdb {{
  driver = static
  args = allow_all_users=yes
}}
service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {LMTP}
  }}
  unix_listener lmtp {{
    mode = 0600
  }}
}}
# No growing delay for an address after a failed login: the tests make one
# on purpose and then go on logging in from the same address.
service anvil {{
  unix_listener anvil-auth-penalty {{
    mode = 0
  }}
}}
service auth {{
  inet_listener {{
    address = 127.0.0.1
    port = {SASL}
  }}
}}
""")
    return path(conf, "dovecot.conf")


def postfix_config(root, tls):
    conf = path(root, "postfix", "etc")
    os.makedirs(conf)
    os.makedirs(path(root, "postfix", "data"))
    postfix = pwd.getpwnam("postfix")
    os.chown(path(root, "postfix", "data"), postfix.pw_uid, postfix.pw_gid)
    os.makedirs(queue(root))
    write(path(conf, "mailboxes"), "".join(f"{b}@{DOMAIN} {DOMAIN}/{b}/\n" for b in MAILBOXES))
    write(path(conf, "main.cf"), f"""\
compatibility_level = 3.6
queue_directory = {queue(root)}
data_directory = {root}/postfix/data
maillog_file = {postfix_log(root)}
maillog_file_prefixes = {root}
myhostname = {SERVER_NAME}
mydomain = test
myorigin = $myhostname
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks =
smtpd_peername_lookup = no
alias_maps =
alias_database =
biff = no
# Mail leaves only into the mailboxes below: nothing is relayed anywhere.
relayhost =
default_transport = error:no mail leaves this test
relay_transport = error:no mail leaves this test
local_transport = error:no local delivery in this test
virtual_mailbox_domains = {DOMAIN}
virtual_mailbox_maps = texthash:{conf}/mailboxes
virtual_transport = lmtp:inet:127.0.0.1:{LMTP}
message_size_limit = {LIMIT}
# Postfix drops Bcc headers by default; here one that the program wrongly
# wrote must reach the mailboxes, where the tests look for it.
message_drop_headers = content-length, return-path
# Only a logged-in client sends, and only to known mailboxes.
smtpd_sasl_auth_enable = yes
smtpd_sasl_type = dovecot
smtpd_sasl_path = inet:127.0.0.1:{SASL}
smtpd_relay_restrictions = permit_sasl_authenticated, reject
smtpd_reject_unlisted_recipient = yes
smtpd_tls_cert_file = {tls}/server.pem
smtpd_tls_key_file = {tls}/server.key
smtpd_tls_security_level = none
smtpd_tls_loglevel = 1
""")
    tls_only = "-o smtpd_tls_security_level=encrypt -o smtpd_tls_auth_only=yes"
    write(path(conf, "master.cf"), f"""\
127.0.0.1:{PLAIN} inet n - n - - smtpd
127.0.0.1:{SMTPS} inet n - n - - smtpd -o smtpd_tls_wrappermode=yes {tls_only}
127.0.0.1:{SUBMISSION} inet n - n - - smtpd {tls_only}
127.0.0.1:{STRICT_HELO} inet n - n - - smtpd -o smtpd_helo_required=yes
  -o smtpd_helo_restrictions=reject_non_fqdn_helo_hostname
127.0.0.1:{SMALL} inet n - n - - smtpd -o message_size_limit={SMALL_LIMIT}
postlog   unix-dgram n - n - 1 postlogd
cleanup   unix n - n - 0 cleanup
qmgr      unix n - n 300 1 qmgr
tlsmgr    unix - - n 1000? 1 tlsmgr
rewrite   unix - - n - - trivial-rewrite
bounce    unix - - n - 0 bounce
defer     unix - - n - 0 bounce
trace     unix - - n - 0 bounce
verify    unix - - n - 1 verify
flush     unix n - n 1000? 0 flush
proxymap  unix - - n - - proxymap
error     unix - - n - - error
retry     unix - - n - - error
discard   unix - - n - - discard
lmtp      unix - - n - - lmtp
anvil     unix - - n - 1 anvil
scache    unix - - n - 1 scache
""")
    return conf


def private_network_and_names(root, tls):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    socket.sethostname(HOSTNAME)
    write(path(root, "hosts"), f"127.0.0.1 localhost {SERVER_NAME}\n::1 localhost\n")
    write(path(root, "resolv.conf"), "nameserver 127.0.0.1\n")  # nothing answers there
    binds = [(path(root, "hosts"), "/etc/hosts"), (path(tls, "ca.pem"), SYSTEM_BUNDLE)]
    if os.path.exists("/etc/resolv.conf"):
        binds.append((path(root, "resolv.conf"), "/etc/resolv.conf"))
    for source, target in binds:
        subprocess.run(["mount", "--bind", source, target], check=True)


def answers(port, banner):
    """True once the port takes a connection (and, when asked, greets with 220)."""
    try:
        with socket.socket() as s:
            s.settimeout(5)
            s.bind((PROBE_ADDRESS, 0))
            s.connect(("127.0.0.1", port))
            return not banner or s.recv(4).startswith(b"220")
    except OSError:
        return False


def tail(file, lines=60):
    try:
        with open(file, errors="replace") as f:
            return "".join(f.readlines()[-lines:])
    except OSError as e:
        return f"({e})"


def start(root):
    tls = make_certificates(root)
    private_network_and_names(root, tls)
    dovecot_conf = dovecot_config(root)
    postfix_conf = postfix_config(root, tls)
    outputs = {}

    def spawn(name, argv):
        out = open(path(root, name + ".out"), "w")
        outputs[name] = out.name
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out)

    servers = {
        "dovecot": spawn("dovecot", ["dovecot", "-F", "-c", dovecot_conf]),
        "postfix": spawn("postfix", ["postfix", "-c", postfix_conf, "start-fg"]),
    }
    probes = [(LMTP, True), (SASL, False), (PLAIN, True), (SUBMISSION, True),
              (STRICT_HELO, True), (SMALL, True), (SMTPS, False)]
    deadline = time.monotonic() + READY_SECONDS
    waiting = list(probes)
    while waiting and time.monotonic() < deadline:
        if any(p.poll() is not None for p in servers.values()):
            break
        waiting = [(port, banner) for port, banner in waiting if not answers(port, banner)]
        if waiting:
            time.sleep(0.1)
    if not waiting:
        return True, None
    logs = {name: tail(file) for name, file in outputs.items()}
    logs.update(postfix_log=tail(postfix_log(root)), dovecot_log=tail(dovecot_log(root)),
                not_answering=[port for port, _ in waiting],
                exited={n: p.returncode for n, p in servers.items() if p.poll() is not None})
    return False, logs


def mark():
    """One short SMTP session of our own, from MARK_ADDRESS. Postfix logs
    through one process that writes lines in the order they were sent, and
    smtpd logs a connection before it greets; so once this session's end is
    in the log, so is the start of every session the program opened before."""
    with socket.create_connection(("127.0.0.1", PLAIN), timeout=30,
                                  source_address=(MARK_ADDRESS, 0)) as s:
        f = s.makefile("rwb")
        f.readline()
        f.write(b"QUIT\r\n")
        f.flush()
        f.readline()


def run(request):
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    try:
        done = subprocess.run(request["argv"], cwd=request["cwd"], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=request["timeout"])
        answer = {"returncode": done.returncode,
                  "stdout": done.stdout.decode("utf-8", "replace"),
                  "stderr": done.stderr.decode("utf-8", "replace")}
    except subprocess.TimeoutExpired:
        answer = {"returncode": None, "stdout": "", "stderr": "",
                  "timed_out": request["timeout"]}
    mark()
    return answer


def main():
    root = sys.argv[1]
    ready, logs = start(root)
    print(json.dumps({"ready": ready, "logs": logs}), flush=True)
    if not ready:
        sys.exit(1)
    for line in sys.stdin:
        print(json.dumps(run(json.loads(line))), flush=True)


if __name__ == "__main__":
    main()
