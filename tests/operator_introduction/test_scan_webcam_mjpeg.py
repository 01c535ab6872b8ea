"""scan-intercom on MJPEG frames as webcams send them: the frame showing the code carries no
Huffman tables (the decoder must use the standard ones), and the frames before it bring tables
of their own. The code must be read whatever those earlier frames held."""

import pathlib
import struct
import subprocess

from scenario_support import (BANNER, Console, console_env, draw_code, message_error_line, scene)

WIDTH, HEIGHT = 640, 480
PAYLOAD = b"https://intercom.example/lobby-7"  # read, then refused as not JSON: no consent box


def jpeg(pixels, work, *options):
    ppm = pathlib.Path(work) / "frame.ppm"
    ppm.write_bytes(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + bytes(v for g in pixels for v in (g, g, g)))
    return subprocess.run(["cjpeg", "-quality", "90", *options, str(ppm)], capture_output=True,
                          check=True).stdout


def without_huffman_tables(data):
    """The JPEG without its DHT segments, as a webcam's MJPEG frame."""
    out = bytearray(data[:2])
    at = 2
    while data[at] == 0xFF and data[at + 1] != 0xDA:
        length = struct.unpack(">H", data[at + 2:at + 4])[0] + 2
        if data[at + 1] != 0xC4:
            out += data[at:at + length]
        at += length
    return bytes(out + data[at:])


def test_code_in_a_frame_without_tables_after_frames_with_their_own(tmp_path):
    frames = tmp_path / "frames"
    frames.mkdir()
    for index in range(3):
        # Optimized coding: Huffman tables made for each picture, unlike the standard ones.
        (frames / f"{index:03d}-scene-{WIDTH}x{HEIGHT}.mjpeg").write_bytes(
            jpeg(scene(WIDTH, HEIGHT, seed=index), tmp_path, "-optimize"))
    picture = scene(WIDTH, HEIGHT, seed=99)
    draw_code(picture, WIDTH, HEIGHT, PAYLOAD)
    code_frame = without_huffman_tables(jpeg(picture, tmp_path))
    assert b"\xff\xc4" not in code_frame[:code_frame.index(b"\xff\xda")]
    (frames / f"003-code-{WIDTH}x{HEIGHT}.mjpeg").write_bytes(code_frame)

    run = Console("scan-intercom", console_env(tmp_path / "data", "seat-operator-scan-1",
                                               QUORVEL_CAMERA_FRAMES=frames))
    status, lines, errors = run.finish(timeout=60)
    assert lines == BANNER + ["ROLE=scan-intercom", "SCAN_INTERCOM=START", "CAMERA_QR_SCAN=START",
                              "CAMERA_STREAM_OPEN=PASS", "QR_PAYLOAD_DECODED=PASS"]
    assert errors == message_error_line("QR_PAYLOAD_NOT_JSON") + "\n"
    assert status == 1
