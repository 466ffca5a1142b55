#!/usr/bin/python3
"""Speed and memory of velorix_mail beside the floor.

The floor is `curl --upload-file` of the very bytes the program composed
(kept by the sink from the program's own send), with the same envelope
(the same MAIL and RCPT commands), to the same sink, over the same kind of
connection: the least any sender of that message can do. The sink is a small
C server built with the tree (build/bench/vx_bench_sink); a small C runner
(build/bench/vx_bench_run) times each command and reads its peak memory.

Everything runs as root in a private mount and network namespace: the bench's
own CA is bound over the system trust store, so the program and curl verify
the sink's certificate as they would any server's, with no switch.

The program and the floor run in alternating rounds: each round takes the
cases in a shuffled order and, for each, one run of each in a random order
(short cases several such pairs); the ratio of a pair is one sample. The
table gives medians (never the best of N) and the spread of the ratios, and
checks the targets. CPU idle states are held off while it runs (see
hold_off_idle), and it says how busy the machine was.

Exit status: 0 every target met, 1 a target missed, 2 a run went wrong (a send
that failed or did not arrive as expected: no table then).

Usage: bench/bench.py [--quick] [--big] [--rounds N] [--cases KEY,...] [--json FILE]
       bench/bench.py --case KEY --wrap "perf stat -r 50" [--floor]
"""
import argparse
import json
import os
import pathlib
import random
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent
MIB = 1024 * 1024
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
INSIDE = "VX_BENCH_INSIDE"
SENDER = "bench@example.com"
PASSWORD = "Bench-pw-7"
PORTS = {"plain": 25, "starttls": 587, "implicit": 465}
SSL_VALUE = {"plain": "0", "starttls": "1", "implicit": "1"}
MEMORY_TARGET_MIB = 16.0
RUN_TIMEOUT_S = 900
# Linux refuses an exec whose single argument (with its NUL) is longer than
# MAX_ARG_STRLEN, 32 pages.
MAX_ARG_STRLEN = 32 * os.sysconf("SC_PAGE_SIZE")


class Case:
    def __init__(self, key, name, *, mib=0, tls="plain", rcpts=1, ratio=None, pairs=1,
                 rounds=None):
        self.key, self.name, self.mib, self.tls, self.rcpts = key, name, mib, tls, rcpts
        self.ratio = ratio    # target for the median ratio, or None (reported only)
        self.pairs = pairs    # program/floor pairs per round (more for the short cases)
        self.rounds = rounds  # at most this many rounds (the long cases)
        self.samples = []     # (program run, floor run) per pair


def all_cases(quick, big):
    if quick:
        return [Case("1kb", "1 KB", ratio=1.1, pairs=4),
                Case("1kb-starttls", "1 KB STARTTLS", tls="starttls", pairs=2),
                Case("1kb-tls", "1 KB TLS (465)", tls="implicit", pairs=2),
                Case("1mb", "1 MB", mib=1, ratio=1.5, pairs=2),
                Case("rcpt1k", "1,000 recipients", rcpts=1000)]
    cases = [Case("1kb", "1 KB", ratio=1.1, pairs=10),
             Case("1kb-tls", "1 KB TLS (465)", tls="implicit", pairs=4),
             Case("1mb", "1 MB", mib=1, ratio=1.5, pairs=6),
             Case("20mb", "20 MB", mib=20, ratio=1.5, pairs=2),
             Case("100mb", "100 MB", mib=100, ratio=1.5, pairs=2),
             Case("100mb-tls", "TLS 100 MB (STARTTLS)", mib=100, tls="starttls", ratio=1.5,
                  pairs=2),
             Case("rcpt10k", "10,000 recipients", rcpts=10000, ratio=1.5)]
    if big:
        cases.append(Case("1gb", "1 GB", mib=1024, ratio=1.5, rounds=7))
    return cases


# -- the sink and the runs -------------------------------------------------

class Sink:
    """The C sink on the fixed ports of this private network namespace."""

    def __init__(self, tools, pki, log):
        self.log = log
        self.proc = subprocess.Popen(
            [str(tools / "vx_bench_sink"), "--cert", pki["cert"], "--key", pki["key"],
             "--plain", str(PORTS["plain"]), "--starttls", str(PORTS["starttls"]),
             "--implicit", str(PORTS["implicit"])],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=open(log, "wb"), text=True)
        if self.proc.stdout.readline().strip() != "ready":
            fail("the sink did not start:\n" + pathlib.Path(log).read_text())

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline().split()
        if not answer:
            fail("the sink stopped:\n" + pathlib.Path(self.log).read_text())
        return answer

    def stats(self):
        words = self.ask("stats")
        return {k: int(v) for k, v in zip(words[::2], words[1::2])}

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


