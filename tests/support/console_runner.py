"""Helpers for black-box tests that run the built console: the binary, a clean environment,
the banner and usage texts, and signed introductions from the development signing tool."""

import importlib.util
import os
import subprocess
from dataclasses import dataclass

BINARY_DIR = os.environ["QUORVEL_BINARY_DIR"]
SOURCE_DIR = os.environ.get(
    "QUORVEL_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
CONSOLE = os.path.join(BINARY_DIR, "quorvel-k7-t6v-e-operator2")

# Variables that change what the console does; removed unless a test sets them.
CONSOLE_VARIABLES = ("LOCALAPPDATA", "QUORVEL_SEAT_ID", "QUORVEL_STUN_SERVER",
                     "QUORVEL_INTRODUCTION_SERVICE_URL", "QUORVEL_CAMERA_FRAMES")


def banner(stun_server="127.0.0.1:3478"):
    return ["QUORVEL_K7_W2_T6V_E_OPERATOR2=RUNNING", "IMPLEMENTATION_STATE=EXPERIMENTAL",
            "REAL_AUDIO_ENDPOINT_USED=FALSE", "TURN_CONFIGURED=FALSE",
            f"STUN_SERVER={stun_server}", ""]


USAGE = [
    "USAGE:",
    "  quorvel-k7-t6v-e-operator2.exe add-intercom",
    "  quorvel-k7-t6v-e-operator2.exe scan-intercom",
    "  quorvel-k7-t6v-e-operator2.exe introduction",
    "  quorvel-k7-t6v-e-operator2.exe present <INTRODUCTION_JSON>",
    "  quorvel-k7-t6v-e-operator2.exe accept <INTRODUCTION_JSON>",
    "  quorvel-k7-t6v-e-operator2.exe decline <INTRODUCTION_JSON>",
    "  quorvel-k7-t6v-e-operator2.exe offer",
    "  quorvel-k7-t6v-e-operator2.exe answer",
]


@dataclass
class Run:
    status: int
    stdout: str
    stderr: str

    @property
    def lines(self):
        """Standard output split at LF; the text must end with one."""
        assert self.stdout.endswith("\n"), repr(self.stdout)
        return self.stdout[:-1].split("\n")

    @property
    def error_lines(self):
        return self.stderr[:-1].split("\n") if self.stderr else []


def console_environment(**variables):
    """The test process's environment without the console's own variables, plus `variables`
    (a value of None leaves the variable unset)."""
    env = {k: v for k, v in os.environ.items() if k not in CONSOLE_VARIABLES}
    env.update({k: v for k, v in variables.items() if v is not None})
    return env


def run_console(*args, env=None, timeout=60, cwd=None):
    completed = subprocess.run([CONSOLE, *args], env=env if env is not None else console_environment(),
                               capture_output=True, timeout=timeout, cwd=cwd)
    return Run(completed.returncode, completed.stdout.decode("utf-8"),
               completed.stderr.decode("utf-8"))


def signing_tool():
    """The development signing tool dev/sign_introduction.py as a module (make_record, sign,
    signing_payload)."""
    path = os.path.join(SOURCE_DIR, "dev", "sign_introduction.py")
    module_spec = importlib.util.spec_from_file_location("sign_introduction", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module
