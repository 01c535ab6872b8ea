"""Every run of the Windows console ends once it has reported its result: the error paths of the
roles that start threads and load modules (the call's GStreamer stack for offer and answer, the
HTTPS module for introduction), run again and again under Wine, each process required to exit
within a few seconds of its error line.

The package is the zip that scripts/windows/package.sh writes into build/windows-package/; without
it these tests are skipped.
"""
import os
import re
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "introduction_client"))
from console_runner import console_environment  # noqa: E402
from introduction_services import ScriptedService, compact, signed_introduction  # noqa: E402
from wine_package import Prefix, the_package, unpack  # noqa: E402

WINE_ROOT = os.environ.get("QUORVEL_WINE_EXIT_ROOT", "")
LOCAL_SEAT = "console-1"
# Wine starts slowly on a loaded machine; once the error line is out, the process must be gone
# well within this.
START_TIMEOUT = 240
EXIT_AFTER_ERROR_LINE = 10
RUNS_PER_CASE = 4


@pytest.fixture(scope="module")
def console(tmp_path_factory):
    package = the_package()
    program = unpack(package, tmp_path_factory.mktemp("package"))
    prefix = Prefix(Path(WINE_ROOT), console_environment())
    yield program, prefix
    prefix.close()


def run_until_exit(program, env, cwd, stdin=subprocess.DEVNULL):
    """Runs the console; returns (exit status, stderr, seconds from the error line to the exit),
    or fails when the process is still there EXIT_AFTER_ERROR_LINE seconds after that line."""
    process = subprocess.Popen(["wine", str(program), *env.pop("__args")], env=env, cwd=cwd,
                               stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    error_seen = threading.Event()
    seen_at = []
    stderr = []

    def read_errors():
        for line in process.stderr:
            stderr.append(line)
            if line.startswith(b"Error: ") and not error_seen.is_set():
                seen_at.append(time.monotonic())
                error_seen.set()

    reader = threading.Thread(target=read_errors, daemon=True)
    reader.start()
    drain = threading.Thread(target=process.stdout.read, daemon=True)
    drain.start()
    try:
        if not error_seen.wait(START_TIMEOUT):
            pytest.fail(f"no error line within {START_TIMEOUT} s: {b''.join(stderr)!r}")
        try:
            status = process.wait(EXIT_AFTER_ERROR_LINE)
        except subprocess.TimeoutExpired:
            pytest.fail(f"still running {EXIT_AFTER_ERROR_LINE} s after its error line: "
                        f"{b''.join(stderr)!r}")
        return status, b"".join(stderr), time.monotonic() - seen_at[0]
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        reader.join(5)


def test_error_paths_end_the_run(console, tmp_path):
    program, prefix = console
    body = compact(signed_introduction(LOCAL_SEAT, introduction_id="NUL"))
    with ScriptedService(201, body) as service:
        base = dict(prefix.env, QUORVEL_SEAT_ID=LOCAL_SEAT,
                    QUORVEL_INTRODUCTION_SERVICE_URL=service.url())
        cases = []
        for i in range(RUNS_PER_CASE):
            for role, expected in (
                    # The prompt's input ends: the call's stack is built, then torn down. The
                    # empty path names no file (not found), never the current folder (which
                    # Windows would refuse as "Access denied").
                    ("offer", rb'Error: Io\(os error [23], "'),
                    ("answer", rb'Error: Io\(os error [23], "'),
                    # The HTTPS module and its TLS stack, then an identifier refused as a name.
                    ("introduction", rb'Error: Other\("INTRODUCTION_ID_NOT_FILENAME_SAFE"\)\n')):
                work = tmp_path / f"{role}-{i}"
                work.mkdir()
                cases.append((role, expected, dict(base, __args=[role]), work))

        # A few at a time: the cases share one prefix as separate processes do on Windows.
        with ThreadPoolExecutor(max_workers=3) as pool:
            outcomes = list(pool.map(lambda c: (c[0], c[1], run_until_exit(program, c[2], c[3])),
                                     cases))
    for role, expected, (status, stderr, seconds) in outcomes:
        assert status == 1, (role, stderr)
        assert re.match(expected, stderr) and stderr.count(b"\n") == 1, (role, stderr)
        print(f"{role}: exited {seconds:.2f} s after its error line")
