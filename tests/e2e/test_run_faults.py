"""Faults around the run itself, not the server: a display that never
answers, a stderr nobody reads, the instance semaphore of another account.
Each row says what the server received, what was reported, and how the run
ended."""
import os
import shutil
import subprocess

import pytest

NOT_SENT = "No se ha enviado el correo : "
# An X server on 127.0.0.1:6001 (display 1) that takes the connection and
# never says a word. A run that waited on it would never end: the harness
# stops it after `timeout` seconds, with no exit code, and the row fails.
STALLED_DISPLAY = {"env": {"DISPLAY": "127.0.0.1:1"}, "silent_ports": [6001]}
CLOSED_STDERR = {"stderr_closed": True}

# The configuration phase fails at argument 18 (SMTP password, absent, and
# so are the arguments after it), and then the message phase at argument 19
# (sender name B).
BOTH_PHASES_FAIL = dict(password=None, name_b=None, marker_prefix=None, marker_suffix=None)


@pytest.mark.parametrize("server, stderr", [
    (STALLED_DISPLAY,
     "".join(f"[Velorix - Mensajes]\n{NOT_SENT}to@example.org;\r\nMessage {n} : Argument error\n"
             for n in (1, 2))),
    (CLOSED_STDERR, ""),
], ids=["stalled-display", "closed-stderr"])
def test_a_report_the_run_cannot_show_does_not_stop_the_run(send, server, stderr):
    # Exit code 0: the run went on through the message phase to the end.
    out = send(server=server, window="S", timeout=40, **BOTH_PHASES_FAIL)
    assert out.returncode == 0, out.stderr
    assert out.stderr == stderr
    assert out.envelopes == []


class TestJoinError:
    """Argument 7 (To list) absent with the report switch "S": the default
    error handler ends the run with exit code 1, whatever became of its
    dialog."""

    @pytest.fixture
    def binary(self):
        path = os.environ.get("VX_ABSENT_ARGS_BIN")
        if not path or not os.path.exists(path):
            pytest.fail("VX_ABSENT_ARGS_BIN does not name the test driver")
        return path

    @pytest.mark.parametrize("server, dialog", [
        (STALLED_DISPLAY, "[Error]\nError BASE/1081"),
        (CLOSED_STDERR, None),
    ], ids=["stalled-display", "closed-stderr"])
    def test_ends_with_exit_code_1(self, send, tmp_path, server, dialog):
        # The driver leaves every argument written "--absent" absent.
        out = send(server=server, to="--absent", window="S", timeout=40, **BOTH_PHASES_FAIL)
        assert out.returncode == 1, out.stderr
        assert out.envelopes == [] and out.greetings == 0
        assert "BASE/1081" in (tmp_path / "error.log").read_text(encoding="utf-8")
        if dialog:
            assert out.stderr.startswith(dialog), out.stderr
            assert NOT_SENT not in out.stderr


class TestInstanceSemaphore:
    """A named semaphore called after the program stops a run only when the
    account that runs the program made it."""

    @pytest.fixture
    def binary(self, binary, tmp_path):
        # A name of its own, so that no other run meets the semaphore.
        copy = tmp_path / f"vx_sem_{os.getpid()}"
        shutil.copy(binary, copy)
        return str(copy)

    @pytest.fixture
    def semaphore(self):
        """semaphore(uid): the account `uid` makes the named semaphore
        "/VX_SEM_<pid>" (with Python's own semaphore type) and leaves it."""
        name = f"VX_SEM_{os.getpid()}"
        path = f"/dev/shm/sem.{name}"

        def make(uid):
            subprocess.run(
                ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                 "/usr/bin/python3", "-c",
                 f"import _multiprocessing as m; m.SemLock(1, 1, 1, '/{name}', False)"],
                check=True, timeout=30)
            assert os.stat(path).st_uid == uid

        yield make
        if os.path.exists(path):
            os.unlink(path)

    @pytest.mark.parametrize("creator, stops", [
        (65534, False),       # another account (nobody)
        (os.getuid(), True),  # the account that runs the program
    ], ids=["other-account", "same-account"])
    def test_stops_the_run_only_when_made_by_the_same_account(self, send, semaphore, creator,
                                                            stops):
        semaphore(creator)
        out = send()
        assert out.returncode == 0, out.stderr
        assert len(out.envelopes) == (0 if stops else 1), out.stderr
        assert out.greetings == (0 if stops else 1)
        assert out.stderr == ""
