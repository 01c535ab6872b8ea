"""The packaged Windows console's camera (src/platform/camera_win32.cpp) run under Wine against a
model of Media Foundation: "scan-intercom" as an operator runs it, with camera 0 a scripted
webcam.

The model (media_foundation_model/) is three DLLs named mfplat.dll, mf.dll and mfreadwrite.dll,
cross-compiled here with mingw-w64. The console loads Media Foundation from System32 only
(LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32), never from beside the program, so the model
is put into the system32 folder of this test's own Wine prefix, and WINEDLLOVERRIDES makes Wine
take those files ("native") instead of its builtin Media Foundation. Each run checks that the
model was the one loaded: its log must exist and begin with MFStartup; one run also reads Wine's
own loader trace.

A scenario file (QUORVEL_MEDIA_FOUNDATION_MODEL) scripts the device: its native types (from
real webcams' `v4l2-ctl --list-formats-ext` listings, tests/camera_model/cameras, with the V4L2
formats under their Media Foundation subtypes), what activation answers, how samples carry their
picture, and the stream. The model's log tells which native type the console set and what
happened to every read; at MFShutdown it names the model's objects still alive, which must be
none."""
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE.parent / "operator_introduction"))
from console_runner import console_environment  # noqa: E402
from scenario_support import (  # noqa: E402
    draw_code, encode_frame, message_error_line, relationship_id, scene,
    signed_introduction_text)
from wine_package import Prefix, the_package, unpack, windows_path  # noqa: E402
from x_display import answer_box  # noqa: E402

WINE_ROOT = Path(os.environ.get("QUORVEL_WINE_CAMERA_MODEL_ROOT", "/tmp/quorvel-camera-model"))
MODEL_SOURCES = HERE / "media_foundation_model"
CAMERAS = HERE.parent / "camera_model" / "cameras"
TRIPLE = "x86_64-w64-mingw32"
LOCAL_SEAT = "console-1"
INTERCOM_SEAT = "intercom-garage-3"
CONSENT_TITLE = "Quorvel"
RUN_TIMEOUT = 240  # the stall case waits out the scan's 120 s
OPEN_LINES = ["ROLE=scan-intercom", "SCAN_INTERCOM=START", "CAMERA_QR_SCAN=START",
              "CAMERA_STREAM_OPEN=PASS"]
# Lines of the model's log that show a fault of the program (or of a scenario). A reader
# released with a read still pending is counted too: the console flushes first, so that no
# OnReadSample runs into a camera being taken down.
FAULTS = ("unmodelled call", "scenario problem", "while locked", "not locked",
          "after MF_SOURCE_READERF_ERROR", "while a read is pending",
          "source reader released with", "without MFStartup", "without Shutdown")


def build_model(folder: Path):
    """mfplat.dll holds the model; mf.dll and mfreadwrite.dll forward their calls to it."""
    compiler = f"{TRIPLE}-g++-posix"
    assert shutil.which(compiler), f"{compiler} is missing: run scripts/setup.sh"
    folder.mkdir(parents=True, exist_ok=True)
    sources = [MODEL_SOURCES / name for name in
               ("model_state.cpp", "model_objects.cpp", "model_reader.cpp", "model_exports.cpp")]
    subprocess.run(
        [compiler, "-std=c++20", "-O1", "-s", "-shared", "-static", f"-I{MODEL_SOURCES}",
         f"-I{HERE.parent / 'camera_model'}", "-o", str(folder / "mfplat.dll"), *map(str, sources),
         str(HERE.parent / "camera_model" / "v4l2_listing.cpp"), str(MODEL_SOURCES / "mfplat.def"),
         "-lmfuuid", "-lole32", "-luuid"], check=True, timeout=600)
    for name in ("mf", "mfreadwrite"):
        subprocess.run([f"{TRIPLE}-gcc-posix", "-O1", "-s", "-shared", "-o",
                        str(folder / f"{name}.dll"), str(MODEL_SOURCES / "forwarder.c"),
                        str(MODEL_SOURCES / f"{name}.def")], check=True, timeout=120)


