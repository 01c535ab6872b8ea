"""The role "scan-intercom" with a modelled webcam that stops delivering frames after two: the
console waits for each frame with a bounded poll, so the scan still ends at its 120 s limit with
QR_SCAN_TIMEOUT, the camera released and nothing written."""

import time

from camera_model_support import ModelRun, write_frames
from scenario_support import BANNER, message_error_line


def test_stalled_camera_times_out_at_the_limit(tmp_path):
    frames = write_frames(tmp_path / "frames", "MJPG", 1280, 720, None, empty=2)
    started = time.monotonic()
    run = ModelRun(tmp_path, {"listing": "webcam-720p60.txt", "frames": frames, "then": "stall"})
    # A console stuck in a blocking wait would be killed here, failing the test.
    status, lines, errors = run.finish(timeout=180)
    elapsed = time.monotonic() - started
    assert status == 1
    assert errors == message_error_line("QR_SCAN_TIMEOUT") + "\n"
    assert lines == BANNER + ["ROLE=scan-intercom", "SCAN_INTERCOM=START", "CAMERA_QR_SCAN=START",
                              "CAMERA_STREAM_OPEN=PASS"]
    assert elapsed >= 120
    assert "wait without a limit on a stalled camera" not in run.log()
    assert [line for line in run.log() if line.startswith("VIDIOC_DQBUF ")] != []
    run.assert_camera_released()
    assert not run.data.exists()
