"""The console's modules, seen from outside: which shared libraries a role really maps (the
process's own /proc/<pid>/maps while it waits, and the dynamic loader's report of every file it
opened during the whole run), and an installed copy with one module file moved away."""

import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_runner import BINARY_DIR, CONSOLE, banner, console_environment, signing_tool  # noqa: E402

SIGNER = signing_tool()
LOCAL_SEAT = "console-1"

# Library file names of the heavy subsystems, as the Debian packages name them.
HEAVY = {
    "SDL2": "libSDL2",
    "GStreamer": "libgst",
    "libcurl": "libcurl",
    "zxing": "libZXing",
    "TurboJPEG": "libturbojpeg",
    "Opus": "libopus",
}
MODULES = ("quorvel-window.so", "quorvel-https.so", "quorvel-scan.so", "quorvel-call.so")


def mapped_files(pid):
    """The files mapped into the process, from its own memory map."""
    with open(f"/proc/{pid}/maps", encoding="utf-8") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def loader_opened(report_prefix):
    """The files the dynamic loader opened during the run, from its own report (LD_DEBUG=files)."""
    opened = set()
    for name in os.listdir(os.path.dirname(report_prefix)):
        path = os.path.join(os.path.dirname(report_prefix), name)
        if not path.startswith(report_prefix):
            continue
        with open(path, encoding="utf-8", errors="replace") as report:
            for line in report:
                # "     12345:\tfile=libfoo.so.1 [0];  needed by ..." / "... dynamically loaded by ..."
                if "file=" in line:
                    opened.add(line.split("file=", 1)[1].split()[0])
    return opened


def heavy_in(files):
    return sorted(name for name, prefix in HEAVY.items()
                  if any(os.path.basename(f).startswith(prefix) for f in files))


def modules_in(files):
    return sorted(m for m in MODULES if any(os.path.basename(f) == m for f in files))


@pytest.fixture
def env(tmp_path):
    root = tmp_path / "localappdata"
    root.mkdir()
    return console_environment(LOCALAPPDATA=str(root), QUORVEL_SEAT_ID=LOCAL_SEAT)


def introduction_text():
    record = SIGNER.sign(SIGNER.make_record(seat_id="intercom-7", introduction_id="intro-maps"))
    return json.dumps(record, separators=(",", ":"))


