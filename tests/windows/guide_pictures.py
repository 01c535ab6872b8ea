#!/usr/bin/python3
"""Takes the operator's guide's pictures from the Windows console of the package under Wine, on
a private X display: the QR window of add-intercom, the consent box of scan-intercom and the
lines of a successful accept. Wine draws the windows' frames itself here (as Windows does), so
the pictures show the windows as an operator sees them. Never edit the pictures by hand: run

    tests/windows/guide_pictures.py [OUTPUT_FOLDER]    (default docs/operator-guide)

after scripts/windows/package.sh. The test windows_package_wine takes them again and holds them
against the ones in the repository.

Without a package (the Windows dependency kit takes long to build), `--driver` takes the QR
window and the consent box from the Win32 platform driver (scripts/build_windows.sh), which
draws them with the console's own Win32 code, and the lines of the successful run from the Linux
console of the build (the same lines as the Windows console's, which the Wine tests check),
its data folder shown as Wine's Windows console shows it."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
os.environ.setdefault("QUORVEL_BINARY_DIR", str(SOURCE / "build" / "dev"))
os.environ.setdefault("QUORVEL_WINDOWS_PACKAGE_DIR", str(SOURCE / "build" / "windows-package"))
for folder in ("support", "introduction_client", "operator_introduction", "windows"):
    sys.path.insert(0, str(HERE.parent / folder))
from console_runner import CONSOLE, console_environment  # noqa: E402
from introduction_services import (  # noqa: E402
    ScriptedService, compact, load_development_ca, signed_introduction, write_server_certificate)
from scenario_support import write_frames  # noqa: E402
from wine_package import PROGRAM, Prefix, the_package, unpack, windows_path  # noqa: E402

QR_WINDOW_TITLE = "Quorvel - Scan this QR"
CONSENT_TITLE = "Quorvel"
# The seats the pictures show: the operator's and an intercom's.
OPERATOR_SEAT = "console-12"
INTERCOM_SEAT = "intercom-lobby-7"
INTERCOM_INTRODUCTION = "intro-lobby-7"
WAIT = 180


def png(source: Path, target: Path):
    """A PNG without the time chunks ImageMagick adds, so that an unchanged picture is unchanged
    byte for byte."""
    subprocess.run(["convert", str(source), "-strip", "-define", "png:exclude-chunks=date,time",
                    str(target)], check=True, timeout=60)


def window_id(env, title):
    found = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], env=env,
                           capture_output=True, text=True).stdout.split()
    return found[-1] if found else None


def wait_for_window(process, env, title):
    deadline = time.monotonic() + WAIT
    while (window := window_id(env, title)) is None:
        if process.poll() is not None:
            raise RuntimeError(f"ended before its window {title!r}: {process.communicate()}")
        if time.monotonic() > deadline:
            raise RuntimeError(f"no window {title!r}")
        time.sleep(0.3)
    time.sleep(2)  # drawn and settled
    return window


def shoot(env, window, target: Path, work: Path):
    shot = work / "shot.png"
    subprocess.run(["import", "-window", window, str(shot)], env=env, check=True, timeout=60)
    png(shot, target)


class PicturePrefix:
    """The unpacked package (or another program) in a Wine prefix of its own (user "operator")
    on a private display, with Wine drawing the window frames."""

    def __init__(self, root: Path, program: Path = None):
        for folder in ("package", "work"):
            shutil.rmtree(root / folder, ignore_errors=True)
        self.program = program or unpack(the_package(), root / "package")
        self.prefix = Prefix(root / "wine", console_environment(USER="operator", LOGNAME="operator"),
                             display=True)
        self.env = dict(self.prefix.env, QUORVEL_SEAT_ID=OPERATOR_SEAT)
        subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                        "/d", "N", "/f"], env=self.env, check=True, capture_output=True, timeout=WAIT)
        self.work = root / "work"
        self.work.mkdir()

    def start(self, *args, **variables):
        return subprocess.Popen(["wine", str(self.program), *args], env=dict(self.env, **variables),
                                cwd=self.program.parent, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def close(self):
        self.prefix.close()


def picture_of_window(wine: PicturePrefix, role, title, target: Path, answer, expected,
                      arguments=(), **variables):
    """Runs the role until its window shows, takes the window's picture, answers it (the
    function given) and checks that the run ends with the expected line."""
    process = wine.start(role, *arguments, **variables)
    try:
        shoot(wine.env, wait_for_window(process, wine.env, title), target, wine.work)
        answer()
        out, err = process.communicate(timeout=WAIT)
    finally:
        if process.poll() is None:
            process.kill()
    if process.returncode != 0 or expected.encode() not in out:
        raise RuntimeError(f"{role} failed: {out!r} {err!r}")


def qr_window(wine: PicturePrefix, target: Path):
    record = signed_introduction(OPERATOR_SEAT, introduction_id="intro-console-12")
    ca_cert, ca_key = load_development_ca()
    cert, key = write_server_certificate(wine.work, ca_cert, ca_key, ["localhost"], ["127.0.0.1"],
                                         "service")

    def close():
        subprocess.run(["wmctrl", "-F", "-c", QR_WINDOW_TITLE], env=wine.env, check=True)

    with ScriptedService(201, compact(record), cert=cert, key=key) as service:
        picture_of_window(wine, "add-intercom", QR_WINDOW_TITLE, target, close, "ADD_INTERCOM=PASS",
                          QUORVEL_INTRODUCTION_SERVICE_URL=service.url())


def consent_box(wine: PicturePrefix, target: Path):
    text = compact(signed_introduction(INTERCOM_SEAT, introduction_id=INTERCOM_INTRODUCTION))
    frames = write_frames(wine.work / "frames", "mjpeg", 640, 480, payload=text.encode())

    def answer_no():
        subprocess.run(["wmctrl", "-F", "-a", CONSENT_TITLE], env=wine.env, check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "n"], env=wine.env, check=True)

    picture_of_window(wine, "scan-intercom", CONSENT_TITLE, target, answer_no,
                      "SCAN_INTERCOM_DECLINE=PASS", QUORVEL_CAMERA_FRAMES=windows_path(frames))


def successful_run(wine: PicturePrefix):
    """The lines of an accept by the Windows console."""
    introduction = wine.program.parent / "lobby.json"
    introduction.write_text(json.dumps(signed_introduction(
        INTERCOM_SEAT, introduction_id="intro-lobby-8"), indent=2), encoding="utf-8")
    process = wine.start("accept", "lobby.json")
    out, err = process.communicate(timeout=WAIT)
    introduction.unlink()
    if process.returncode != 0:
        raise RuntimeError(f"accept failed: {out!r} {err!r}")
    return out.decode().splitlines()


def render_run(lines, text_target: Path, picture_target: Path, work: Path):
    """The lines as a Command Prompt in the console's folder shows them."""
    prompt = f"C:\\Quorvel\\{PROGRAM}>"
    lines = [f"{prompt}{PROGRAM} accept lobby.json", *lines, "", prompt]
    text_target.write_text("\n".join(lines) + "\n", encoding="utf-8")
    rendered = work / "run.png"
    subprocess.run(["convert", "-background", "#0c0c0c", "-fill", "#cccccc", "-font",
                    "DejaVu-Sans-Mono", "-pointsize", "13", "-bordercolor", "#0c0c0c", "-border",
                    "10", "label:" + "\n".join(lines).replace("\\", "\\\\").replace("%", "%%"),
                    str(rendered)], check=True, timeout=60)
    png(rendered, picture_target)