class Lab:
    """The unpacked package, the model in the system32 folder of a Wine prefix of its own, and a
    private X display for the consent box."""

    def __init__(self, root: Path):
        package = the_package()
        shutil.rmtree(root, ignore_errors=True)
        build_model(root / "model")
        self.program = unpack(package, root / "app")
        self.prefix = Prefix(root / "wine", console_environment(), display=True)
        system32 = root / "wine" / "prefix" / "drive_c" / "windows" / "system32"
        for name in ("mfplat.dll", "mf.dll", "mfreadwrite.dll"):
            shutil.copy(root / "model" / name, system32 / name)
        self.env = dict(self.prefix.env, QUORVEL_SEAT_ID=LOCAL_SEAT,
                        WINEDLLOVERRIDES=self.prefix.env["WINEDLLOVERRIDES"]
                        + ";mfplat,mf,mfreadwrite=n")
        self.env.pop("QUORVEL_CAMERA_FRAMES", None)
        self.data = self.prefix.data_root / "Quorvel"

    def close(self):
        self.prefix.close()

    def start(self, scenario: Path, **variables):
        shutil.rmtree(self.data, ignore_errors=True)
        env = dict(self.env, QUORVEL_MEDIA_FOUNDATION_MODEL=windows_path(scenario), **variables)
        return subprocess.Popen(["wine", str(self.program), "scan-intercom"], env=env,
                                cwd=scenario.parent, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)


@pytest.fixture(scope="module")
def lab():
    made = Lab(WINE_ROOT)
    yield made
    made.close()


class Frames:
    """Frame files in a camera's output format, top row first, written into `folder`."""

    def __init__(self, folder: Path, payload: bytes):
        self.folder, self.payload, self.count = folder, payload, 0
        folder.mkdir(parents=True, exist_ok=True)

    def file(self, fmt, width, height, code=False):
        pixels = scene(width, height, self.count)
        if code:
            draw_code(pixels, width, height, self.payload)
        self.count += 1
        path = self.folder / f"{self.count:02d}-{width}x{height}.{fmt}"
        path.write_bytes(encode_frame(pixels, width, height, fmt, self.folder))
        return "frame " + windows_path(path)


def listing(name):
    return "listing " + windows_path(CAMERAS / name)


# Scenarios as (device lines, stream lines); `f` makes frame lines. RGB24 lies in memory as blue,
# green, red: the grey test pictures have equal components, so "rgb" frames serve as they are.
def highest_rate_mjpeg(f):
    return [listing("webcam-720p60.txt"), "buffer 2d 0"], [
        f.file("nv12", 1280, 720), f.file("nv12", 1280, 720, code=True)]


def padded_yuy2(f):
    return [listing("game-camera-yuyv.txt"), "buffer 2d 64"], [
        f.file("yuyv", 320, 240), f.file("yuyv", 320, 240, code=True)]


def padded_nv12(f):
    return [listing("laptop-720p.txt"), "buffer 2d 128"], [
        f.file("nv12", 640, 480), f.file("nv12", 640, 480, code=True)]


def unreadable_fastest(f):
    # A board camera's sensor format (I420, as Windows lists V4L2's YU12) is the fastest; the
    # console reads none of I420, so the fastest type it can read is chosen.
    return ["type I420 640 480 60 1", "type YUY2 640 480 30 1", "type YUY2 320 240 30 1"], [
        f.file("yuyv", 640, 480), f.file("yuyv", 640, 480, code=True)]


def two_cameras(f):
    # Camera 0 is the first device the system lists; the second one here would refuse to start.
    return [listing("laptop-720p.txt"), f.file("nv12", 640, 480, code=True),
            "device Document Camera", listing("webcam-720p60.txt"),
            "activate E_ACCESSDENIED"], []


def rgb24_2d(f):
    return ["type YUY2 640 480 15 1", "type RGB24 640 480 30 1", "rows bottom-up",
            "buffer 2d 0"], [f.file("rgb", 640, 480), f.file("rgb", 640, 480, code=True)]


def rgb24_plain(f):
    return ["type YUY2 640 480 15 1", "type RGB24 640 480 30 1", "rows bottom-up",
            "buffer plain"], [f.file("rgb", 640, 480), f.file("rgb", 640, 480, code=True)]


def plain_without_stride(f):
    return [listing("webcam-1080p30.txt"), "buffer plain", "stride none"], [
        f.file("nv12", 1920, 1080, code=True)]


def ticks_and_gaps(f):
    return [listing("laptop-720p.txt")], [
        "tick", f.file("nv12", 640, 480), "tick", "wait 700", "tick", "tick",
        f.file("nv12", 640, 480, code=True)]


