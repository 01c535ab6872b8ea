"""The Windows console from its package, run under Wine, held against the Linux console built from
the same tree: the same introduction files through present, accept and decline must give the same
status lines, error lines and exit status, byte for byte, and the same contact file, written
under %LOCALAPPDATA%\\Quorvel\\Contacts of the Wine prefix.

The package is the zip that scripts/windows/package.sh writes into build/windows-package/; without
it these tests are skipped. The zip is unpacked into a folder with a space and non-ASCII letters
in its name and run from another folder, as an operator would run it from anywhere.
"""
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "introduction_client"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "operator_introduction"))
from console_runner import CONSOLE, console_environment, signing_tool  # noqa: E402
from x_display import answer_box, window_titles  # noqa: E402
from introduction_services import (  # noqa: E402
    ScriptedService, compact, load_development_ca, make_ca, signed_introduction,
    write_server_certificate)
from wine_package import (  # noqa: E402
    Prefix, run_windows_program, the_package, unpack, windows_path)

WINE_ROOT = os.environ.get("QUORVEL_WINE_CONSOLE_ROOT", "")
SIGNER = signing_tool()
LOCAL_SEAT = "console-1"
# Wine starts slowly on a loaded machine.
RUN_TIMEOUT = 180


class WindowsConsole:
    """The unpacked package, a Wine prefix of these tests' own under the build tree and a private
    X display (Xvfb with openbox) that the Linux console shares for its boxes."""

    def __init__(self, package: Path, unpack_root: Path):
        for tool in ("Xvfb", "openbox", "wmctrl", "xdotool"):
            assert shutil.which(tool), f"{tool} is missing: run scripts/setup.sh"
        self.program = unpack(package, unpack_root)
        self.folder_listing = sorted(os.listdir(self.program.parent))
        root = Path(WINE_ROOT)
        self.prefix = Prefix(root, console_environment(), display=True)
        self.display = self.prefix.display
        self.env = self.prefix.env
        self.work = root / "work"
        self.work.mkdir()
        self.data_root = self.prefix.data_root
        self.data_root_text = self.prefix.data_root_text

    def close(self):
        self.prefix.close()

    def run(self, *args, **variables):
        env = dict(self.env, QUORVEL_SEAT_ID=LOCAL_SEAT, **variables)
        done = run_windows_program(["wine", str(self.program), *args], env, self.work,
                                   stdin=None, timeout=RUN_TIMEOUT)
        return done.returncode, done.stdout, done.stderr

    def start(self, *args, **variables):
        env = dict(self.env, QUORVEL_SEAT_ID=LOCAL_SEAT, **variables)
        return subprocess.Popen(["wine", str(self.program), *args], env=env, cwd=self.work,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.fixture(scope="module")
def windows(tmp_path_factory):
    package = the_package()
    console = WindowsConsole(package, tmp_path_factory.mktemp("Programme Quorvel 東京"))
    yield console
    console.close()


def linux_run(data_root: Path, *args, **variables):
    env = console_environment(LOCALAPPDATA=str(data_root), QUORVEL_SEAT_ID=LOCAL_SEAT, **variables)
    for proxy in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        env.pop(proxy, None)
        env.pop(proxy.upper(), None)
    done = subprocess.run([CONSOLE, *args], env=env, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


def relationship_id(remote, introduction_id):
    digest = hashlib.sha256(f"{LOCAL_SEAT}\n{remote}\n{introduction_id}".encode()).hexdigest()
    return "contact-" + digest[:32]


def signed_text(seat_id="intercom-7", introduction_id="intro-w", edit=None, **record_args):
    record = SIGNER.sign(SIGNER.make_record(seat_id=seat_id, introduction_id=introduction_id,
                                            **record_args))
    if edit:
        edit(record)
    return json.dumps(record, ensure_ascii=False, separators=(",", ":")).encode("utf-8")


def beyond_double_range(text: bytes) -> bytes:
    value = re.search(rb'"expires_at_unix":(\d+)', text).group(1)
    return text.replace(b'"expires_at_unix":' + value, b'"expires_at_unix":1' + b"0" * 400)


# (name, file name, file bytes or None for a missing file, whether the consoles accept it)
CASES = [
    ("valid", "valid.json", lambda: signed_text(introduction_id="intro-valid"), True),
    ("valid, non-ASCII file name", "introduction-é東.json",
     lambda: signed_text(introduction_id="intro-name"), True),
    ("valid, pretty", "pretty.json",
     lambda: json.dumps(json.loads(signed_text(introduction_id="intro-pretty")), indent=2).encode(),
     True),
    ("non-ASCII seat id", "seat.json",
     lambda: signed_text(seat_id="intercom-東京-é", introduction_id="intro-seat"), True),
    # A member the record does not define is skipped; the signature covers the defined ones.
    ("unknown member", "unknown.json",
     lambda: signed_text(introduction_id="intro-unknown",
                         edit=lambda r: r["introduction"].update(colour="blue")), True),
    # The identifier names no file here: present and accept take it as any other.
    ("device name as introduction id", "device-id.json",
     lambda: signed_text(introduction_id="NUL"), True),
    ("expired", "expired.json",
     lambda: signed_text(issued_at=int(time.time()) - 1000, validity=10), False),
    ("altered signature", "altered.json",
     lambda: signed_text(edit=lambda r: r.update(
         signature_b64=("B" if r["signature_b64"][0] == "A" else "A") + r["signature_b64"][1:])),
     False),
    ("altered field", "field.json",
     lambda: signed_text(edit=lambda r: r["introduction"].update(from_seat_id="intercom-8")), False),
    ("NUL after the record", "nul-after.json", lambda: signed_text() + b"\0", False),
    ("NUL between members", "nul-between.json",
     lambda: signed_text().replace(b',"nyr_issuer_id"', b',\0"nyr_issuer_id"', 1), False),
    ("BOM", "bom.json", lambda: b"\xef\xbb\xbf" + signed_text(), False),
    ("number beyond the double range", "huge.json", lambda: beyond_double_range(signed_text()),
     False),
    ("missing file", "missing.json", None, False),
]


def normalised(output: bytes, replacements) -> str:
    """The output with each platform's own paths replaced by names; paths appear raw in status
    lines and escaped (backslashes doubled) in error lines."""
    text = output.decode("utf-8")
    for path, name in replacements:
        text = text.replace(path.replace("\\", "\\\\"), name).replace(path, name)
    return text


ACCEPTED_AT = re.compile(rb'"accepted_at_unix": (\d+)')


@pytest.mark.parametrize("name, file_name, content, accepted", CASES,
                         ids=[case[0] for case in CASES])
def test_windows_console_answers_as_the_linux_one(windows, tmp_path, name, file_name, content,
                                                  accepted):
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    introduction = inputs / file_name
    if content is not None:
        introduction.write_bytes(content())
    linux_data = tmp_path / "localappdata"
    linux_data.mkdir()
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)

    contact_name = ""
    if accepted:
        fields = json.loads(introduction.read_bytes())["introduction"]
        contact_name = relationship_id(fields["from_seat_id"], fields["introduction_id"]) + ".json"
    linux_paths = [(str(linux_data / "Quorvel" / "Contacts" / contact_name), "<CONTACT>"),
                   (str(introduction), "<INTRODUCTION>")]
    windows_paths = [(f"{windows.data_root_text}\\Quorvel\\Contacts\\{contact_name}", "<CONTACT>"),
                     (windows_path(introduction), "<INTRODUCTION>")]

    for role in ("present", "accept", "decline"):
        before = int(time.time())
        linux_status, linux_out, linux_err = linux_run(linux_data, role, str(introduction))
        windows_status, windows_out, windows_err = windows.run(role, windows_path(introduction))
        after = int(time.time())
        trace = f"{role}: Linux {linux_out!r} {linux_err!r}, Windows {windows_out!r} {windows_err!r}"

        assert windows_status == linux_status, trace
        # Each role succeeds exactly on the introductions that verify.
        assert (linux_status == 0) == accepted, trace
        assert normalised(windows_out, windows_paths) == normalised(linux_out, linux_paths), trace
        assert b"\r" not in windows_out + windows_err, trace
        linux_error = normalised(linux_err, linux_paths)
        windows_error = normalised(windows_err, windows_paths)
        if content is None:
            # The operating system's own text for the failure follows the file name.
            prefix = 'Error: Io(os error 2, "<INTRODUCTION>: '
            assert linux_error.startswith(prefix) and windows_error.startswith(prefix), trace
            assert linux_error.endswith('")\n') and windows_error.endswith('")\n'), trace
            assert len(windows_error) > len(prefix) + len('")\n'), trace
        else:
            assert windows_error == linux_error, trace

        if role == "accept" and linux_status == 0:
            linux_contact = (linux_data / "Quorvel" / "Contacts" / contact_name).read_bytes()
            contacts = windows.data_root / "Quorvel" / "Contacts"
            assert sorted(os.listdir(contacts)) == [contact_name]
            windows_contact = (contacts / contact_name).read_bytes()
            # The same bytes but for the moment of acceptance, each within its own run.
            for contact in (linux_contact, windows_contact):
                assert before <= int(ACCEPTED_AT.search(contact).group(1)) <= after
            assert ACCEPTED_AT.sub(b"", windows_contact) == ACCEPTED_AT.sub(b"", linux_contact)

    assert (windows.data_root / "Quorvel").exists() == accepted
    assert (linux_data / "Quorvel").exists() == accepted


def test_windows_console_leaves_nothing_outside_its_data_folder(windows, tmp_path):
    introduction = tmp_path / "intro.json"
    introduction.write_bytes(signed_text(introduction_id="intro-trace"))
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)
    for role in ("present", "accept", "decline", "present"):
        status, _, stderr = windows.run(role, windows_path(introduction))
        assert status == 0, stderr
    assert os.listdir(windows.work) == []
    assert sorted(os.listdir(windows.program.parent)) == windows.folder_listing
    assert os.listdir(tmp_path) == ["intro.json"]


