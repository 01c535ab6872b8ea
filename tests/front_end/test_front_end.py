"""The console's front end run as a user would: banner, role words, argument checks, the usage
text and the final report with its exit status."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_runner import USAGE, banner, console_environment, run_console  # noqa: E402


def test_no_role_prints_banner_usage_and_role_required():
    run = run_console()
    assert run.status == 1
    assert run.stdout == "\n".join(banner()) + "\n"
    assert run.stderr == "\n".join(USAGE + ['Error: Other("ROLE_REQUIRED")']) + "\n"


@pytest.mark.parametrize("role", ["", "unknown", " present", "present ", "pre\u00adsent",
                                  "scan_intercom", "ACCEPT\u0130", "\u212aey"])
def test_words_outside_the_role_table(role, tmp_path):
    run = run_console(role, str(tmp_path / "x.json"))
    assert run.status == 1
    assert run.lines == banner()
    assert run.error_lines == USAGE + ['Error: Other("ROLE_REQUIRED")']


@pytest.mark.parametrize("args, message", [
    (["present"], "INTRODUCTION_FILE_REQUIRED"),
    (["ACCEPT"], "INTRODUCTION_FILE_REQUIRED"),
    (["decline"], "INTRODUCTION_FILE_REQUIRED"),
    (["present", "a.json", "b.json"], "TOO_MANY_ARGUMENTS"),
    (["Decline", "a.json", ""], "TOO_MANY_ARGUMENTS"),
    (["accept", "a.json", "b.json", "c.json"], "TOO_MANY_ARGUMENTS"),
    (["introduction", "x"], "TOO_MANY_ARGUMENTS"),
    (["scan-intercom", "x"], "TOO_MANY_ARGUMENTS"),
    (["Add-Intercom", ""], "TOO_MANY_ARGUMENTS"),
])
def test_argument_errors_come_before_any_role_line(args, message):
    run = run_console(*args)
    assert run.status == 1
    assert run.lines == banner()
    assert run.error_lines == [f'Error: Other("{message}")']


def test_path_is_passed_on_unchanged(tmp_path):
    # A path with surrounding blanks names another file than the trimmed one.
    run = run_console("present", " intro.json", cwd=tmp_path)
    assert run.status == 1
    assert "Error: Io(os error 2, \" intro.json: No such file or directory\")" in run.stderr


def test_banner_names_the_stun_server_setting():
    run = run_console(env=console_environment(QUORVEL_STUN_SERVER="127.0.0.2:3479"))
    assert run.lines == banner("127.0.0.2:3479")


# ---------------------------------------------------------------------------------------------
# The process's surroundings: standard output that cannot be written, and too few threads.

import json  # noqa: E402
import pathlib  # noqa: E402
import tempfile  # noqa: E402
import subprocess  # noqa: E402

from console_runner import CONSOLE, signing_tool  # noqa: E402


def signed_introduction_file(tmp_path):
    tool = signing_tool()
    path = tmp_path / "intro.json"
    path.write_text(json.dumps(tool.sign(tool.make_record(seat_id="intercom-7"))), encoding="utf-8")
    return path


def run_with_stdout(stdout_setup, args, env):
    """Runs the console with standard output made by `stdout_setup` (closed, /dev/full or a pipe
    whose reader has gone); returns (exit status, standard error)."""
    read_end, write_end = os.pipe()
    if stdout_setup == "broken pipe":
        os.close(read_end)
        stdout = write_end
    elif stdout_setup == "full":
        stdout = open("/dev/full", "wb")
    else:
        stdout = subprocess.DEVNULL
    preexec = (lambda: os.close(1)) if stdout_setup == "closed" else None
    try:
        done = subprocess.run([CONSOLE, *args], env=env, stdout=stdout, stderr=subprocess.PIPE,
                              preexec_fn=preexec, timeout=60)
    finally:
        os.close(write_end)
        if stdout_setup != "broken pipe":
            os.close(read_end)
        if stdout_setup == "full":
            stdout.close()
    return done.returncode, done.stderr.decode("utf-8")


@pytest.mark.parametrize("stdout_setup, os_error", [
    ("closed", "os error 9, \"standard output: Bad file descriptor\""),
    ("full", "os error 28, \"standard output: No space left on device\""),
    ("broken pipe", "os error 32, \"standard output: Broken pipe\""),
])
@pytest.mark.parametrize("role", ["present", "none"])
def test_status_lines_that_cannot_be_written_end_the_run_with_an_error(tmp_path, stdout_setup,
                                                                        os_error, role):
    args = ["present", str(signed_introduction_file(tmp_path))] if role == "present" else []
    status, errors = run_with_stdout(stdout_setup, args, console_environment())
    assert status == 1, errors
    assert errors == f"Error: Io({os_error})\n"


def unused_user_id():
    taken = {int(line.split(":")[2]) for line in open("/etc/passwd", encoding="utf-8")}
    return next(uid for uid in range(47000, 48000) if uid not in taken)


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as a user of its own")
def test_roles_without_worker_tasks_run_on_the_main_thread_alone(tmp_path):
    # Room for the main thread only: the role starts and reaches its own error.
    done = run_as_user_with_process_limit(unused_user_id(), 1, ["present", "x.json"], cwd="/")
    assert done.returncode == 1
    assert done.stdout.decode("utf-8").startswith("QUORVEL_K7_W2_T6V_E_OPERATOR2=RUNNING\n")
    assert done.stderr.decode("utf-8").startswith("Error: Io(os error 2, "), done.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as a user of its own")
@pytest.mark.parametrize("extra_threads", [0, 1])
def test_too_few_threads_fail_building_the_runtime_without_hanging(tmp_path, extra_threads):
    # A user of its own, so that only this run counts against its process limit: the main
    # thread, plus `extra_threads` workers that can start, one fewer than the call's runtime
    # wants (the call is the role that runs tasks on worker threads).
    assert os.cpu_count() > extra_threads
    done = run_as_user_with_process_limit(unused_user_id(), 1 + extra_threads, ["offer"],
                                          cwd="/")
    errors = done.stderr.decode("utf-8")
    assert done.returncode == 1, errors
    assert done.stdout == b""
    assert errors.startswith("Failed building the Runtime: "), errors
    assert errors.count("\n") == 1 and "Resource temporarily unavailable" in errors, errors


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to run as a user of its own")
def test_a_run_starts_no_threads_beyond_the_runtimes_own(tmp_path):
    # Exactly the main thread and one worker per processor are allowed.
    uid = unused_user_id()
    with tempfile.TemporaryDirectory() as readable:
        os.chmod(readable, 0o755)
        path = signed_introduction_file(pathlib.Path(readable))
        os.chmod(path, 0o644)
        done = run_as_user_with_process_limit(uid, 1 + os.cpu_count(), ["present", str(path)])
    assert done.returncode == 0, (done.returncode, done.stderr)
    assert done.stderr == b""
    assert done.stdout.decode("utf-8").splitlines()[-1] == "CONTACT_RELATIONSHIP_ESTABLISHED=FALSE"


def run_as_user_with_process_limit(uid, limit, args, cwd=None):
    command = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
               "prlimit", f"--nproc={limit}", CONSOLE, *args]
    return subprocess.run(command, env=console_environment(), capture_output=True, timeout=60,
                          cwd=cwd)
