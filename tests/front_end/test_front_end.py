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
