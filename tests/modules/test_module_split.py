"""The console's modules, seen from outside: which shared libraries a role really maps (the
process's own /proc/<pid>/maps while it waits, and the dynamic loader's report of every file it
opened during the whole run), and an installed copy with one module file moved away."""

import json
import os
import shutil
import socket
import subprocess
import sys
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


def thread_count(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("Threads:"))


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
        threads = thread_count(process.pid)
        writer.write(introduction_text())
    stdout, stderr = process.communicate(timeout=60)
    assert process.returncode == 0, stderr.decode()
    assert f"ROLE={role}" in stdout.decode().split("\n")
    # The map was read while the console ran: the C++ runtime and OpenSSL are there.
    assert any(os.path.basename(f).startswith("libcrypto") for f in mapped), sorted(mapped)
    assert heavy_in(mapped) == [], sorted(mapped)
    assert modules_in(mapped) == []
    # Only the call puts tasks on worker threads: this role runs on the main thread alone.
    assert threads == 1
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


def test_installed_console_runs_from_any_folder(installed, tmp_path, env):
    assert sorted(os.listdir(installed)) == sorted(["quorvel-k7-t6v-e-operator2", "NOTICE.txt",
                                                     *MODULES])
    # The notice says where the licences of the libraries it uses are: Debian's own copies.
    assert "/usr/share/doc/<package>/copyright" in (installed / "NOTICE.txt").read_text()
    path = tmp_path / "intro.json"
    path.write_text(introduction_text(), encoding="utf-8")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    run = subprocess.run([str(installed / "quorvel-k7-t6v-e-operator2"), "accept", str(path)],
                         env=env, cwd=elsewhere, capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr.decode()
    assert "CONTACT_RELATIONSHIP_ESTABLISHED=TRUE" in run.stdout.decode().split("\n")


# The roles that use modules, and the module files each one loads before it starts.
ROLE_MODULES = {
    "add-intercom": {"quorvel-https.so", "quorvel-window.so"},
    "scan-intercom": {"quorvel-scan.so", "quorvel-window.so"},
    "introduction": {"quorvel-https.so"},
    "offer": {"quorvel-call.so"},
}


def run_copy(console, role, env, cwd):
    return subprocess.run([console, *role], env=env, cwd=cwd, capture_output=True, timeout=120,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("missing", MODULES)
def test_missing_module_fails_only_the_roles_that_need_it(installed, tmp_path, env, missing):
    copy = tmp_path / "copy"
    shutil.copytree(installed, copy)
    shutil.move(str(copy / missing), str(tmp_path / missing))
    console = str(copy / "quorvel-k7-t6v-e-operator2")
    module_path = str(copy / missing)
    work = tmp_path / "work"
    work.mkdir()
    data_root = tmp_path / "localappdata"
    # Services that would let each role start its work: a frame folder, an address that refuses.
    frames = tmp_path / "frames"
    frames.mkdir()
    role_env = dict(env, QUORVEL_CAMERA_FRAMES=str(frames),
                    QUORVEL_INTRODUCTION_SERVICE_URL="https://127.0.0.1:9")

    for role in (r for r, needed in ROLE_MODULES.items() if missing in needed):
        run = run_copy(console, [role], role_env, work)
        assert run.returncode == 1, role
        assert run.stdout.decode() == "\n".join(banner()) + "\n", role
        assert run.stderr.decode() == (
            f'Error: Platform("cannot load module {module_path}: {module_path}: cannot open '
            'shared object file: No such file or directory")\n'), role
        assert list(work.iterdir()) == [] and list(data_root.iterdir()) == [], role

    for role in (r for r, needed in ROLE_MODULES.items() if missing not in needed):
        # Past the module loading into the role's own work (which fails later for want of a
        # service, a frame or an answer).
        run = run_copy(console, [role], role_env, work)
        assert f"ROLE={role}" in run.stdout.decode().split("\n"), (role, run.stderr.decode())
        assert "cannot load module" not in run.stderr.decode(), role

    path = tmp_path / "intro.json"
    path.write_text(introduction_text(), encoding="utf-8")
    for role in ("present", "accept", "decline"):
        run = run_copy(console, [role, str(path)], env, work)
        assert run.returncode == 0, (role, run.stderr.decode())
        assert f"ROLE={role}" in run.stdout.decode().split("\n")


def test_renamed_console_loads_its_modules(installed, tmp_path, env):
    """The modules bind to the program's symbols, never to its file name: renamed as a browser
    names a second download, the installed console gets past the module loading of every role
    that has one (into work that fails later for want of a service, a frame or an answer)."""
    copy = tmp_path / "copy"
    shutil.copytree(installed, copy)
    console = copy / "quorvel-k7-t6v-e-operator2 (1)"
    (copy / "quorvel-k7-t6v-e-operator2").rename(console)
    work = tmp_path / "work"
    work.mkdir()
    frames = tmp_path / "frames"
    frames.mkdir()
    role_env = dict(env, QUORVEL_CAMERA_FRAMES=str(frames),
                    QUORVEL_INTRODUCTION_SERVICE_URL="https://127.0.0.1:9")
    for role in ROLE_MODULES:
        run = run_copy(str(console), [role], role_env, work)
        assert f"ROLE={role}" in run.stdout.decode().split("\n"), (role, run.stderr.decode())
        assert "cannot load module" not in run.stderr.decode(), role


@pytest.mark.parametrize("replacement,reason", [
    ("quorvel-https.so", "undefined symbol: quorvel_window_module"),
    (os.environ.get("QUORVEL_OTHER_INTERFACE_MODULE", ""), "built for module interface "),
], ids=["another module's file", "another interface version"])
def test_wrong_module_file_is_refused(installed, tmp_path, env, replacement, reason):
    copy = tmp_path / "copy"
    shutil.copytree(installed, copy)
    source = copy / replacement if not os.path.isabs(replacement) else replacement
    shutil.copyfile(source, copy / "quorvel-window.so")
    run = subprocess.run([str(copy / "quorvel-k7-t6v-e-operator2"), "add-intercom"], env=env,
                         capture_output=True, timeout=60)
    assert run.returncode == 1
    stderr = run.stderr.decode()
    assert stderr.startswith(f'Error: Platform("cannot load module {copy / "quorvel-window.so"}: ')
    assert reason in stderr, stderr
    assert list((tmp_path / "localappdata").iterdir()) == []
