"""Helpers for the black-box tests of the roles "add-intercom" and "scan-intercom".

XDisplay runs a private Xvfb (on a display number the server picks itself) with openbox as the
window manager, and drives windows the way an operator would: wmctrl to close or raise them,
xdotool for key presses, ImageMagick's import for a screenshot. DevelopmentService runs
dev/introduction_service.py on loopback. Console runs the built console and follows its standard
output line by line. write_frames makes the frame files a development build's camera reads.
"""

import hashlib
import json
import os
import pathlib
import queue
import random
import signal
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SOURCE_DIR = pathlib.Path(os.environ.get("QUORVEL_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
BINARY_DIR = pathlib.Path(os.environ.get("QUORVEL_BINARY_DIR", SOURCE_DIR / "build" / "dev"))
CONSOLE = BINARY_DIR / "quorvel-k7-t6v-e-operator2"
DEV_DIR = SOURCE_DIR / "dev"

sys.path.insert(0, str(DEV_DIR))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
import sign_introduction  # noqa: E402
import x_display  # noqa: E402

BANNER = [
    "QUORVEL_K7_W2_T6V_E_OPERATOR2=RUNNING",
    "IMPLEMENTATION_STATE=EXPERIMENTAL",
    "REAL_AUDIO_ENDPOINT_USED=FALSE",
    "TURN_CONFIGURED=FALSE",
    "STUN_SERVER=127.0.0.1:3478",
    "",
]
QR_WINDOW_TITLE = "Quorvel - Scan this QR"
CONSENT_TITLE = "Quorvel"


def signed_introduction_text(seat_id, validity=600):
    """A compact introduction signed by the development authority, as the intercom shows it."""
    record = sign_introduction.sign(sign_introduction.make_record(seat_id, validity=validity))
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def message_error_line(message):
    """The front end's report line for a message error whose text needs no escaping."""
    return 'Error: Other("' + message + '")'


def relationship_id(local_seat, remote_seat, introduction_id):
    digest = hashlib.sha256(f"{local_seat}\n{remote_seat}\n{introduction_id}".encode()).hexdigest()
    return "contact-" + digest[:32]


# ---------------------------------------------------------------------------------------------
# The X display


class XDisplay:
    """Xvfb and openbox on a free display number, stopped on close."""

    def __init__(self, width=1600, height=1200):
        self.name, self._processes = x_display.start_display(width, height, os.environ, 20)

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.name
        return env

    def close(self):
        x_display.stop(reversed(self._processes))

    def _run(self, command):
        return subprocess.run(command, env=self.env(), capture_output=True, timeout=30)

    @staticmethod
    def wait_until(condition, timeout, what):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}")

    def window_titles(self):
        listing = self._run(["wmctrl", "-l"]).stdout.decode(errors="replace")
        # Each line: id, desktop, host, then the title.
        return [line.split(None, 3)[3] if len(line.split(None, 3)) == 4 else ""
                for line in listing.splitlines()]

    def wait_for_window(self, title, timeout=30):
        self.wait_until(lambda: title in self.window_titles(), timeout, f"window {title!r}")

    def close_window(self, title):
        """Closes the window through the window manager, as its close button does."""
        assert self._run(["wmctrl", "-F", "-c", title]).returncode == 0

    def press_key(self, title, key):
        """Raises the window and presses the key in it."""
        assert self._run(["wmctrl", "-F", "-a", title]).returncode == 0
        time.sleep(0.2)
        assert self._run(["xdotool", "key", key]).returncode == 0

    def screenshot_codes(self, folder):
        """The QR codes zbarimg reads from a screenshot of the whole screen, as raw bytes."""
        shot = pathlib.Path(folder) / f"screen-{time.monotonic_ns()}.png"
        assert self._run(["import", "-window", "root", str(shot)]).returncode == 0
        result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", "-Sqrcode.enable",
                                 str(shot)], capture_output=True, timeout=60)
        return result.stdout


# ---------------------------------------------------------------------------------------------
# The development introduction service


class DevelopmentService:
    def __init__(self):
        self._process = subprocess.Popen(
            [sys.executable, str(DEV_DIR / "introduction_service.py"), "--port", "0", "--quiet"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self._process.stdout.readline()
        if not line.startswith("INTRODUCTION_SERVICE_URL="):
            self.close()
            raise RuntimeError("the development introduction service did not start")
        self.url = line.strip().split("=", 1)[1]

    def close(self):
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        self._process.stdout.close()


class FixedIntroductionService:
    """An HTTPS service on loopback that answers every request with the same introduction."""

    def __init__(self, body):
        data = body.encode("utf-8")

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):  # noqa: N802
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.send_response(201)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *_):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(DEV_DIR / "tls" / "service.pem", DEV_DIR / "tls" / "service-key.pem")
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        self.url = f"https://127.0.0.1:{self._server.server_address[1]}"

    def close(self):
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=10)


# ---------------------------------------------------------------------------------------------
# The console


