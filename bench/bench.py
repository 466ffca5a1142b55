#!/usr/bin/python3
"""Speed and memory of velorix_mail beside the floor.

For each case (a 1 KB message, a 20 MB and a 100 MB attachment) the program
sends to a loopback SMTP sink that discards what it reads, and the same
message bytes, already encoded, are then uploaded by `curl --upload-file` to
the same sink: that upload is the floor, the least any sender can do. Wall
time, CPU time (user + system) and peak resident memory come from GNU time
(/usr/bin/time) and a monotonic clock; each figure is the run with the best
wall time of several.

Usage: bench/bench.py [--binary build/velorix_mail] [--runs 3]
"""
import argparse
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1024 * 1024


class Sink:
    """A minimal SMTP server on 127.0.0.1 that takes any message. Data is
    read in large chunks and dropped; with `capture` set, the next message
    is kept (dot-unstuffed) in that file, to serve as the floor's input."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.capture = None
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            conn, _ = self.listener.accept()
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"220 sink ESMTP\r\n")
        while True:
            line = f.readline()
            if not line:
                break
            verb = line[:4].upper()
            if verb in (b"EHLO", b"HELO"):
                conn.sendall(b"250-sink\r\n250 8BITMIME\r\n")
            elif verb == b"DATA":
                conn.sendall(b"354 go ahead\r\n")
                self._data(f)
                conn.sendall(b"250 2.0.0 discarded\r\n")
            elif verb == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                break
            else:
                conn.sendall(b"250 ok\r\n")
        conn.close()

    def _data(self, f):
        keep = [] if self.capture else None
        tail = b""
        while True:
            chunk = f.read1(4 * MIB)
            if not chunk:
                return
            if keep is not None:
                keep.append(chunk)
            tail = (tail + chunk)[-5:]
            if tail == b"\r\n.\r\n":
                break
        if keep is not None:
            data = b"\r\n" + b"".join(keep)[:-3]  # drop ".\r\n"
            data = data.replace(b"\r\n..", b"\r\n.")[2:]
            pathlib.Path(self.capture).write_bytes(data)
            self.capture = None


def measure(cmd):
    """Runs cmd under GNU time; returns (wall s, cpu s, peak RSS MiB) of that
    command alone (time is a small C program, so nothing of this script's
    own memory is counted). Wall time is measured here, at a finer grain
    than time's hundredths."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.monotonic()
        run = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", out.name, *cmd],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        err = run.stderr.decode(errors="replace")
        if run.returncode != 0 or "No se ha enviado" in err or "curl:" in err:
            sys.exit("run failed: %s\n%s" % (cmd[0], err))
        _, user, system, peak_kib = out.read().split()
    return wall, float(user) + float(system), int(peak_kib) / 1024


def program_args(binary, port, attachment, body):
    return [binary, "", "", "", "", "Bench", "bench@example.com", "sink@example.org",
            "Bench message", body, "bench@example.com", "", attachment, "S", "",
            "127.0.0.1", str(port), "0", "", "Bench", "", ""]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", default=str(pathlib.Path(__file__).resolve().parent.parent
                                            / "build" / "velorix_mail"))
    ap.add_argument("--runs", type=int, default=5)
    opts = ap.parse_args()
    os.environ.pop("DISPLAY", None)
    sink = Sink()
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        cases = [("1 KB message", "", ("Linea de prueba del mensaje.\n" * 36)[:1024], 1.5)]
        for mib in (20, 100):
            path = tmp / f"attachment_{mib}MB.bin"
            with open(path, "wb") as f:
                for _ in range(mib):
                    f.write(os.urandom(MIB))
            cases.append((f"{mib} MB attachment", str(path), "Adjunto.", 2.0 if mib == 100 else None))
        for name, attachment, body, limit in cases:
            args = program_args(opts.binary, sink.port, attachment, body)
            eml = tmp / "message.eml"
            sink.capture = str(eml)
            measure(args)  # warms the caches and keeps the exact bytes for the floor
            floor_cmd = ["curl", "-sS", f"smtp://127.0.0.1:{sink.port}",
                         "--mail-from", "bench@example.com", "--mail-rcpt", "sink@example.org",
                         "--upload-file", str(eml)]
            ours = min((measure(args) for _ in range(opts.runs)), key=lambda r: r[0])
            floor = min((measure(floor_cmd) for _ in range(opts.runs)), key=lambda r: r[0])
            rows.append((name, eml.stat().st_size, ours, floor, limit))

    print(f"{'case':<20}{'bytes sent':>12}  {'wall s':>7} {'cpu s':>7} {'peak MiB':>9}"
          f"  | floor {'wall s':>7} {'cpu s':>7} {'peak MiB':>9}  | wall x floor")
    failed = False
    for name, size, ours, floor, limit in rows:
        ratio = ours[0] / floor[0]
        verdict = []
        if ours[2] >= 20:
            verdict.append("PEAK MEMORY OVER 20 MiB")
        if limit and ratio > limit:
            verdict.append(f"OVER {limit}x")
        failed = failed or bool(verdict)
        print(f"{name:<20}{size:>12}  {ours[0]:>7.3f} {ours[1]:>7.3f} {ours[2]:>9.1f}"
              f"  |       {floor[0]:>7.3f} {floor[1]:>7.3f} {floor[2]:>9.1f}  | {ratio:5.2f}"
              f"{' (target ' + str(limit) + 'x)' if limit else ''} {' '.join(verdict)}")
    print("targets met" if not failed else "TARGETS MISSED")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
