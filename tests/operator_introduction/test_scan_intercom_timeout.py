"""The role "scan-intercom" with no QR code in view: after 120 s it gives up with QR_SCAN_TIMEOUT
and writes nothing."""

import time

from scenario_support import BANNER, Console, console_env, message_error_line, write_frames


def test_frames_without_a_code_time_out_after_120_seconds(tmp_path):
    frames = write_frames(tmp_path / "frames", "gray", 640, 480, payload=None, empty_frames=3)
    started = time.monotonic()
    run = Console("scan-intercom", console_env(tmp_path / "data", "seat-operator-timeout",
                                               QUORVEL_CAMERA_FRAMES=frames))
    status, lines, errors = run.finish(timeout=300)
    elapsed = time.monotonic() - started
    assert status == 1
    assert errors == message_error_line("QR_SCAN_TIMEOUT") + "\n"
    assert lines == BANNER + [
        "ROLE=scan-intercom",
        "SCAN_INTERCOM=START",
        "CAMERA_QR_SCAN=START",
        "CAMERA_STREAM_OPEN=PASS",
    ]
    assert elapsed >= 120
    assert not (tmp_path / "data").exists()