# --- without a package: the platform driver and the Linux console ---

DRIVER = Path(os.environ.get("QUORVEL_WIN32_DRIVER",
                            SOURCE / "build" / "windows" / "quorvel-win32-platform-driver.exe"))
WRITE_QR_MODULES = os.environ.get("QUORVEL_WRITE_QR_MODULES",
                                  Path(os.environ["QUORVEL_BINARY_DIR"]) / "tests" / "windows" /
                                  "write_qr_modules")
# The consent box's text as the scan's consent_text writes it.
CONSENT_TEXT = (f"Verified Quorvel introduction.\n\nFrom seat:\n{INTERCOM_SEAT}\n\n"
                f"Introduction:\n{INTERCOM_INTRODUCTION}\n\nAccept this contact?")
WINE_DATA_ROOT = "C:\\users\\operator\\AppData\\Local"


def driver_pictures(wine: PicturePrefix, output: Path):
    introduction = wine.work / "intro-console-12.json"
    introduction.write_text(compact(signed_introduction(OPERATOR_SEAT,
                                                        introduction_id="intro-console-12")))
    modules = wine.work / "intro-console-12.modules"
    subprocess.run([str(WRITE_QR_MODULES), str(introduction), str(modules)], check=True,
                   capture_output=True, timeout=60)
    done = subprocess.run(["wine", str(DRIVER), "write-qr-bitmap", windows_path(modules),
                           windows_path(introduction)], env=wine.env, capture_output=True,
                          timeout=WAIT, check=True)
    side = re.search(rb"^SIDE=(\d+)", done.stdout, re.M).group(1).decode()
    bitmap = introduction.with_name("intro-console-12.native-qr.bmp")

    def close():
        subprocess.run(["wmctrl", "-F", "-c", QR_WINDOW_TITLE], env=wine.env, check=True)

    def answer_no():
        subprocess.run(["wmctrl", "-F", "-a", CONSENT_TITLE], env=wine.env, check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "n"], env=wine.env, check=True)

    picture_of_window(wine, "window", QR_WINDOW_TITLE, output / "qr-window.png", close,
                      "NATIVE_QR_WINDOW=CLOSED", arguments=[windows_path(bitmap), side])
    picture_of_window(wine, "ask", CONSENT_TITLE, output / "consent-box.png", answer_no,
                      "ANSWER=", arguments=[CONSENT_TITLE, CONSENT_TEXT])


