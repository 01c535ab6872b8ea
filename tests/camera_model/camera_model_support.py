"""Runs of the built console against the V4L2 device model (libquorvel_camera_model.so, loaded
with LD_PRELOAD): a scenario file scripts the camera, its event log tells what the console did to
the device. The frame-file camera of development builds is kept out (QUORVEL_CAMERA_FRAMES unset),
so every frame goes through the console's V4L2 code."""

import json
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "operator_introduction"))
from scenario_support import (CONSOLE, Console, console_env, draw_code, encode_frame,  # noqa: E402,F401
                              scene)

MODEL_LIBRARY = os.environ.get("QUORVEL_CAMERA_MODEL_LIBRARY", "")
CAMERAS = pathlib.Path(__file__).resolve().parent / "cameras"


def preload():
    """LD_PRELOAD for the model; a sanitizer runtime the console needs must come first."""
    assert pathlib.Path(MODEL_LIBRARY).is_file(), "the camera model library was not built"
    linked = subprocess.run(["ldd", str(CONSOLE)], capture_output=True, text=True).stdout
    first = re.findall(r"=> (\S*lib[at]san\.so\S*)", linked)
    return ":".join(first + [MODEL_LIBRARY])


def without_huffman_tables(jpeg):
    """The JPEG as webcams send MJPEG: the DHT segments left out (decoders use the standard
    tables, which cjpeg's output already uses)."""
    assert jpeg[:2] == b"\xff\xd8"
    out, at = bytearray(jpeg[:2]), 2
    while True:
        marker, length = jpeg[at + 1], int.from_bytes(jpeg[at + 2:at + 4], "big")
        if marker == 0xDA:  # start of scan: the entropy-coded data and the end follow
            out += jpeg[at:]
            return bytes(out)
        if marker != 0xC4:
            out += jpeg[at:at + 2 + length]
        at += 2 + length


def frame_bytes(fmt, width, height, work, payload=None, seed=0):
    """One camera frame in a V4L2 format ("MJPG" without Huffman tables, "YUYV", "RGB3")."""
    picture = scene(width, height, seed)
    if payload is not None:
        draw_code(picture, width, height, payload)
    name = {"MJPG": "mjpeg", "YUYV": "yuyv", "RGB3": "rgb", "NV12": "nv12", "GREY": "gray"}[fmt]
    data = encode_frame(picture, width, height, name, work)
    return without_huffman_tables(data) if fmt == "MJPG" else data


class ModelRun:
    """One scan-intercom run against a scripted camera."""

    def __init__(self, tmp_path, scenario, seat="seat-operator-v4l2"):
        self.tmp_path = pathlib.Path(tmp_path)
        self.log_path = self.tmp_path / "camera.log"
        self.data = self.tmp_path / "data"
        scenario = dict(scenario, log=str(self.log_path))
        if "listing" in scenario:
            scenario["listing"] = str(CAMERAS / scenario["listing"])
        scenario_path = self.tmp_path / "camera.json"
        scenario_path.write_text(json.dumps(scenario))
        env = console_env(self.data, seat, LD_PRELOAD=preload(), QUORVEL_CAMERA_MODEL=scenario_path)
        assert "QUORVEL_CAMERA_FRAMES" not in env
        self.console = Console("scan-intercom", env)

    def finish(self, timeout=120):
        return self.console.finish(timeout=timeout)

    def log(self):
        return self.log_path.read_text().splitlines() if self.log_path.exists() else []

    def assert_camera_released(self):
        """The console stopped the stream (when it ran), unmapped every buffer and closed the
        device itself, before it ended."""
        log = self.log()
        assert log and log[-1] == "close", log
        assert sum(line.startswith("mmap ") for line in log) == log.count("munmap"), log
        if "VIDIOC_STREAMON" in log:
            # Stopped, or tried to stop (an unplugged camera answers ENODEV).
            stops = [i for i, line in enumerate(log) if line.startswith("VIDIOC_STREAMOFF")]
            assert stops and stops[-1] > log.index("VIDIOC_STREAMON"), log


def write_frames(folder, fmt, width, height, payload, empty=2, **code_frame):
    """Frame files: `empty` frames without a code, then one with the payload's code."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    frames = []
    for index in range(empty):
        path = folder / f"empty-{index}.{fmt}"
        path.write_bytes(frame_bytes(fmt, width, height, folder, seed=index))
        frames.append({"file": str(path)})
    if payload is not None:
        path = folder / f"code.{fmt}"
        path.write_bytes(frame_bytes(fmt, width, height, folder, payload=payload, seed=99))
        frames.append(dict({"file": str(path)}, **code_frame))
    return frames