def type_change(f):
    return [listing("laptop-720p.txt")], [
        f.file("nv12", 640, 480), "resize 1280 720", f.file("nv12", 1280, 720, code=True)]


def device(name="Model Webcam"):
    return f'camera 0 ({name})'


# (name, scenario, expected: "accepted", or the error line; the native type the console must
#  set, as the model logs it; lines the model's log must hold)
CASES = [
    ("highest frame rate, MJPEG read as NV12", highest_rate_mjpeg, "accepted",
     "MJPG 1280x720 60000/1000", ["SetCurrentMediaType NV12 from MJPG: decoded, 1280x720"]),
    ("padded pitch, YUY2", padded_yuy2, "accepted", "YUY2 320x240 187000/1000",
     ["OnReadSample S_OK frame YUY2 320x240 in a 2-D buffer"]),
    ("padded pitch, NV12 decoded from MJPEG", padded_nv12, "accepted", "MJPG 640x480 30000/1000",
     ["OnReadSample S_OK frame NV12 640x480 in a 2-D buffer"]),
    ("fastest type unreadable, next fastest chosen", unreadable_fastest, "accepted",
     "YUY2 640x480 30/1", ["OnReadSample S_OK frame YUY2 640x480 in a 2-D buffer"]),
    ("two cameras, the first one used", two_cameras, "accepted", "MJPG 640x480 30000/1000",
     ["MFEnumDeviceSources video capture: 2", "ActivateObject device 0: S_OK"]),
    ("bottom-up RGB24, 2-D buffer", rgb24_2d, "accepted", "RGB24 640x480 30/1",
     ["OnReadSample S_OK frame RGB24 640x480 in a 2-D buffer"]),
    ("bottom-up RGB24, plain buffer", rgb24_plain, "accepted", "RGB24 640x480 30/1",
     ["OnReadSample S_OK frame RGB24 640x480 in a plain buffer"]),
    ("plain buffer, no default stride", plain_without_stride, "accepted",
     "MJPG 1920x1080 30000/1000", ["OnReadSample S_OK frame NV12 1920x1080 in a plain buffer"]),
    ("stream ticks and gaps", ticks_and_gaps, "accepted", "MJPG 640x480 30000/1000",
     ["OnReadSample S_OK stream tick"]),
    ("current type changes mid-stream", type_change, "accepted", "MJPG 640x480 30000/1000",
     ["the current type changes to 1280x720",
      "OnReadSample S_OK frame NV12 1280x720 in a 2-D buffer, current type changed"]),
    ("privacy switch off", lambda f: ([listing("laptop-720p.txt"), "activate E_ACCESSDENIED"], []),
     'Error: Camera("' + device() + ": ActivateObject: access to the camera is turned off in "
     "Windows' camera privacy settings (Settings > Privacy & security > Camera: camera access, "
     'and let desktop apps access your camera)")', None, ["ActivateObject device 0: E_ACCESSDENIED"]),
    ("device in use by another program",
     lambda f: ([listing("laptop-720p.txt")], ["fail MF_E_HW_MFT_FAILED_START_STREAMING"]),
     'Error: Camera("' + device() + ": ReadSample: 0xC00D3704 the camera could not start "
     'streaming (another program may be using it)")', "MJPG 640x480 30000/1000",
     ["OnReadSample MF_E_HW_MFT_FAILED_START_STREAMING error"]),
    ("device lost mid-stream",
     lambda f: ([listing("laptop-720p.txt")], [
         f.file("nv12", 640, 480), "fail MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED"]),
     'Error: Camera("' + device() + ": ReadSample: 0xC00D3EA2 the camera is no longer present "
     '(unplugged or turned off)")', "MJPG 640x480 30000/1000",
     ["OnReadSample MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED error"]),
    ("camera taken over by another program",
     lambda f: ([listing("laptop-720p.txt")], [
         f.file("nv12", 640, 480), "fail MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED"]),
     'Error: Camera("' + device() + ": ReadSample: 0xC00D3EA3 another program has taken the "
     'camera over")', "MJPG 640x480 30000/1000",
     ["OnReadSample MF_E_VIDEO_RECORDING_DEVICE_PREEMPTED error"]),
    ("end of stream", lambda f: ([listing("laptop-720p.txt")], [f.file("nv12", 640, 480), "end"]),
     'Error: Camera("' + device() + ': ReadSample: the camera ended its stream")',
     "MJPG 640x480 30000/1000", ["OnReadSample S_OK end of stream"]),
    ("stall: the scan's time limit ends it",
     lambda f: ([listing("laptop-720p.txt")], [f.file("nv12", 640, 480), "stall"]),
     message_error_line("QR_SCAN_TIMEOUT"), "MJPG 640x480 30000/1000",
     ["Flush with 1 read pending", "OnFlush"]),
]