def linux_successful_run(work: Path):
    """The Linux console's lines of the same accept, its data folder shown as Wine's."""
    data = work / "linux-data"
    data.mkdir()
    introduction = work / "lobby.json"
    introduction.write_text(json.dumps(signed_introduction(
        INTERCOM_SEAT, introduction_id="intro-lobby-8"), indent=2), encoding="utf-8")
    done = subprocess.run([CONSOLE, "accept", "lobby.json"],
                          env=console_environment(LOCALAPPDATA=str(data),
                                                  QUORVEL_SEAT_ID=OPERATOR_SEAT),
                          cwd=work, capture_output=True, text=True, timeout=60, check=True)
    lines = []
    for line in done.stdout.splitlines():
        if str(data) in line:
            head, tail = line.split(str(data), 1)
            line = head + WINE_DATA_ROOT + tail.replace("/", "\\")
        lines.append(line)
    return lines


def take_pictures(output: Path, root: Path, driver=False):
    """Writes qr-window.png, consent-box.png, successful-run.png and successful-run.txt."""
    for tool in ("import", "convert", "xdotool", "wmctrl"):
        if not shutil.which(tool):
            raise RuntimeError(f"{tool} is missing: run scripts/setup.sh")
    output.mkdir(parents=True, exist_ok=True)
    wine = PicturePrefix(root, DRIVER if driver else None)
    try:
        if driver:
            driver_pictures(wine, output)
            lines = linux_successful_run(wine.work)
        else:
            qr_window(wine, output / "qr-window.png")
            consent_box(wine, output / "consent-box.png")
            lines = successful_run(wine)
        render_run(lines, output / "successful-run.txt", output / "successful-run.png", wine.work)
    finally:
        wine.close()


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if a != "--driver"]
    target = Path(arguments[0]) if arguments else SOURCE / "docs" / "operator-guide"
    with tempfile.TemporaryDirectory(prefix="quorvel-guide-pictures-") as scratch:
        take_pictures(target.resolve(), Path(scratch), driver="--driver" in sys.argv)
    print(f"pictures written to {target}")