class Run:
    def __init__(self, line):
        wall_ns, user_us, sys_us, rss_kib, self.status = line.split()
        self.wall = int(wall_ns) / 1e9
        self.cpu = (int(user_us) + int(sys_us)) / 1e6
        self.rss = int(rss_kib) / 1024


def run_once(tools, cmd, env, errfile):
    """One timed run of cmd (cmd[0] a path) through the C runner."""
    done = subprocess.run([str(tools / "vx_bench_run"), str(RUN_TIMEOUT_S), str(errfile), *cmd],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        fail("the runner failed: " + done.stderr)
    return Run(done.stdout)


class Bench:
    def __init__(self, opts, tmp):
        self.opts, self.tmp = opts, tmp
        self.tools = pathlib.Path(opts.build).resolve() / "bench"
        self.binary = str(pathlib.Path(opts.build).resolve() / "velorix_mail")
        for path in (self.tools / "vx_bench_sink", self.tools / "vx_bench_run",
                     pathlib.Path(self.binary)):
            if not path.exists():
                fail(f"{path} is missing: build first (VX_SKIP_WINDOWS=1 scripts/build.sh)")
        self.curl = shutil.which("curl") or fail("curl is missing")
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", INSIDE)}
        self.errfile = tmp / "stderr.txt"
        pki = make_pki(tmp)
        subprocess.run(["mount", "--bind", pki["ca"], SYSTEM_BUNDLE], check=True)
        self.sink = Sink(self.tools, pki, tmp / "sink.log")
        self.sent = 0
        self.sink_cpu_us = 0
        self.notes = []

    # The program's 21 arguments for a case.
    def program_cmd(self, case):
        if case.rcpts == 1:
            to, cc, bcc = "sink@example.org", "", ""
        else:
            to, cc, bcc = recipient_lists(case.rcpts)
            whole = len(",".join([to, cc, bcc]))
            self.notes.append(
                f"{case.name}: one list of the {case.rcpts:,} addresses would be {whole:,} "
                f"bytes; one argument holds at most {MAX_ARG_STRLEN - 1:,} (MAX_ARG_STRLEN), so "
                + ("they go" if whole >= MAX_ARG_STRLEN else "they would fit, but go")
                + f" as To, CC and BCC ({len(to):,}, {len(cc):,} and {len(bcc):,} bytes).")
        # 1 KB of text; a line that starts with a period takes the dot-stuffing
        # path on both sides
        body = (".Primera linea.\n" + "Linea de prueba del mensaje.\n" * 40)[:1024]
        attachment = str(attachment_file(self.tmp, case.mib)) if case.mib else ""
        port = PORTS[case.tls]
        args = [cc, bcc, "", "", "Bench A", SENDER, to, "Bench message", body,
                "consultas@example.com", "", attachment, "S", "", "127.0.0.1", str(port),
                SSL_VALUE[case.tls], PASSWORD, "Bench B", "", ""]
        return [self.binary, *args]

    # curl sending the captured message with the captured envelope.
    def floor_cmd(self, case, eml):
        envelope = [line.split(" ", 1) for line in
                    pathlib.Path(str(eml) + ".env").read_text().splitlines()]
        ehlo = next(v for k, v in envelope if k == "ehlo")
        sender = next(v for k, v in envelope if k == "from")
        rcpts = [v for k, v in envelope if k == "rcpt"]
        scheme = "smtps" if case.tls == "implicit" else "smtp"
        cmd = [self.curl, "-sS", "--upload-file", str(eml), "--user", f"{SENDER}:{PASSWORD}",
               "--mail-from", sender]
        if case.tls == "starttls":
            cmd.append("--ssl-reqd")
        for r in rcpts:
            cmd += ["--mail-rcpt", r]
        cmd.append(f"{scheme}://127.0.0.1:{PORTS[case.tls]}/{urllib.parse.quote(ehlo)}")
        return cmd

    def prepare(self, case):
        """The warm-up send: keeps the program's message and envelope for the
        floor, and checks that both get through."""
        case.program = self.program_cmd(case)
        program_size = check_exec_limits(case.program, self.env)
        case.eml = self.tmp / f"{case.key}.eml"
        self.sink.ask(f"capture {case.eml}")
        self.measure(case, case.program, warm=True)
        case.floor = self.floor_cmd(case, case.eml)
        floor_size = check_exec_limits(case.floor, self.env)
        if case.rcpts > 1:
            self.notes.append(
                f"{case.name}: the program's arguments and environment take {program_size:,} "
                f"bytes, curl's (one --mail-rcpt each) {floor_size:,}; ARG_MAX is "
                f"{os.sysconf('SC_ARG_MAX'):,}.")
        self.measure(case, case.floor)

    def measure(self, case, cmd, warm=False):
        """One timed run; the sink must have taken exactly one more message
        with the expected recipients, connection and size."""
        run = run_once(self.tools, cmd, self.env, self.errfile)
        err = self.errfile.read_text(errors="replace")
        who = "the program" if cmd[0] == self.binary else "the floor"
        if run.status != "0" or err.strip():
            fail(f"{case.name}: {who} failed (status {run.status}):\n{err}")
        got = self.sink.stats()
        self.sent += 1
        run.sink_cpu = (got["cpu_us"] - self.sink_cpu_us) / 1e6
        self.sink_cpu_us = got["cpu_us"]
        expect_tls = int(case.tls != "plain")
        problem = None
        if got["messages"] != self.sent:
            problem = f"{got['messages'] - self.sent + 1} messages arrived, not 1"
            self.sent = got["messages"]
        elif got["rcpts"] != case.rcpts:
            problem = f"{got['rcpts']} recipients, not {case.rcpts}"
        elif got["tls"] != expect_tls or got["auth"] != 1:
            problem = f"TLS {got['tls']}, login {got['auth']}"
        elif warm:
            case.bytes = got["bytes"]
        elif who == "the floor" and got["bytes"] != case.bytes:
            problem = f"{got['bytes']} bytes of data, not the {case.bytes} it was given"
        elif abs(got["bytes"] - case.bytes) > 1024:  # headers (date, ids) may differ a little
            problem = f"{got['bytes']} bytes of data, not about {case.bytes}"
        if problem:
            fail(f"{case.name}: {who}: {problem}")
        return run

    def pair(self, case):
        first_program = random.random() < 0.5
        order = [case.program, case.floor] if first_program else [case.floor, case.program]
        runs = [self.measure(case, cmd) for cmd in order]
        case.samples.append(tuple(runs) if first_program else tuple(reversed(runs)))


def fail(message):
    """Ends the bench on a broken run: no figure is better than a wrong one.
    Exit status 2 (1 means a missed target)."""
    print(message, file=sys.stderr)
    sys.exit(2)


def recipient_lists(count):
    """count distinct addresses in three lists (To, CC, BCC), each short
    enough to be one argument."""
    names = [f"rcpt{i:05d}@example.org" for i in range(count)]
    third = (count + 2) // 3
    lists = [",".join(names[i:i + third]) for i in range(0, count, third)]
    for text in lists:
        if len(text.encode()) + 1 > MAX_ARG_STRLEN:
            fail(f"{count} recipients do not fit three arguments")
    return lists


def check_exec_limits(cmd, env):
    """The bytes an exec of cmd takes (strings and their pointers), checked
    against the kernel's limits; the runner's own arguments add a few."""
    total = sum(len(a.encode()) + 1 + 8 for a in cmd)
    total += sum(len(k) + len(v) + 2 + 8 for k, v in env.items())
    if total > os.sysconf("SC_ARG_MAX") or any(len(a.encode()) + 1 > MAX_ARG_STRLEN for a in cmd):
        fail(f"{cmd[0]}: the command line is too long for one exec ({total} bytes)")
    return total


def attachment_file(tmp, mib):
    path = tmp / f"attachment-{mib}MiB.bin"
    if not path.exists():
        with open(path, "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(MIB))
    return path


def make_pki(tmp):
    """A CA and a certificate it signs for 127.0.0.1."""
    ca, ca_key = tmp / "ca.pem", tmp / "ca.key"
    cert, key = tmp / "server.pem", tmp / "server.key"
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", ca_key, "-out", ca,
                    "-subj", "/CN=velorix bench CA"], check=True, capture_output=True)
    subprocess.run(["openssl", "req", "-x509", *ec, "-keyout", key, "-out", cert,
                    "-CA", ca, "-CAkey", ca_key, "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-addext", "basicConstraints=critical,CA:FALSE"],
                   check=True, capture_output=True)
    return {"ca": str(ca), "cert": str(cert), "key": str(key)}


