"""The console's Win32 platform layer, cross-compiled with mingw-w64, run under Wine in Xvfb.

The driver program runs one platform operation per invocation; these tests drive the real
window, message box, environment, file and camera calls from outside, the way an operator and the
console would, and check what happened on screen and on disk.
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine_package import Prefix, windows_path  # noqa: E402

DRIVER = os.environ.get("QUORVEL_WIN32_DRIVER", "")
WRITE_QR_MODULES = os.environ.get("QUORVEL_WRITE_QR_MODULES", "")
WINDOW_TITLE = "Quorvel - Scan this QR"
CONSENT_CAPTION = "Quorvel"
# Wine is slow to start on a loaded machine: every wait is generous.
START_TIMEOUT = 180


def parse(stdout: str) -> dict:
    lines = {}
    for line in stdout.splitlines():
        key, _, value = line.partition("=")
        lines[key] = value
    return lines


class WineDesktop:
    """Xvfb with openbox and a Wine prefix initialised once for the module."""

    def __init__(self, root: Path):
        # A persistent server keeps each driver start quick; the prefix is made once.
        self.prefix = Prefix(root, os.environ, display=True)
        self.env = self.prefix.env

    def close(self):
        self.prefix.close()

    @staticmethod
    def wait_until(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.25)
        pytest.fail(what)

    def run_driver(self, *args, env=None):
        result = subprocess.run(["wine", DRIVER, *args], env=env or self.env, capture_output=True,
                                timeout=START_TIMEOUT)
        return result.returncode, parse(result.stdout.decode("utf-8"))

    def start_driver(self, *args):
        return subprocess.Popen(["wine", DRIVER, *args], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def window_titles(self):
        listing = subprocess.run(["wmctrl", "-l"], env=self.env, capture_output=True, text=True).stdout
        return [line.split(None, 3)[3] if len(line.split(None, 3)) == 4 else "" for line in listing.splitlines()]

    def wait_for_window(self, title, process):
        def shown():
            assert process.poll() is None, f"driver ended early: {process.communicate()}"
            return title in self.window_titles()
        self.wait_until(shown, START_TIMEOUT, f"no window titled {title!r}")

    def wait_for_no_window(self, title):
        self.wait_until(lambda: title not in self.window_titles(), 60, f"window {title!r} still shown")

    def screenshot_text(self, path: Path) -> str:
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True, timeout=60)
        decoded = subprocess.run(["zbarimg", "--raw", "-q", str(path)], capture_output=True, timeout=60)
        return decoded.stdout.decode("utf-8") if decoded.returncode == 0 else ""


def finish(process, timeout=120):
    stdout, stderr = process.communicate(timeout=timeout)
    return process.returncode, parse(stdout.decode("utf-8")), stdout.decode("utf-8"), stderr


@pytest.fixture(scope="module")
def desktop(tmp_path_factory):
    for tool in ("Xvfb", "openbox", "wmctrl", "xdotool", "wine", "wineboot", "wineserver", "import", "zbarimg"):
        assert shutil.which(tool), f"{tool} is missing: run scripts/setup.sh"
    assert Path(DRIVER).is_file(), "the Win32 driver was not built"
    assert Path(WRITE_QR_MODULES).is_file(), "write_qr_modules was not built"
    wine_desktop = WineDesktop(tmp_path_factory.mktemp("wine"))
    yield wine_desktop
    wine_desktop.close()


@pytest.fixture
def qr_bitmap(desktop, tmp_path):
    """The QR bitmap of an introduction-like text: the console's encoder (Linux build) makes the
    symbol, the console's BMP writer in the driver draws it and create-new writing on Windows
    stores it beside the introduction file."""
    payload = '{"introduction_id":"intro-win-1","from_seat_id":"seat-operator-7"}\n'
    text_file = tmp_path / "intro-win-1.json"
    text_file.write_text(payload)
    modules = tmp_path / "intro-win-1.modules"
    subprocess.run([WRITE_QR_MODULES, str(text_file), str(modules)], capture_output=True, check=True)
    bitmap = tmp_path / "intro-win-1.native-qr.bmp"
    code, lines = desktop.run_driver("write-qr-bitmap", windows_path(modules), windows_path(text_file))
    assert code == 0, lines
    assert lines["BITMAP_PATH"] == windows_path(bitmap)
    side = int(lines["SIDE"])
    return bitmap, side, payload


def test_qr_bitmap_is_written_once(desktop, qr_bitmap, tmp_path):
    bitmap, side, payload = qr_bitmap
    content = bitmap.read_bytes()
    assert content[:2] == b"BM" and len(content) == 54 + ((3 * side + 3) // 4 * 4) * side
    decoded = subprocess.run(["zbarimg", "--raw", "-q", str(bitmap)], capture_output=True, timeout=60)
    assert decoded.stdout.decode("utf-8") == payload + "\n"
    # Showing the same introduction twice fails: the bitmap beside it is never overwritten.
    code, lines = desktop.run_driver("write-qr-bitmap", windows_path(tmp_path / "intro-win-1.modules"),
                                     windows_path(tmp_path / "intro-win-1.json"))
    assert (code, lines["ERROR_KIND"], lines["ERROR_CODE"]) == (1, "Io", "80")
    assert bitmap.read_bytes() == content


def test_qr_window_shows_the_bitmap_until_closed(desktop, qr_bitmap, tmp_path):
    bitmap, side, payload = qr_bitmap
    process = desktop.start_driver("window", windows_path(bitmap), str(side))
    desktop.wait_for_window(WINDOW_TITLE, process)

    decoded = ""
    deadline = time.monotonic() + 60
    while decoded != payload + "\n" and time.monotonic() < deadline:
        decoded = desktop.screenshot_text(tmp_path / "screen.png")
        time.sleep(0.5)
    assert decoded == payload + "\n"
    assert process.poll() is None, "the window must stay until closed"

    subprocess.run(["wmctrl", "-F", "-c", WINDOW_TITLE], env=desktop.env, check=True)
    code, lines, stdout, stderr = finish(process)
    assert code == 0, (stdout, stderr)
    assert stdout.index("NATIVE_QR_WINDOW=OPEN") < stdout.index("NATIVE_QR_WINDOW=CLOSED")
    assert lines["WINDOW_CLASS"].upper() == "STATIC"
    style = int(lines["WINDOW_STYLE"], 16)
    assert style & 0x10CF020E == 0x10CF020E
    # Windows adds WS_CLIPSIBLINGS and WS_EX_WINDOWEDGE to every captioned top-level window.
    assert style & ~0x10CF020E & ~0x04000000 == 0
    assert int(lines["WINDOW_EXSTYLE"], 16) & ~0x100 == 0
    assert lines["WINDOW_SIZE"] == f"{side + 32}x{side + 72}"
    assert lines["WINDOW_BITMAP"] == f"{side}x{side}x24"
    assert lines["WINDOW_EXISTS_AFTER"] == "FALSE"
    desktop.wait_for_no_window(WINDOW_TITLE)


def test_quit_message_ends_the_loop_and_leaves_the_window(desktop, qr_bitmap):
    bitmap, side, _ = qr_bitmap
    process = desktop.start_driver("window", windows_path(bitmap), str(side), "1500")
    code, lines, stdout, stderr = finish(process, timeout=START_TIMEOUT)
    assert code == 0, (stdout, stderr)
    assert "NATIVE_QR_WINDOW=OPEN" in stdout
    assert lines["NATIVE_QR_WINDOW"] == "CLOSED"
    assert lines["WINDOW_EXISTS_AFTER"] == "TRUE"


def test_bitmap_that_cannot_be_loaded_is_a_platform_error(desktop, tmp_path):
    not_a_bitmap = tmp_path / "not-a-bitmap.bmp"
    not_a_bitmap.write_text("plain text\n")
    cases = [
        ("missing file", tmp_path / "missing.bmp"),
        ("not a BMP", not_a_bitmap),
    ]
    for name, path in cases:
        code, lines = desktop.run_driver("window", windows_path(path), "754")
        assert code == 1, name
        assert lines["ERROR_KIND"] == "Platform", name
        assert lines["ERROR_TEXT"], name
        assert "NATIVE_QR_WINDOW" not in lines, name
    assert WINDOW_TITLE not in desktop.window_titles()


CONSENT_TEXT = ("Verified Quorvel introduction.\n\nFrom seat:\nseat-Übergabe-7\n\n"
                "Introduction:\nintro-win-1\n\nAccept this contact?")


@pytest.mark.parametrize("keys, answer", [
    (["Return"], 6),   # Yes is the default button
    (["y"], 6),
    (["n"], 7),
    (["Tab", "Return"], 7),
])
def test_consent_box_answers_yes_and_no_from_the_keyboard(desktop, keys, answer):
    process = desktop.start_driver("ask", CONSENT_CAPTION, CONSENT_TEXT)
    desktop.wait_for_window(CONSENT_CAPTION, process)
    subprocess.run(["wmctrl", "-F", "-a", CONSENT_CAPTION], env=desktop.env, check=True)
    time.sleep(0.5)
    for key in keys:
        subprocess.run(["xdotool", "key", key], env=desktop.env, check=True)
        time.sleep(0.3)
    code, lines, stdout, stderr = finish(process)
    assert code == 0, (stdout, stderr)
    assert lines["ANSWER"] == str(answer)
    # What the box showed while it was open: the whole text, Yes and No only, the question
    # mark, in the foreground.
    assert bytes.fromhex(lines["BOX_TEXT_HEX"]).decode("utf-8") == CONSENT_TEXT
    assert lines["BOX_BUTTONS"] == "6,7"
    assert lines["BOX_ICON"] == "QUESTION"
    assert lines["BOX_FOREGROUND"] == "TRUE"
    desktop.wait_for_no_window(CONSENT_CAPTION)


def test_write_new_file_creates_once_and_refuses_an_existing_file(desktop, tmp_path):
    store = tmp_path / "Quorvel" / "Introductions" / "Outbound"
    target = store / "intro-ü€.json"
    first = b'{"introduction_id":"x"}\r\n\x00\xff'

    code, lines = desktop.run_driver("mkdir", windows_path(store))
    assert (code, lines.get("RESULT")) == (0, "PASS")
    assert store.is_dir()
    code, _ = desktop.run_driver("mkdir", windows_path(store))
    assert code == 0, "an existing folder is fine"

    code, lines = desktop.run_driver("write-new", windows_path(target), first.hex())
    assert (code, lines.get("RESULT")) == (0, "PASS")
    assert target.read_bytes() == first

    code, lines = desktop.run_driver("write-new", windows_path(target), b"second".hex())
    assert code == 1
    assert lines["ERROR_KIND"] == "Io"
    assert lines["ERROR_CODE"] == "80"  # ERROR_FILE_EXISTS
    assert lines["ERROR_TEXT"].startswith(windows_path(target) + ": ")
    assert target.read_bytes() == first, "an existing file is never opened or truncated"

    code, lines = desktop.run_driver("read", windows_path(target))
    assert code == 0
    assert bytes.fromhex(lines["CONTENT_HEX"]) == first


def test_file_errors_carry_the_windows_error_code(desktop, tmp_path):
    (tmp_path / "signal.json").write_bytes(b"old content")
    cases = [
        # (operation, path, content to write, expected Windows error code)
        ("read", tmp_path / "missing.json", None, "2"),                 # ERROR_FILE_NOT_FOUND
        ("write-new", tmp_path / "no-folder" / "a.json", b"x", "3"),     # ERROR_PATH_NOT_FOUND
    ]
    for operation, path, content, error_code in cases:
        args = [operation, windows_path(path)] + ([content.hex()] if content is not None else [])
        code, lines = desktop.run_driver(*args)
        assert (code, lines["ERROR_KIND"], lines["ERROR_CODE"]) == (1, "Io", error_code), operation
        assert not path.exists()

    code, _ = desktop.run_driver("replace", windows_path(tmp_path / "signal.json"), b"new".hex())
    assert code == 0
    assert (tmp_path / "signal.json").read_bytes() == b"new"


def test_files_beyond_260_characters_and_relative_paths(desktop, tmp_path):
    # Every operation goes through an extended-length path (Wine enforces no limit, so this shows
    # that the converted paths reach the same files, not the limit itself).
    deep = tmp_path.joinpath(*[f"folder-{i:02}-ü" for i in range(24)])
    target = deep / "intro-long.json"
    assert len(windows_path(target)) > 300
    code, lines = desktop.run_driver("mkdir", windows_path(deep) + "\\")
    assert (code, lines.get("RESULT")) == (0, "PASS")
    code, lines = desktop.run_driver("write-new", windows_path(target), b"long".hex())
    assert (code, lines.get("RESULT")) == (0, "PASS")
    assert target.read_bytes() == b"long"
    code, lines = desktop.run_driver("read", windows_path(target).replace("\\", "/"))
    assert (code, lines.get("CONTENT_HEX")) == (0, b"long".hex())

    # Relative to the current folder, through "." and ".." segments; trailing dots go, as Windows
    # itself has them.
    (tmp_path / "here").mkdir()
    (tmp_path / "here" / "intro.json").write_bytes(b"relative")
    env = dict(desktop.env)
    result = subprocess.run(["wine", DRIVER, "read", "..\\here\\.\\intro.json."], env=env,
                            cwd=tmp_path / "here", capture_output=True, timeout=START_TIMEOUT)
    assert parse(result.stdout.decode()).get("CONTENT_HEX") == b"relative".hex(), result


def test_a_file_held_open_for_writing_is_read(desktop, tmp_path):
    # An editor or a sync client holding the introduction open for writing, with read sharing.
    held = tmp_path / "held.json"
    held.write_bytes(b'{"held":true}')
    code, lines = desktop.run_driver("read-held", windows_path(held))
    assert lines["HELD_READ_SHARING_ONLY"] == "32", "Wine must refuse a reader that shares reading only"
    assert (code, lines.get("CONTENT_HEX")) == (0, b'{"held":true}'.hex()), lines


def test_local_data_root_comes_from_localappdata(desktop):
    code, lines = desktop.run_driver("data-root", "--set", "C:\\Users\\Jürgen\\AppData\\Local")
    assert code == 0
    assert lines["LOCAL_DATA_ROOT"] == "C:\\Users\\Jürgen\\AppData\\Local\\Quorvel"

    # Unset, empty, blank or not a full path: the stores need a full path.
    for arguments in (["--unset"], ["--set", ""], ["--set", " "], ["--set", "AppData\\Local"],
                      ["--set", "\\Users\\x\\AppData"], ["--set", "C:AppData"]):
        code, lines = desktop.run_driver("data-root", *arguments)
        assert code == 1, arguments
        assert (lines["ERROR_KIND"], lines["ERROR_TEXT"]) == ("Other", "LOCALAPPDATA_NOT_AVAILABLE")

    # Full paths the C++ library's own test misses, and forward slashes: printed with backslashes.
    for value, root in (("\\\\server\\share\\Local", "\\\\server\\share\\Local\\Quorvel"),
                        ("//server/share/Local", "\\\\server\\share\\Local\\Quorvel"),
                        ("\\\\?\\C:\\Users\\op\\Local", "\\\\?\\C:\\Users\\op\\Local\\Quorvel"),
                        ("\\\\?\\UNC\\server\\share", "\\\\?\\UNC\\server\\share\\Quorvel"),
                        ("C:/users/op/Slashes", "C:\\users\\op\\Slashes\\Quorvel")):
        code, lines = desktop.run_driver("data-root", "--set", value)
        assert (code, lines.get("LOCAL_DATA_ROOT")) == (0, root), (value, lines)

    # A value longer than the first read buffer, with characters outside ASCII.
    long_value = "Ärger-€-" * 700
    env = dict(desktop.env, QUORVEL_TEST_LONG_VALUE=long_value)
    code, lines = desktop.run_driver("getenv", "QUORVEL_TEST_LONG_VALUE", env=env)
    assert (code, lines["VALUE"]) == (0, long_value)
    code, lines = desktop.run_driver("getenv", "QUORVEL_TEST_NOT_SET")
    assert (code, "UNSET" in lines) == (0, True)


def test_camera_without_a_capture_device_is_the_no_camera_error(desktop):
    # Wine's Media Foundation lists no video capture device: every open of camera 0 fails with
    # the camera error, and twenty failed opens leave no handle and no COM initialisation behind.
    code, lines = desktop.run_driver("camera", "20")
    assert code == 1
    assert lines["ERROR_KIND"] == "Camera"
    assert lines["ERROR_TEXT"] == "camera 0: MFEnumDeviceSources: no video capture device"
    assert "FRAME" not in lines
    assert int(lines["HANDLES_FIRST"]) > 0
    assert lines["HANDLES_LAST"] == lines["HANDLES_FIRST"]
    assert lines["COM_LEFT_INITIALISED"] == "FALSE"


@pytest.mark.parametrize("disabled", ["mfplat", "mfreadwrite", "mf"])
def test_camera_without_media_foundation_says_so(desktop, tmp_path, disabled):
    # A Windows "N" edition has no Media Foundation: the camera says what to install. A DLL of that
    # name in the current folder is not taken instead (only System32 is searched).
    (tmp_path / f"{disabled}.dll").write_bytes(b"MZ not a library")
    env = dict(desktop.env)
    env["WINEDLLOVERRIDES"] += f";{disabled}=d"
    result = subprocess.run(["wine", DRIVER, "camera", "3"], env=env, cwd=tmp_path,
                            capture_output=True, timeout=START_TIMEOUT)
    lines = parse(result.stdout.decode("utf-8"))
    assert result.returncode == 1, lines
    assert lines["ERROR_KIND"] == "Camera"
    assert lines["ERROR_TEXT"].startswith(
        f"camera 0: Media Foundation is not installed (Windows N: install the Media Feature Pack): "
        f"{disabled}.dll: "), lines["ERROR_TEXT"]
    assert "FRAME" not in lines
    assert lines["HANDLES_LAST"] == lines["HANDLES_FIRST"]
    assert lines["COM_LEFT_INITIALISED"] == "FALSE"


def test_modules_are_opened_beside_the_program_by_full_path(desktop, tmp_path):
    code, lines = desktop.run_driver("load-module", "quorvel-test-module.dll", "quorvel_test_module")
    assert (code, lines["TABLE"]) == (0, "1,42")
    assert lines["PROGRAM_FOLDER"] == windows_path(Path(DRIVER).parent)

    cases = [
        # (file, symbol, Windows error code in the text)
        ("quorvel-missing.dll", "quorvel_test_module", "126"),       # ERROR_MOD_NOT_FOUND
        ("quorvel-test-module.dll", "quorvel_other_module", "127"),  # ERROR_PROC_NOT_FOUND
    ]
    for name, symbol, error_code in cases:
        code, lines = desktop.run_driver("load-module", name, symbol)
        assert (code, lines["ERROR_KIND"]) == (1, "Platform"), name
        assert lines["ERROR_TEXT"].startswith(f"Windows error {error_code}"), lines["ERROR_TEXT"]