class Console:
    """One run of the console; its standard output is followed line by line."""

    def __init__(self, role, env, launcher=()):
        """`launcher`: a command that ends by running its arguments (the console and the role) in
        its own process, as `sh -c '...; exec "$@"'` does."""
        self._process = subprocess.Popen([*launcher, str(CONSOLE), role], env=env,
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self._new_lines = queue.Queue()
        self._stderr = []
        self._readers = [threading.Thread(target=self._read_stdout, daemon=True),
                         threading.Thread(target=self._read_stderr, daemon=True)]
        for reader in self._readers:
            reader.start()

    def _read_stdout(self):
        for raw in self._process.stdout:
            line = raw.decode("utf-8", errors="replace")
            assert line.endswith("\n") and not line.endswith("\r\n"), repr(line)
            self._new_lines.put(line[:-1])
        self._new_lines.put(None)

    def _read_stderr(self):
        self._stderr.append(self._process.stderr.read())

    def wait_for_line(self, wanted, timeout=60):
        """Waits until a line equal to `wanted` (or starting with it, when it ends in "=")."""
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if line == wanted or (wanted.endswith("=") and line.startswith(wanted)):
                    return line
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"no line {wanted!r} within {timeout} s: {self.lines}")
            try:
                line = self._new_lines.get(timeout=remaining)
            except queue.Empty:
                continue
            if line is None:
                self._new_lines.put(None)
                raise AssertionError(f"console ended without {wanted!r}: {self.lines}")
            self.lines.append(line)

    def send_signal(self, number):
        self._process.send_signal(number)

    def finish(self, timeout=60):
        """Waits for the end of the run; returns (exit status, stdout lines, stderr text)."""
        try:
            status = self._process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
            raise
        for reader in self._readers:
            reader.join(timeout=10)
        while True:
            line = self._new_lines.get()
            if line is None:
                break
            self.lines.append(line)
        return status, self.lines, b"".join(self._stderr).decode("utf-8", errors="replace")


def console_env(local_app_data, seat_id, **extra):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "QUORVEL_CAMERA_FRAMES",
                          "QUORVEL_INTRODUCTION_SERVICE_URL")}
    env["LOCALAPPDATA"] = str(local_app_data)
    env["QUORVEL_SEAT_ID"] = seat_id
    env.update({key: str(value) for key, value in extra.items()})
    return env


# ---------------------------------------------------------------------------------------------
# Frame files


def qr_modules(payload):
    """The module rows of the QR code qrencode makes for the payload (8-bit mode, level M)."""
    ascii_art = subprocess.run(["qrencode", "-t", "ASCII", "-m", "0", "-8", "-l", "M"],
                               input=payload, capture_output=True, check=True).stdout.decode()
    return [[row[i] == "#" for i in range(0, len(row), 2)] for row in ascii_art.splitlines()]


def scene(width, height, seed):
    """A grey scene with a gradient and sensor noise, no code in it."""
    rng = random.Random(seed)
    pixels = bytearray(width * height)
    for y in range(height):
        base = 90 + (y * 80) // height
        row = y * width
        for x in range(0, width, 4):
            value = base + (x * 40) // width + rng.randint(-4, 4)
            pixels[row + x:row + x + 4] = bytes([value]) * min(4, width - x)
    return pixels


def draw_code(pixels, width, height, payload):
    """Draws the payload's code centred, about 70 % of the height tall, on white paper."""
    modules = qr_modules(payload)
    size = len(modules)
    scale = max(2, (height * 7 // 10) // (size + 8))
    side = (size + 8) * scale
    left, top = (width - side) // 2, (height - side) // 2
    for y in range(side):
        row = (top + y) * width + left
        my = y // scale - 4
        line = bytearray(b"\xe6" * side)
        if 0 <= my < size:
            for mx in range(size):
                if modules[my][mx]:
                    start = (mx + 4) * scale
                    line[start:start + scale] = b"\x19" * scale
        pixels[row:row + side] = line


def encode_frame(pixels, width, height, fmt, work):
    """The grey picture in one of the camera formats (colour formats carry it as equal R, G, B)."""
    grey = bytes(pixels)
    if fmt == "gray":
        return grey
    if fmt in ("rgb", "bgr"):
        return bytes(value for g in grey for value in (g, g, g))
    if fmt == "yuyv":
        luma = bytes(16 + g * 219 // 255 for g in grey)
        out = bytearray(width * height * 2)
        out[0::2] = luma
        out[1::2] = b"\x80" * (width * height)
        return bytes(out)
    if fmt == "nv12":
        luma = bytes(16 + g * 219 // 255 for g in grey)
        return luma + b"\x80" * ((width + 1) // 2 * 2 * ((height + 1) // 2))
    if fmt == "mjpeg":
        ppm = pathlib.Path(work) / "frame.ppm"
        ppm.write_bytes(b"P6\n%d %d\n255\n" % (width, height) + bytes(v for g in grey for v in (g, g, g)))
        return subprocess.run(["cjpeg", "-quality", "90", str(ppm)], capture_output=True,
                              check=True).stdout
    raise ValueError(fmt)


def write_frames(folder, fmt, width, height, payload=None, empty_frames=3):
    """Fills the folder with `empty_frames` frames without a code, then (when a payload is given)
    one frame showing its QR code; the camera repeats the last frame."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    for index in range(empty_frames):
        picture = scene(width, height, seed=index)
        (folder / f"{index:03d}-empty-{width}x{height}.{fmt}").write_bytes(
            encode_frame(picture, width, height, fmt, folder.parent))
    if payload is not None:
        picture = scene(width, height, seed=99)
        draw_code(picture, width, height, payload)
        (folder / f"{empty_frames:03d}-code-{width}x{height}.{fmt}").write_bytes(
            encode_frame(picture, width, height, fmt, folder.parent))
    return folder