def stored(root: Path):
    """Every file under root, relative to it, with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def introduction_on_both(windows, tmp_path, record, cert=None, key=None):
    """Runs introduction on both consoles against one service that answers with the record (its
    certificate from the development CA for 127.0.0.1 unless given); returns the Linux run, the
    Windows run, the requests received and the Linux data root."""
    linux_data = tmp_path / "localappdata"
    linux_data.mkdir()
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)
    certificate = {"cert": cert, "key": key} if cert else {}
    with ScriptedService(201, compact(record), **certificate) as service:
        linux = linux_run(linux_data, "introduction",
                          QUORVEL_INTRODUCTION_SERVICE_URL=service.url())
        win = windows.run("introduction", QUORVEL_INTRODUCTION_SERVICE_URL=service.url())
        requests = service.requests
    return linux, win, requests, linux_data


@pytest.mark.parametrize("case", ["development CA", "unknown CA", "other host name"])
def test_windows_introduction_over_https_answers_as_the_linux_one(windows, tmp_path, case):
    # One body for both consoles: the same record stored and drawn as the same QR code.
    record = signed_introduction(LOCAL_SEAT, introduction_id="intro-https")
    if case == "development CA":
        ca_cert, ca_key = load_development_ca()
        names = (["localhost"], ["127.0.0.1"])
    elif case == "unknown CA":
        ca_cert, ca_key = make_ca("Some Other CA")
        names = (["localhost"], ["127.0.0.1"])
    else:
        ca_cert, ca_key = load_development_ca()
        names = (["service.invalid"], [])
    cert, key = write_server_certificate(tmp_path, ca_cert, ca_key, *names, "service")
    linux, win, requests, linux_data = introduction_on_both(windows, tmp_path, record, cert, key)
    trace = f"Linux {linux!r}, Windows {win!r}"
    folder = ("Quorvel", "Introductions", "Outbound")
    linux_paths = [(str(linux_data.joinpath(*folder)), "<OUTBOUND>")]
    windows_paths = [("\\".join([windows.data_root_text, *folder]), "<OUTBOUND>")]

    assert win[0] == linux[0] == (0 if case == "development CA" else 1), trace
    assert normalised(win[1], windows_paths).replace("\\", "/") == \
        normalised(linux[1], linux_paths), trace
    assert normalised(win[2], windows_paths) == normalised(linux[2], linux_paths), trace
    assert b"\r" not in win[1] + win[2], trace
    if case == "development CA":
        assert [r["body"] for r in requests] == [b'{"seat_id":"console-1"}'] * 2
        assert stored(windows.data_root) == stored(linux_data)
        assert set(stored(linux_data)) == {
            os.path.join(*folder, "intro-https.json"), os.path.join(*folder, "intro-https.svg")}
    else:
        # The certificate is refused before any request is sent and nothing is stored.
        assert requests == []
        assert not (windows.data_root / "Quorvel").exists() and stored(linux_data) == {}


@pytest.mark.parametrize("introduction_id", ["NUL", "con", "Aux", "COM1", "lpt9"])
def test_windows_introduction_refuses_a_device_name_as_the_linux_one(windows, tmp_path,
                                                                      introduction_id):
    # Windows opens a device for these names: neither console writes anything, both say why.
    record = signed_introduction(LOCAL_SEAT, introduction_id=introduction_id)
    linux, win, _, linux_data = introduction_on_both(windows, tmp_path, record)
    trace = f"Linux {linux!r}, Windows {win!r}"
    assert win == linux, trace
    assert linux[0] == 1 and linux[2] == b'Error: Other("INTRODUCTION_ID_NOT_FILENAME_SAFE")\n', \
        trace
    assert not (windows.data_root / "Quorvel").exists() and stored(linux_data) == {}


# --- add-intercom: the introduction from the service, its code in a window until closed ---------

QR_WINDOW_TITLE = "Quorvel - Scan this QR"


def screen_codes(env, folder: Path) -> bytes:
    """The QR codes zbarimg reads from a screenshot of the whole screen, as raw bytes."""
    shot = folder / f"screen-{time.monotonic_ns()}.png"
    subprocess.run(["import", "-window", "root", str(shot)], env=env, check=True, timeout=60)
    found = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", "-Sqrcode.enable",
                            str(shot)], capture_output=True, timeout=60)
    shot.unlink()
    return found.stdout


def show_until_closed(process, env, stored: Path, folder: Path):
    """Waits for the window, checks that it shows the code of the stored introduction's exact
    text, closes it through the window manager and returns the run's outcome."""
    deadline = time.monotonic() + RUN_TIMEOUT
    while QR_WINDOW_TITLE not in window_titles(env):
        assert process.poll() is None, f"ended before the window: {process.communicate()}"
        assert time.monotonic() < deadline, "no window"
        time.sleep(0.2)
    codes, deadline = b"", time.monotonic() + 30
    while codes != stored.read_bytes() and time.monotonic() < deadline:
        codes = screen_codes(env, folder)
    assert codes == stored.read_bytes()
    assert process.poll() is None, "the window must stay until closed"
    subprocess.run(["wmctrl", "-F", "-c", QR_WINDOW_TITLE], env=env, check=True)
    return finished(process)