# -- how busy the machine was ----------------------------------------------

def hold_off_idle():
    """Asks the kernel to keep every CPU out of its idle states while the
    returned descriptor stays open (PM QoS: 0 us of wake-up latency). On a
    virtual machine a halted CPU takes tens of microseconds to wake, and a
    send of many recipients waits for one wake-up per SMTP round trip: how
    many CPUs happen to be idle would set the floor's time, not the sender.
    Returns None where the request cannot be made."""
    try:
        fd = os.open("/dev/cpu_dma_latency", os.O_WRONLY | os.O_CLOEXEC)
    except OSError:
        return None
    os.write(fd, (0).to_bytes(4, sys.byteorder))
    return fd


def cpu_ticks():
    """(busy, total) clock ticks of all CPUs since boot."""
    fields = [int(x) for x in pathlib.Path("/proc/stat").read_text().split("\n")[0].split()[1:]]
    idle = fields[3] + fields[4]
    return sum(fields) - idle, sum(fields)


def load1():
    return float(pathlib.Path("/proc/loadavg").read_text().split()[0])


class Machine:
    def __init__(self, idle_held):
        self.load_start, self.ticks, self.start = load1(), cpu_ticks(), time.monotonic()
        self.own = self._own()
        self.idle_held = idle_held

    @staticmethod
    def _own():
        t = os.times()
        return t.user + t.system + t.children_user + t.children_system

    def report(self):
        busy0, total0 = self.ticks
        busy1, total1 = cpu_ticks()
        cpus = os.cpu_count()
        wall = time.monotonic() - self.start
        busy = (busy1 - busy0) / max(1, total1 - total0)
        own = (self._own() - self.own) / (wall * cpus)
        return (f"machine: {cpus} CPUs; load average {self.load_start:.1f} at the start, "
                f"{load1():.1f} at the end; CPUs {busy:.0%} busy over {wall:.0f} s, "
                f"{max(0.0, busy - own):.0%} of it by other work than the bench; CPU idle "
                f"states {'held off' if self.idle_held else 'allowed'}")