def start_console(args, env, tmp_path, console=CONSOLE, cwd=None):
    report = str(tmp_path / "loader")
    run_env = dict(env, LD_DEBUG="files", LD_DEBUG_OUTPUT=report)
    process = subprocess.Popen([console, *args], env=run_env, cwd=cwd or str(tmp_path),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return process, report


@pytest.mark.parametrize("role", ["present", "accept", "decline"])
def test_verification_roles_map_no_heavy_library(tmp_path, env, role):
    # The introduction comes through a FIFO: the console blocks reading it, after its start-up and
    # the role's module loading, and its memory map is read at that moment.
    fifo = tmp_path / "introduction.json"
    os.mkfifo(fifo)
    process, report = start_console([role, str(fifo)], env, tmp_path)
    with open(fifo, "w", encoding="utf-8") as writer:
        deadline = time.monotonic() + 30
        while not any("quorvel-k7-t6v-e-operator2" in f for f in mapped_files(process.pid)):
            assert time.monotonic() < deadline
            time.sleep(0.01)
        mapped = mapped_files(process.pid)
        writer.write(introduction_text())
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr.decode()
    assert f"ROLE={role}" in stdout.decode().split("\n")
    # The map was read while the console ran: the C++ runtime and OpenSSL are there.
    assert any(os.path.basename(f).startswith("libcrypto") for f in mapped), sorted(mapped)
    assert heavy_in(mapped) == [], sorted(mapped)
    assert modules_in(mapped) == []
    opened = loader_opened(report)
    assert any(f.startswith("libcrypto") for f in opened), sorted(opened)
    assert heavy_in(opened) == [], sorted(opened)
    assert modules_in(opened) == []


def test_introduction_maps_libcurl_but_no_window_or_media(tmp_path, env):
    # A service that accepts the connection and never answers holds the console inside its
    # HTTPS client while its map is read; closing the connection then ends the run.
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        url = f"https://127.0.0.1:{server.getsockname()[1]}"
        process, report = start_console(
            ["introduction"], dict(env, QUORVEL_INTRODUCTION_SERVICE_URL=url), tmp_path)
        server.settimeout(30)
        connection, _ = server.accept()
        mapped = mapped_files(process.pid)
        connection.close()
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 1
    assert stderr.decode().startswith("Error: Http("), stderr.decode()
    assert "libcurl" in heavy_in(mapped), sorted(mapped)
    assert modules_in(mapped) == ["quorvel-https.so"]
    for absent in ("SDL2", "GStreamer", "zxing", "TurboJPEG", "Opus"):
        assert absent not in heavy_in(mapped)
    opened = loader_opened(report)
    assert heavy_in(opened) == ["libcurl"], sorted(opened)
    assert modules_in(opened) == ["quorvel-https.so"]


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The console installed from the build tree into a fresh prefix."""
    prefix = tmp_path_factory.mktemp("install")
    subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", str(prefix)], check=True,
                   capture_output=True)
    return prefix / "bin"


def files_under(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def test_installed_console_runs_from_any_folder(installed, tmp_path, env):
    assert sorted(os.listdir(installed)) == sorted(["quorvel-k7-t6v-e-operator2", *MODULES])
    path = tmp_path / "intro.json"
    path.write_text(introduction_text(), encoding="utf-8")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(installed / "quorvel-k7-t6v-e-operator2"), "accept", str(path)],
                         env=env, cwd=elsewhere, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr.decode()
    assert "CONTACT_RELATIONSHIP_ESTABLISHED=TRUE" in run.stdout.decode().split("\n")


# Each module, a role that needs it, and what that role is given.
NEEDED_BY = [
    ("quorvel-window.so", ["add-intercom"]),
    ("quorvel-https.so", ["introduction"]),
    ("quorvel-scan.so", ["scan-intercom"]),
    ("quorvel-call.so", ["offer"]),
]


@pytest.mark.parametrize("missing,role", NEEDED_BY, ids=[m for m, _ in NEEDED_BY])
def test_missing_module_fails_only_the_roles_that_need_it(installed, tmp_path, env, missing, role):
    copy = tmp_path / "copy"
    shutil.copytree(installed, copy, symlinks=True)
    shutil.move(str(copy / missing), str(tmp_path / missing))
    console = str(copy / "quorvel-k7-t6v-e-operator2")
    work = tmp_path / "work"
    work.mkdir()
    data_root = env["LOCALAPPDATA"]
    # The frame folder and service address would let the roles start their work if they could.
    role_env = dict(env, QUORVEL_CAMERA_FRAMES=str(tmp_path),
                    QUORVEL_INTRODUCTION_SERVICE_URL="https://127.0.0.1:9")

    run = subprocess.run([console, *role], env=role_env, cwd=work, capture_output=True,
                         timeout=60)
    assert run.returncode == 1
    assert run.stdout.decode().split("\n") == banner() + [""]
    module_path = str(copy / missing)
    assert run.stderr.decode() == (
        f'Error: Platform("cannot load module {module_path}: {module_path}: cannot open shared '
        'object file: No such file or directory")\n')
    assert files_under(work) == [] and files_under(tmp_path / "localappdata") == []
    assert os.listdir(data_root) == []

    # The roles that need no module, and those whose modules are all there, still load and run.
    path = tmp_path / "intro.json"
    path.write_text(introduction_text(), encoding="utf-8")
    for verification in ("present", "accept", "decline"):
        result = subprocess.run([console, verification, str(path)], env=env, cwd=work,
                                capture_output=True, timeout=60)
        assert result.returncode == 0, (verification, result.stderr.decode())
    for other_module, other_role in NEEDED_BY:
        if other_module == missing or other_role == ["add-intercom"] and missing == "quorvel-https.so":
            continue
        result = subprocess.run([console, *other_role], env=role_env, cwd=work,
                                capture_output=True, timeout=60, input=b"")
        assert "cannot load module" not in result.stderr.decode(), (other_role, result.stderr)