def write_scenario(folder: Path, make, payload: bytes, log: Path):
    device_lines, stream = make(Frames(folder / "frames", payload))
    scenario = folder / "camera.txt"
    scenario.write_text("\n".join([f"log {windows_path(log)}", "device Model Webcam",
                                   *device_lines, *stream]) + "\n")
    return scenario


def stored(data: Path):
    return sorted(p for p in data.rglob("*") if p.is_file()) if data.exists() else []


@pytest.mark.parametrize("name, make, expected, native, logged", CASES, ids=[c[0] for c in CASES])
def test_scan_through_the_media_foundation_model(lab, tmp_path, name, make, expected, native,
                                                 logged):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    log_path = tmp_path / "model.log"
    scenario = write_scenario(tmp_path, make, introduction.encode(), log_path)
    process = lab.start(scenario)
    if expected == "accepted":
        answer_box(process, lab.env, CONSENT_TITLE, ["Return"], RUN_TIMEOUT)
    stdout, stderr = process.communicate(timeout=RUN_TIMEOUT)
    lines, errors = stdout.decode().splitlines(), stderr.decode()
    assert log_path.exists(), "the model was not loaded: Wine's own Media Foundation ran"
    log = log_path.read_text().splitlines()
    trace = f"{lines}\n{errors}\n" + "\n".join(log)
    assert log[0] == "MFStartup lite", trace

    if expected == "accepted":
        record = json.loads(introduction)["introduction"]
        contact_id = relationship_id(LOCAL_SEAT, INTERCOM_SEAT, record["introduction_id"])
        assert (process.returncode, errors) == (0, ""), trace
        assert lines[6:11] == OPEN_LINES + ["QR_PAYLOAD_DECODED=PASS"], trace
        assert lines[-1] == "SCAN_INTERCOM_ACCEPT=PASS", trace
        files = stored(lab.data)
        scans = [p for p in files if p.parent.name == "Inbound"]
        assert [p.read_bytes() for p in scans] == [introduction.encode()], files
        assert [p.name for p in files if p.parent.name == "Contacts"] == [f"{contact_id}.json"]
    else:
        assert process.returncode == 1, trace
        assert errors == expected + "\n", trace
        # The stream counts as open once a native type is set; activation fails before that.
        assert lines[6:] == (OPEN_LINES if native else OPEN_LINES[:-1]), trace
        assert not lab.data.exists(), f"{name}: nothing is stored, yet {stored(lab.data)}"

    set_types = [line for line in log if line.startswith("SetCurrentMediaType native ")]
    if native is None:
        assert set_types == [], trace
    else:
        assert len(set_types) == 1 and set_types[0].endswith(": " + native), trace
    for wanted in logged:
        assert wanted in log, f"{name}: no {wanted!r} in the model's log\n{trace}"
    assert [line for line in log if any(fault in line for fault in FAULTS)] == [], trace
    # Everything released, reader and source included, before Media Foundation shut down.
    assert log[-1] == "MFShutdown, alive: nothing", trace
    if native is not None:
        assert "source reader released" in log and "media source shut down" in log, trace


def test_wine_loads_the_model_from_system32(lab, tmp_path):
    """Wine's loader trace: the three DLLs come from system32 and are the model's files (native),
    not Wine's builtin Media Foundation."""
    log_path = tmp_path / "model.log"
    scenario = write_scenario(tmp_path, lambda f: ([listing("laptop-720p.txt")], ["end"]),
                              b"", log_path)
    process = lab.start(scenario, WINEDEBUG="+loaddll")
    _, stderr = process.communicate(timeout=RUN_TIMEOUT)
    loaded = [line for line in stderr.decode(errors="replace").splitlines()
              if "Loaded" in line and "\\mf" in line.lower()]
    for name in ("mfplat", "mf", "mfreadwrite"):
        wanted = f'C:\\\\windows\\\\system32\\\\{name}.dll" at '
        assert any(wanted in line and line.endswith(": native") for line in loaded), loaded
    assert log_path.read_text().splitlines()[-1] == "MFShutdown, alive: nothing"
