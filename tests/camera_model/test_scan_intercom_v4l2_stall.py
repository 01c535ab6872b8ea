"""The role "scan-intercom" with a modelled webcam that stops giving usable frames: it stops
delivering after two frames, or it delivers only frames the driver flags as damaged. The console
waits for each frame with a bounded poll and skips damaged frames only until the deadline, so the
scan still ends at its 120 s limit with QR_SCAN_TIMEOUT, the camera released and nothing
written."""

import time

import pytest

from camera_model_support import ModelRun, write_frames
from scenario_support import BANNER, message_error_line


@pytest.mark.parametrize("case", ["stops delivering", "only damaged frames"])
def test_camera_without_usable_frames_times_out_at_the_limit(tmp_path, case):
    frames = write_frames(tmp_path / "frames", "MJPG", 1280, 720, None, empty=2)
    if case == "stops delivering":
        scenario = {"frames": frames, "then": "stall"}
    else:
        scenario = {"frames": [dict(frames[0], bytesused=1000, error_flag=True)], "then": "repeat"}
    started = time.monotonic()
    run = ModelRun(tmp_path, dict(scenario, listing="webcam-720p60.txt"))
    # A console stuck in a blocking wait or a loop would be killed here, failing the test.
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