def test_windows_add_intercom_shows_the_introduction_as_the_linux_one(windows, tmp_path):
    # One body for both consoles: the same record stored, drawn and shown as the same QR code.
    record = signed_introduction(LOCAL_SEAT, introduction_id="intro-window")
    ca_cert, ca_key = load_development_ca()
    cert, key = write_server_certificate(tmp_path, ca_cert, ca_key, ["localhost"], ["127.0.0.1"],
                                         "service")
    linux_data = tmp_path / "localappdata"
    linux_data.mkdir()
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)
    folder = ("Quorvel", "Introductions", "Outbound")

    with ScriptedService(201, compact(record), cert=cert, key=key) as service:
        env = console_environment(LOCALAPPDATA=str(linux_data), QUORVEL_SEAT_ID=LOCAL_SEAT,
                                  QUORVEL_INTRODUCTION_SERVICE_URL=service.url(),
                                  DISPLAY=windows.display)
        linux_process = subprocess.Popen([CONSOLE, "add-intercom"], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        linux = show_until_closed(linux_process, env,
                                  linux_data.joinpath(*folder, "intro-window.json"), tmp_path)
        windows_process = windows.start("add-intercom",
                                        QUORVEL_INTRODUCTION_SERVICE_URL=service.url())
        win = show_until_closed(windows_process, windows.env,
                                windows.data_root.joinpath(*folder, "intro-window.json"), tmp_path)
    trace = f"Linux {linux!r}, Windows {win!r}"

    assert win[0] == linux[0] == 0, trace
    assert win[1] == linux[1] and win[2] == linux[2] == b"", trace
    assert linux[1].decode().split("\n")[-6:] == [
        "NATIVE_QR_WINDOW=OPEN", "BROWSER_REQUIRED=FALSE", "NATIVE_QR_WINDOW=CLOSED",
        "QUORVEL_QR_DISPLAYED=PASS", "ADD_INTERCOM=PASS", ""], trace
    # The same files: the record, its SVG and the window's bitmap.
    assert stored(windows.data_root) == stored(linux_data)
    assert sorted(Path(name).name for name in stored(linux_data)) == [
        "intro-window.json", "intro-window.native-qr.bmp", "intro-window.svg"]


# --- scan-intercom: frames through the development camera, the consent box answered by keys ---

CONSENT_TITLE = "Quorvel"
SCAN_NAME = re.compile(rb"scan-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
                       rb"\.json")


def finished(process):
    stdout, stderr = process.communicate(timeout=RUN_TIMEOUT)
    return process.returncode, stdout, stderr


def scan_payload(seat_id, edit=None):
    text = signed_text(seat_id=seat_id, introduction_id=f"intro-scan-{time.monotonic_ns()}")
    return edit(text) if edit else text


# (name, payload, frame format and size, answer to the box or None when none opens, outcome,
#  whether the scan file is kept)
SCAN_CASES = [
    ("yes, non-ASCII seat", lambda: scan_payload("intercom-東京-é"), ("mjpeg", 640, 480), "yes",
     "SCAN_INTERCOM_ACCEPT=PASS", True),
    ("no", lambda: scan_payload("intercom-lobby-7"), ("yuyv", 1280, 720), "no",
     "SCAN_INTERCOM_DECLINE=PASS", True),
    ("own introduction", lambda: scan_payload(LOCAL_SEAT), ("nv12", 640, 480), "yes", "refused",
     True),
    ("NUL between members", lambda: scan_payload(
        "intercom-lobby-7", lambda t: t.replace(b',"nyr_issuer_id"', b',\0"nyr_issuer_id"', 1)),
     ("mjpeg", 640, 480), None, "refused", False),
    ("BOM", lambda: b"\xef\xbb\xbf" + scan_payload("intercom-lobby-7"), ("gray", 640, 480), None,
     "refused", False),
    ("URL", lambda: b"https://intercom.example/lobby-7", ("rgb", 640, 480), None, "refused", False),
    ("JSON number", lambda: b"42", ("mjpeg", 640, 480), None, "refused", True),
]
# The keys each platform's box takes for an answer: Yes is the default button on both; a Win32
# Yes/No box has no Cancel, so Escape does not close it and N answers No.
KEYS = {"linux": {"yes": ["Return"], "no": ["Escape"]},
        "windows": {"yes": ["Return"], "no": ["n"]}}


@pytest.mark.parametrize("name, payload, frames, answer, outcome, kept", SCAN_CASES,
                         ids=[case[0] for case in SCAN_CASES])
def test_windows_scan_intercom_answers_as_the_linux_one(windows, tmp_path, name, payload, frames,
                                                        answer, outcome, kept):
    from scenario_support import write_frames

    content = payload()
    fmt, width, height = frames
    folder = write_frames(tmp_path / "frames", fmt, width, height, payload=content)
    linux_data = tmp_path / "localappdata"
    linux_data.mkdir()
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)

    env = console_environment(LOCALAPPDATA=str(linux_data), QUORVEL_SEAT_ID=LOCAL_SEAT,
                              QUORVEL_CAMERA_FRAMES=str(folder), DISPLAY=windows.display)
    linux_process = subprocess.Popen([CONSOLE, "scan-intercom"], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
    if answer:
        answer_box(linux_process, env, CONSENT_TITLE, KEYS["linux"][answer], RUN_TIMEOUT)
    linux = finished(linux_process)
    windows_process = windows.start("scan-intercom", QUORVEL_CAMERA_FRAMES=windows_path(folder))
    if answer:
        answer_box(windows_process, windows.env, CONSENT_TITLE, KEYS["windows"][answer],
                   RUN_TIMEOUT)
    win = finished(windows_process)
    trace = f"Linux {linux!r}, Windows {win!r}"

    linux_files, windows_files = stored(linux_data), stored(windows.data_root)
    contact_names = [Path(n).name for n in linux_files if "Contacts" in n]
    linux_paths = [(str(linux_data / "Quorvel"), "<DATA>")]
    windows_paths = [(windows.data_root_text + "\\Quorvel", "<DATA>")]
    assert win[0] == linux[0], trace
    assert normalised(win[1], windows_paths).replace("\\", "/") == \
        normalised(linux[1], linux_paths), trace
    assert normalised(win[2], windows_paths) == normalised(linux[2], linux_paths), trace
    assert b"\r" not in win[1] + win[2], trace
    if outcome == "refused":
        assert linux[0] == 1, trace
    else:
        assert linux[0] == 0 and linux[1].endswith(outcome.encode() + b"\n"), trace
    assert len(contact_names) == (1 if outcome == "SCAN_INTERCOM_ACCEPT=PASS" else 0), linux_files
    # The same files: each scan file (named at random) holds exactly the code's bytes; contacts
    # differ only in the moment of acceptance.
    def comparable(files):
        out = {}
        for path, data in files.items():
            key = SCAN_NAME.sub(b"scan-*.json", path.replace(os.sep, "/").encode()).decode()
            out[key] = ACCEPTED_AT.sub(b"", data)
        return out

    assert comparable(windows_files) == comparable(linux_files)
    scans = [data for path, data in linux_files.items() if "Inbound" in path]
    assert scans == ([content] if kept else [])


# --- in a console window: Wine's console on a pseudo-terminal, its screen read by an emulator ---

class ConsoleWindow:
    """The Windows console run in a console of its own: Wine gives a program on a terminal a
    Windows console (its conhost draws it on the terminal). What the operator types is sent to the
    terminal; what the console window shows is read back through a terminal emulator."""

    def __init__(self, windows, folder, *args):
        import fcntl
        import pty
        import struct
        import termios

        import pyte

        self.screen = pyte.Screen(240, 60)
        self.stream = pyte.ByteStream(self.screen)
        env = dict(windows.env, QUORVEL_SEAT_ID=LOCAL_SEAT, TERM="xterm")
        self.pid, self.terminal = pty.fork()
        if self.pid == 0:
            # Wide enough that no line of the console wraps.
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 60, 240, 0, 0))
            os.chdir(folder)
            os.execvpe("wine", ["wine", str(windows.program), *args], env)
        self.status = None

    def shown(self):
        """The screen's lines, up to the last line with text."""
        lines = [line.rstrip() for line in self.screen.display]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def _pump(self, timeout):
        import select
        ready, _, _ = select.select([self.terminal], [], [], timeout)
        if not ready:
            return True
        try:
            data = os.read(self.terminal, 65536)
        except OSError:  # the terminal's other side is gone: the program ended
            data = b""
        self.stream.feed(data)
        return bool(data)

    def wait_for_text(self, text):
        deadline = time.monotonic() + RUN_TIMEOUT
        while not any(text in line for line in self.shown()):
            assert time.monotonic() < deadline, f"no {text!r} on the screen: {self.shown()}"
            assert self._pump(0.2), f"ended before {text!r}: {self.shown()}"

    def type(self, text: str):
        os.write(self.terminal, text.encode("utf-8") + b"\r")

    def finish(self):
        """Reads the screen until the program ends; returns its exit status."""
        deadline = time.monotonic() + RUN_TIMEOUT
        while self._pump(0.2):
            assert time.monotonic() < deadline, f"still running: {self.shown()}"
        _, status = os.waitpid(self.pid, 0)
        os.close(self.terminal)
        return os.waitstatus_to_exitcode(status)