# -- the table ---------------------------------------------------------------

def summarize(case):
    ratios = sorted(p.wall / f.wall for p, f in case.samples)
    q = statistics.quantiles(ratios, n=4, method="inclusive") if len(ratios) > 1 else ratios * 3
    return {
        "case": case.name, "key": case.key, "pairs": len(ratios),
        "program_wall": statistics.median(p.wall for p, _ in case.samples),
        "floor_wall": statistics.median(f.wall for _, f in case.samples),
        "program_cpu": statistics.median(p.cpu for p, _ in case.samples),
        "floor_cpu": statistics.median(f.cpu for _, f in case.samples),
        "ratio": statistics.median(ratios), "ratio_q1": q[0], "ratio_q3": q[2],
        "ratio_min": ratios[0], "ratio_max": ratios[-1],
        "peak_mib": max(p.rss for p, _ in case.samples),
        "floor_peak_mib": max(f.rss for _, f in case.samples),
        "ratio_target": case.ratio, "bytes": case.bytes,
        # how much of the floor's time the sink itself was busy: near 1, the
        # sink and not the sender would set the pace
        "sink_share": statistics.median(f.sink_cpu / f.wall for _, f in case.samples),
        "samples": [[p.wall, p.cpu, p.rss, f.wall, f.cpu, f.rss] for p, f in case.samples],
    }


def verdict(row):
    missed = []
    if row["ratio_target"] is not None and row["ratio"] > row["ratio_target"]:
        missed.append("ratio")
    if row["peak_mib"] > MEMORY_TARGET_MIB:
        missed.append("memory")
    text = "NO: " + ", ".join(missed) if missed else "yes"
    if row["ratio_target"] is not None and row["ratio_q1"] <= row["ratio_target"] < row["ratio_q3"]:
        text += " ?"
    return text, bool(missed)


def print_table(rows):
    head = (f"{'case':<22} {'pairs':>5} {'program s':>10} {'floor s':>9} {'ratio':>6} "
            f"{'IQR':>11} {'min-max':>11} {'peak MiB':>9}  {'target':<18} met")
    print(head)
    print("-" * len(head))
    failed = False
    for r in rows:
        target = (f"<={r['ratio_target']}x, " if r["ratio_target"] else "") + \
                 f"<={MEMORY_TARGET_MIB:g} MiB"
        text, missed = verdict(r)
        failed = failed or missed
        print(f"{r['case']:<22} {r['pairs']:>5} {r['program_wall']:>10.4f} {r['floor_wall']:>9.4f} "
              f"{r['ratio']:>5.2f}x {r['ratio_q1']:>5.2f}-{r['ratio_q3']:<5.2f} "
              f"{r['ratio_min']:>5.2f}-{r['ratio_max']:<5.2f} {r['peak_mib']:>9.1f}  {target:<18} {text}")
    print("sink CPU as a share of the floor's wall time (median): " +
          ", ".join(f"{r['case']} {r['sink_share']:.0%}" for r in rows))
    print("program s, floor s: median wall time; ratio: median of the per-pair ratios "
          "(program / floor), with its middle half (IQR) and range;")
    print("peak MiB: the program's highest peak resident memory (floor's in --json); "
          "'?': the target lies inside the IQR, so the verdict may flip")
    return failed


