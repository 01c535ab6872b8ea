"""The role "scan-intercom" with camera 0 a modelled USB webcam: the console's own V4L2 code
enumerates the camera's formats, sets the fastest mode, maps the buffers, waits for frames with
poll and reads them; faults of real webcams end in the camera error naming the device, the
operation and the system's reason, with the camera released and nothing written."""

import json

import pytest

from camera_model_support import ModelRun, write_frames
from scenario_support import BANNER, message_error_line, signed_introduction_text

INTERCOM_SEAT = "intercom-garage-3"
START_LINES = ["ROLE=scan-intercom", "SCAN_INTERCOM=START", "CAMERA_QR_SCAN=START"]
OPEN_LINES = START_LINES + ["CAMERA_STREAM_OPEN=PASS"]


def camera_error_line(text):
    return 'Error: Camera("' + text + '")'


@pytest.mark.parametrize("camera, fourcc, size, interval, extra", [
    # MJPEG without Huffman tables, bytesused well below the buffer, at every size.
    ("webcam-1080p30.txt", "MJPG", (1920, 1080), "1000/30000", {}),
    ("webcam-720p60.txt", "MJPG", (1280, 720), "1000/60000", {}),
    ("laptop-720p.txt", "MJPG", (640, 480), "1000/30000", {}),
    ("board-camera-stepwise.txt", "MJPG", (1296, 972), "1000/60000", {}),
    ("game-camera-yuyv.txt", "YUYV", (320, 240), "1000/187000", {}),
    # A camera that lists no sizes: its current format is used.
    ("capture-no-sizes.txt", "YUYV", (640, 480), None,
     {"current": {"fourcc": "YUYV", "width": 640, "height": 480}}),
    # Interrupted calls and a poll followed by an empty dequeue are waited out.
    ("game-camera-yuyv.txt", "YUYV", (320, 240), "1000/187000", {"eintr": True, "eagain": True}),
])
def test_scan_reads_the_code_through_v4l2(tmp_path, camera, fourcc, size, interval, extra):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    frames = write_frames(tmp_path / "frames", fourcc, *size, introduction.encode())
    run = ModelRun(tmp_path, dict({"listing": camera, "frames": frames}, **extra))
    status, lines, errors = run.finish()
    # No display: the consent box gives no answer, after the scan was stored and verified.
    assert (status, errors) == (1, message_error_line("ACCEPT_DIALOG_RESULT_INVALID:0") + "\n")
    record = json.loads(introduction)["introduction"]
    assert lines == BANNER + OPEN_LINES + [
        "QR_PAYLOAD_DECODED=PASS",
        "REMOTE_INTRODUCTION_VERIFIED=TRUE",
        "REMOTE_SEAT_ID=" + INTERCOM_SEAT,
        "INTRODUCTION_ID=" + record["introduction_id"],
    ]
    scans = list((run.data / "Quorvel" / "Introductions" / "Inbound").iterdir())
    assert [scan.read_bytes() for scan in scans] == [introduction.encode()]

    log = run.log()
    assert log[0] == "open nonblocking"
    assert f"VIDIOC_S_FMT {fourcc} {size[0]}x{size[1]}" in log
    if interval:
        assert f"VIDIOC_S_PARM {interval}" in log
    dequeued = [line for line in log if line.startswith("VIDIOC_DQBUF ")]
    assert len(dequeued) >= len(frames)
    if fourcc == "MJPG":
        mapped = int(next(line for line in log if line.startswith("mmap ")).split()[1])
        assert all(int(line.split()[2]) < mapped for line in dequeued)
    run.assert_camera_released()


def test_frame_the_driver_flags_as_damaged_is_skipped(tmp_path):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    frames = write_frames(tmp_path / "frames", "YUYV", 320, 240, introduction.encode(), empty=1)
    # A frame cut short by a lost USB packet, flagged by the driver, comes before the code.
    frames.insert(1, {"file": frames[0]["file"], "bytesused": 4096, "error_flag": True})
    run = ModelRun(tmp_path, {"listing": "game-camera-yuyv.txt", "frames": frames})
    status, lines, errors = run.finish()
    assert errors == message_error_line("ACCEPT_DIALOG_RESULT_INVALID:0") + "\n"
    assert "QR_PAYLOAD_DECODED=PASS" in lines
    run.assert_camera_released()


def yuyv_frames(tmp_path, **code_frame):
    return write_frames(tmp_path / "frames", "YUYV", 320, 240, None, empty=2) + [
        dict({"file": str(tmp_path / "frames" / "empty-0.YUYV")}, **code_frame)]


FAULTS = [
    # (name, scenario, lines printed after the banner, error text)
    ("no camera", {"present": False}, START_LINES,
     "/dev/video0: open: No such file or directory"),
    ("permission denied", {"open_error": "EACCES"}, START_LINES,
     "/dev/video0: open: Permission denied"),
    ("held by a video-call program at format", {"errors": {"VIDIOC_S_FMT": "EBUSY"}}, START_LINES,
     "/dev/video0: VIDIOC_S_FMT: Device or resource busy"),
    ("held by a video-call program at stream start", {"errors": {"VIDIOC_STREAMON": "EBUSY"}},
     START_LINES, "/dev/video0: VIDIOC_STREAMON: Device or resource busy"),
    ("unplugged mid-stream", {"then": "unplug"}, OPEN_LINES,
     "/dev/video0: VIDIOC_DQBUF: No such device"),
    ("frame shorter than its format", {"short": 1000}, OPEN_LINES,
     "/dev/video0: VIDIOC_DQBUF: short frame of 1000 bytes, 153600 expected"),
]


@pytest.mark.parametrize("name, scenario, printed, error", FAULTS, ids=[f[0] for f in FAULTS])
def test_camera_faults_end_in_the_camera_error(tmp_path, name, scenario, printed, error):
    scenario = dict(scenario, listing="game-camera-yuyv.txt")
    short = scenario.pop("short", None)
    scenario["frames"] = (yuyv_frames(tmp_path, bytesused=short) if short
                          else write_frames(tmp_path / "frames", "YUYV", 320, 240, None, empty=2))
    run = ModelRun(tmp_path, scenario)
    status, lines, errors = run.finish()
    assert status == 1
    assert errors == camera_error_line(error) + "\n"
    assert lines == BANNER + printed
    assert not run.data.exists(), "nothing is written"
    if scenario.get("present", True) and "open_error" not in scenario:
        run.assert_camera_released()