def test_windows_console_window_shows_and_reads_non_ascii_text(windows, tmp_path):
    # A console window shows text in its own characters, not bytes in a code page: the error line
    # names the file with its letters, as the Linux console's error line does.
    missing = tmp_path / "intro-Jürgen-東京.json"
    window = ConsoleWindow(windows, tmp_path, "present", windows_path(missing))
    assert window.finish() == 1
    linux = linux_run(tmp_path, "present", str(missing))
    error = normalised(linux[2], [(str(missing), "<FILE>")]).rstrip("\n")
    prefix = error[:error.index("<FILE>")]
    shown = [line for line in window.shown() if line.startswith("Error:")]
    assert len(shown) == 1 and shown[0].startswith(
        prefix + windows_path(missing).replace("\\", "\\\\")), (shown, error)


def test_windows_offer_reads_the_path_typed_in_its_console_window(windows, tmp_path):
    # The answer's path, typed with letters outside any code page, reaches the console whole: the
    # file is found and read, and refused for what it holds, as the Linux console refuses it.
    folder = tmp_path / "Jürgen 東京"
    folder.mkdir()
    answer = folder / "t6v-answer-é.json"
    answer.write_text('{\n  "type": "answer",\n  "sdp": "v=0"\n}\n')
    env = console_environment(QUORVEL_SEAT_ID=LOCAL_SEAT)
    linux = subprocess.run([CONSOLE, "offer"], env=env, cwd=tmp_path, capture_output=True,
                           input=(str(answer) + "\n").encode(), timeout=RUN_TIMEOUT)

    window = ConsoleWindow(windows, tmp_path, "offer")
    window.wait_for_text("ENTER ANSWER JSON PATH:")
    window.type(windows_path(answer))
    assert window.finish() == linux.returncode == 1, (window.shown(), linux)

    shown = [line for line in window.shown() if line.startswith("Error:")]
    assert shown == [linux.stderr.decode().rstrip("\n")], (window.shown(), linux.stderr)
    # Read and parsed: refused for its description, not for a path that names no file.
    assert "set-remote-description" in shown[0]