# -- main --------------------------------------------------------------------

def enter_namespace():
    """Runs this script again as root in a private mount and network namespace."""
    if os.geteuid() != 0:
        fail("the bench needs root: it runs in private mount and network namespaces")
    env = dict(os.environ, **{INSIDE: "1"})
    os.execve("/usr/bin/unshare", ["unshare", "-m", "-n", "--", sys.executable,
                                   str(pathlib.Path(__file__).resolve()), *sys.argv[1:]], env)


def parse():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=str(HERE.parent / "build"),
                    help="the build folder (default: build/ of this tree)")
    ap.add_argument("--rounds", type=int, help="rounds (default 15; 3 with --quick)")
    ap.add_argument("--quick", action="store_true", help="small cases, 3 rounds: checks the bench works")
    ap.add_argument("--big", action="store_true", help="add the 1 GB case (needs about 3 GB in --tmp)")
    ap.add_argument("--cases", help="only these case keys, comma-separated")
    ap.add_argument("--tmp", help="folder for the attachments and captured messages")
    ap.add_argument("--json", help="also write every sample to this file")
    ap.add_argument("--seed", type=int, help="seed for the order of the runs")
    ap.add_argument("--allow-idle", action="store_true",
                    help="let CPUs enter idle states (by default they are held off while "
                         "the bench runs)")
    ap.add_argument("--case", help="with --wrap: the case to run once")
    ap.add_argument("--wrap", help="run the program of --case once under this command "
                                   "(leading VAR=VALUE words set the environment)")
    ap.add_argument("--floor", action="store_true", help="with --wrap: run the floor instead")
    opts = ap.parse_args()
    if opts.rounds is None:
        opts.rounds = 3 if opts.quick else 15
    if (opts.wrap is None) != (opts.case is None):
        ap.error("--case and --wrap go together")
    return opts


def wrapped(bench, case, opts):
    """One run of the program (or the floor) of a case under a profiler."""
    words = shlex.split(opts.wrap)
    env = dict(bench.env)
    while words and "=" in words[0] and not words[0].startswith("/"):
        name, value = words.pop(0).split("=", 1)
        env[name] = value
    cmd = case.floor if opts.floor else case.program
    done = subprocess.run([*words, *cmd], env=env, stdout=subprocess.DEVNULL)
    return done.returncode


def main():
    opts = parse()
    if os.environ.get(INSIDE) != "1":
        enter_namespace()
    random.seed(opts.seed)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    keys = (opts.case or opts.cases or "").split(",")
    cases = all_cases(opts.quick, opts.big or "1gb" in keys)
    if keys != [""]:
        unknown = set(keys) - {c.key for c in cases}
        if unknown:
            fail(f"unknown case {', '.join(sorted(unknown))}; "
                     f"known: {', '.join(c.key for c in cases)}")
        cases = [c for c in cases if c.key in keys]

    idle_held = None if opts.allow_idle else hold_off_idle()
    with tempfile.TemporaryDirectory(prefix="vx-bench-", dir=opts.tmp) as tmp:
        bench = Bench(opts, pathlib.Path(tmp))
        try:
            print(f"preparing {len(cases)} cases ...", file=sys.stderr)
            for case in cases:
                bench.prepare(case)
            if opts.wrap:
                return wrapped(bench, cases[0], opts)
            machine = Machine(idle_held is not None)
            rounds_of = {c.key: set(random.sample(range(opts.rounds), min(opts.rounds, c.rounds)))
                         if c.rounds else set(range(opts.rounds)) for c in cases}
            for r in range(opts.rounds):
                started = time.monotonic()
                work = [c for c in cases if r in rounds_of[c.key] for _ in range(c.pairs)]
                random.shuffle(work)
                for case in work:
                    bench.pair(case)
                print(f"round {r + 1}/{opts.rounds}: {time.monotonic() - started:.1f} s",
                      file=sys.stderr)
        finally:
            bench.sink.close()
        quiet = machine.report()

    rows = [summarize(c) for c in cases]
    print()
    for note in dict.fromkeys(bench.notes):
        print(note)
    print(quiet)
    print()
    failed = print_table(rows)
    print("targets met" if not failed else "TARGETS MISSED")
    if opts.json:
        pathlib.Path(opts.json).write_text(json.dumps({"machine": quiet, "cases": rows}, indent=1))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
