"""Start-up is most of a small send: the program loads no shared library
that curl, sending the same message, does not load itself, neither at start
nor while it composes and sends (an HTML body is read by libxml2)."""
import glob
import os
import re
import subprocess

import pytest


def loaded_files(log_prefix):
    """The files the dynamic loader loaded, from its LD_DEBUG=files logs,
    without the sanitizer build's runtimes and what only they need."""
    needed_by = {}
    for log in glob.glob(log_prefix + ".*"):
        with open(log, errors="replace") as f:
            found = re.findall(r"\bfile=(\S+) \[\d+\];\s+(?:needed|dynamically loaded) by (\S+)",
                               f.read())
            for name, by in found:
                needed_by.setdefault(os.path.basename(name), set()).add(os.path.basename(by))
    sanitizer = {n for n in needed_by if re.match(r"lib(asan|ubsan)\.so", n)}
    grown = True
    while grown:
        more = {n for n, by in needed_by.items() if by <= sanitizer} - sanitizer
        sanitizer |= more
        grown = bool(more)
    return set(needed_by) - sanitizer


@pytest.mark.parametrize("body", [
    {},
    {"body_switch": "H", "html": '<p>Se&ntilde;or &amp; <a href="https://example.org/">Ver</a></p>'},
], ids=["text", "html"])
def test_a_send_loads_no_library_that_curl_does_not(send, tmp_path, body):
    log = str(tmp_path / "program")
    out = send(server={"env": {"LD_DEBUG": "files", "LD_DEBUG_OUTPUT": log}}, **body)
    assert out.returncode == 0 and out.stderr == ""
    assert len(out.envelopes) == 1
    program = loaded_files(log)

    curl_log = str(tmp_path / "curl")
    subprocess.run(["curl", "--version"], check=True, capture_output=True,
                   env=dict(os.environ, LD_DEBUG="files", LD_DEBUG_OUTPUT=curl_log))
    curl = loaded_files(curl_log)

    assert any(n.startswith("libcurl.so") for n in program), program  # the log is complete
    assert program - curl == set()
