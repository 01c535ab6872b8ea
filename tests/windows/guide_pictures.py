#!/usr/bin/python3
"""Takes the operator's guide's pictures from the Windows console of the package under Wine, on
a private X display: the QR window of add-intercom, the consent box of scan-intercom and the
lines of a successful accept. Wine draws the windows' frames itself here (as Windows does), so
the pictures show the windows as an operator sees them. Never edit the pictures by hand: run

    tests/windows/guide_pictures.py [OUTPUT_FOLDER]    (default docs/operator-guide)

after scripts/windows/package.sh. The test windows_package_wine takes them again and holds them
against the ones kept in the repository."""
import json
import os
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
from console_runner import console_environment  # noqa: E402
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
    """The unpacked package in a Wine prefix of its own (user "operator") on a private display,
    with Wine drawing the window frames."""

    def __init__(self, root: Path):
        for folder in ("package", "work"):
            shutil.rmtree(root / folder, ignore_errors=True)
        self.program = unpack(the_package(), root / "package")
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
                      **variables):
    """Runs the role until its window shows, takes the window's picture, answers it (the
    function given) and checks that the run ends with the expected line."""
    process = wine.start(role, **variables)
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


def successful_run(wine: PicturePrefix, text_target: Path, picture_target: Path):
    """The lines of an accept as a Command Prompt in the console's folder shows them."""
    introduction = wine.program.parent / "lobby.json"
    introduction.write_text(json.dumps(signed_introduction(
        INTERCOM_SEAT, introduction_id="intro-lobby-8"), indent=2), encoding="utf-8")
    process = wine.start("accept", "lobby.json")
    out, err = process.communicate(timeout=WAIT)
    introduction.unlink()
    if process.returncode != 0:
        raise RuntimeError(f"accept failed: {out!r} {err!r}")
    prompt = f"C:\\Quorvel\\{PROGRAM}>"
    lines = [f"{prompt}{PROGRAM} accept lobby.json", *out.decode().splitlines(), "", prompt]
    text_target.write_text("\n".join(lines) + "\n", encoding="utf-8")
    rendered = wine.work / "run.png"
    subprocess.run(["convert", "-background", "#0c0c0c", "-fill", "#cccccc", "-font",
                    "DejaVu-Sans-Mono", "-pointsize", "13", "-bordercolor", "#0c0c0c", "-border",
                    "10", f"label:@{text_target}", str(rendered)], check=True, timeout=60)
    png(rendered, picture_target)


def take_pictures(output: Path, root: Path):
    """Writes qr-window.png, consent-box.png, successful-run.png and successful-run.txt."""
    for tool in ("import", "convert", "xdotool", "wmctrl"):
        if not shutil.which(tool):
            raise RuntimeError(f"{tool} is missing: run scripts/setup.sh")
    output.mkdir(parents=True, exist_ok=True)
    wine = PicturePrefix(root)
    try:
        qr_window(wine, output / "qr-window.png")
        consent_box(wine, output / "consent-box.png")
        successful_run(wine, output / "successful-run.txt", output / "successful-run.png")
    finally:
        wine.close()


if __name__ == "__main__":
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else SOURCE / "docs" / "operator-guide"
    with tempfile.TemporaryDirectory(prefix="quorvel-guide-pictures-") as scratch:
        take_pictures(target.resolve(), Path(scratch))
    print(f"pictures written to {target}")