def test_windows_offer_ends_on_ctrl_z_in_its_console_window(windows, tmp_path):
    # Ctrl+Z then Enter is the end of a console's input: the run ends as it does when its standard
    # input is a closed pipe, instead of waiting for more.
    env = dict(windows.env, QUORVEL_SEAT_ID=LOCAL_SEAT)
    piped = subprocess.run(["wine", str(windows.program), "offer"], env=env, cwd=tmp_path,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=RUN_TIMEOUT)

    window = ConsoleWindow(windows, tmp_path, "offer")
    window.wait_for_text("ENTER ANSWER JSON PATH:")
    window.type("\x1a")
    assert window.finish() == piped.returncode == 1, (window.shown(), piped)
    shown = [line for line in window.shown() if line.startswith("Error:")]
    assert shown == [piped.stderr.decode().rstrip("\n")], (window.shown(), piped.stderr)


# --- the call's first half: GStreamer and its plugins from the package -------------------------

def test_windows_offer_builds_its_peer_from_the_packaged_plugins(windows, tmp_path):
    shutil.rmtree(windows.data_root / "Quorvel", ignore_errors=True)
    work = tmp_path / "work"
    work.mkdir()
    env = dict(windows.env, QUORVEL_SEAT_ID=LOCAL_SEAT)
    # No answer comes: standard input is empty, so the run ends at the prompt.
    done = subprocess.run(["wine", str(windows.program), "offer"], env=env, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=RUN_TIMEOUT, cwd=work)
    lines = done.stdout.decode("utf-8").split("\n")
    trace = f"{done.stdout!r} {done.stderr!r}"
    assert "ROLE=offer" in lines and "PEER_BUILD=PASS" in lines, trace
    assert "LOCAL_AUDIO_TRACK_ADD=PASS" in lines, trace
    assert "SIGNAL_FILE_CREATED=t6v-offer.json" in lines, trace
    assert done.returncode == 1 and done.stderr.startswith(b"Error: "), trace
    offer = json.loads((work / "t6v-offer.json").read_bytes())
    assert "m=audio" in json.dumps(offer), offer
    # The plugin registry is kept with the console's own data, nowhere else.
    assert os.listdir(windows.data_root / "Quorvel") == ["gstreamer-1.0-registry.bin"]
    assert sorted(os.listdir(windows.program.parent)) == windows.folder_listing
