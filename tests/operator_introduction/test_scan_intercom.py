"""The role "scan-intercom" as an operator runs it: camera 0 fed from frame files (a few frames
without a code, then one showing an intercom's QR code), and the consent box answered with real key
presses under a private Xvfb."""

import hashlib
import json
import os
import pathlib
import re
import signal
import subprocess

import pytest

from scenario_support import (BANNER, CONSENT_TITLE, CONSOLE, Console, XDisplay, console_env,
                              message_error_line, relationship_id, signed_introduction_text,
                              write_frames)

LOCAL_SEAT = "seat-operator-scan-1"
INTERCOM_SEAT = "intercom-lobby-7"
SCAN_NAME = re.compile(r"scan-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.json")
CAPTURE_LINES = [
    "ROLE=scan-intercom",
    "SCAN_INTERCOM=START",
    "CAMERA_QR_SCAN=START",
    "CAMERA_STREAM_OPEN=PASS",
    "QR_PAYLOAD_DECODED=PASS",
]


@pytest.fixture(scope="module")
def display():
    x = XDisplay()
    yield x
    x.close()


def inbound(root):
    return pathlib.Path(root) / "Quorvel" / "Introductions" / "Inbound"


def contacts(root):
    return pathlib.Path(root) / "Quorvel" / "Contacts"


def the_scan_file(root, payload):
    """The one scan file of the run, checked for its name and exact content."""
    files = list(inbound(root).iterdir())
    assert len(files) == 1, files
    assert SCAN_NAME.fullmatch(files[0].name), files[0].name
    assert files[0].read_bytes() == payload
    return files[0]


def verified_lines(introduction_text):
    introduction = json.loads(introduction_text)["introduction"]
    return [
        "REMOTE_INTRODUCTION_VERIFIED=TRUE",
        "REMOTE_SEAT_ID=" + introduction["from_seat_id"],
        "INTRODUCTION_ID=" + introduction["introduction_id"],
    ]


def scan(tmp_path, payload, fmt="mjpeg", size=(640, 480), display=None, seat=LOCAL_SEAT, key=None):
    """Runs scan-intercom on frames showing the payload; answers the consent box with `key`."""
    frames = write_frames(tmp_path / "frames", fmt, *size, payload=payload)
    extra = {"QUORVEL_CAMERA_FRAMES": frames}
    if display is not None:
        extra["DISPLAY"] = display.name
    run = Console("scan-intercom", console_env(tmp_path / "data", seat, **extra))
    if key is not None:
        run.wait_for_line("INTRODUCTION_ID=")
        display.wait_for_window(CONSENT_TITLE)
        display.press_key(CONSENT_TITLE, key)
    return run.finish()


@pytest.mark.parametrize("fmt,size", [
    ("mjpeg", (640, 480)),
    ("yuyv", (640, 480)),
    ("mjpeg", (1280, 720)),
    ("yuyv", (1280, 720)),
    ("nv12", (640, 480)),
    ("rgb", (640, 480)),
])
def test_yes_stores_the_scan_and_the_contact(display, tmp_path, fmt, size):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    status, lines, errors = scan(tmp_path, introduction.encode(), fmt, size, display, key="Return")
    assert (status, errors) == (0, "")
    scan_file = the_scan_file(tmp_path / "data", introduction.encode())
    introduction_id = json.loads(introduction)["introduction"]["introduction_id"]
    contact_id = relationship_id(LOCAL_SEAT, INTERCOM_SEAT, introduction_id)
    contact_file = contacts(tmp_path / "data") / f"{contact_id}.json"
    assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction) + [
        "RELATIONSHIP_ID=" + contact_id,
        "LOCAL_SEAT_ID=" + LOCAL_SEAT,
        "REMOTE_SEAT_ID=" + INTERCOM_SEAT,
        "RELATIONSHIP_PATH=" + str(contact_file),
        "CONTACT_RELATIONSHIP_ESTABLISHED=TRUE",
        "SCAN_INTERCOM_ACCEPT=PASS",
    ]
    contact = json.loads(contact_file.read_text())
    assert contact["relationship_id"] == contact_id
    assert contact["source_introduction_id"] == introduction_id
    assert contact["source_introduction_sha256"] == hashlib.sha256(scan_file.read_bytes()).hexdigest()


def test_no_declines_and_keeps_only_the_scan(display, tmp_path):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    status, lines, errors = scan(tmp_path, introduction.encode(), "yuyv", (1280, 720), display,
                                 key="Escape")
    assert (status, errors) == (0, "")
    the_scan_file(tmp_path / "data", introduction.encode())
    assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction) + [
        "CONTACT_RELATIONSHIP_ESTABLISHED=FALSE",
        "INTRODUCTION_DECLINED=TRUE",
        "SCAN_INTERCOM_DECLINE=PASS",
    ]
    assert not contacts(tmp_path / "data").exists()


def test_own_introduction_is_refused_on_yes(display, tmp_path):
    introduction = signed_introduction_text(LOCAL_SEAT)
    status, lines, errors = scan(tmp_path, introduction.encode(), "mjpeg", (1280, 720), display,
                                 key="Return")
    assert status == 1
    assert errors == message_error_line("SELF_CONTACT_NOT_PERMITTED") + "\n"
    assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction)
    the_scan_file(tmp_path / "data", introduction.encode())
    assert not contacts(tmp_path / "data").exists()


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupt_while_the_box_is_open_ends_the_run_unsuccessfully(display, tmp_path, number):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    frames = write_frames(tmp_path / "frames", "mjpeg", 640, 480, payload=introduction.encode())
    run = Console("scan-intercom", console_env(tmp_path / "data", LOCAL_SEAT,
                                               QUORVEL_CAMERA_FRAMES=frames, DISPLAY=display.name))
    run.wait_for_line("INTRODUCTION_ID=")
    display.wait_for_window(CONSENT_TITLE)
    run.send_signal(number)
    status, lines, errors = run.finish()
    assert status == -number, (status, lines, errors)
    assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction)
    assert not contacts(tmp_path / "data").exists()


def test_a_status_line_that_cannot_be_written_ends_the_run_before_the_box(display, tmp_path):
    # Standard output is a file on a file system of one page (a private tmpfs). The lines up to
    # "REMOTE_INTRODUCTION_VERIFIED=TRUE" fill it exactly (a long STUN server setting pads the
    # banner), so "REMOTE_SEAT_ID=..." is the first line that cannot be written: the run must end
    # there, before the box asks the operator about a seat they were never shown.
    introduction = signed_introduction_text(INTERCOM_SEAT)
    frames = write_frames(tmp_path / "frames", "mjpeg", 640, 480, payload=introduction.encode())
    page = 4096

    def lines_before_the_seat(stun):
        lines = BANNER[:4] + ["STUN_SERVER=" + stun, ""] + CAPTURE_LINES
        return "".join(line + "\n" for line in lines + ["REMOTE_INTRODUCTION_VERIFIED=TRUE"]).encode()

    stun = "s" * (page - len(lines_before_the_seat("")))
    fits = lines_before_the_seat(stun)
    assert len(fits) == page
    small = tmp_path / "small"
    small.mkdir()
    written = tmp_path / "stdout-copy"
    env = console_env(tmp_path / "data", LOCAL_SEAT, QUORVEL_CAMERA_FRAMES=frames,
                      DISPLAY=display.name, QUORVEL_STUN_SERVER=stun)
    script = ('copy="$1"; shift; mount -t tmpfs -o size=4096 none "$0" || exit 99; '
              '"$@" > "$0/stdout"; status=$?; cp "$0/stdout" "$copy"; exit $status')
    run = subprocess.Popen(["unshare", "--mount", "sh", "-c", script, str(small), str(written),
                            str(CONSOLE), "scan-intercom"], env=env, stderr=subprocess.PIPE,
                           start_new_session=True)
    try:
        _, errors = run.communicate(timeout=30)
    finally:
        box_shown = CONSENT_TITLE in display.window_titles()
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)  # the console left waiting at the box, with its shell
            run.wait()
    assert not box_shown
    assert run.returncode == 1, errors
    assert errors == b'Error: Io(os error 28, "standard output: No space left on device")\n'
    assert written.read_bytes() == fits
    the_scan_file(tmp_path / "data", introduction.encode())
    assert not contacts(tmp_path / "data").exists()


def process_state(pid):
    """The state letter of a process ("Z" for a zombie), or None when it no longer exists."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except FileNotFoundError:
        return None
    return stat[stat.rindex(")") + 2]


def test_an_interrupt_while_the_box_is_open_ends_the_box_and_no_other_child(display, tmp_path):
    # The console inherits a child process from the shell that becomes the console (exec): the
    # interrupt must end the box's own process and leave that one running.
    introduction = signed_introduction_text(INTERCOM_SEAT)
    frames = write_frames(tmp_path / "frames", "mjpeg", 640, 480, payload=introduction.encode())
    pid_file = tmp_path / "bystander.pid"
    launcher = ["sh", "-c", 'sleep 300 </dev/null >/dev/null 2>&1 & echo $! > "$0"; exec "$@"',
                str(pid_file)]
    run = Console("scan-intercom", console_env(tmp_path / "data", LOCAL_SEAT,
                                               QUORVEL_CAMERA_FRAMES=frames, DISPLAY=display.name),
                  launcher)
    run.wait_for_line("INTRODUCTION_ID=")  # the shell wrote the file before it became the console
    bystander = int(pid_file.read_text())
    try:
        display.wait_for_window(CONSENT_TITLE)
        run.send_signal(signal.SIGINT)
        status, lines, errors = run.finish()
        assert status == -signal.SIGINT, (status, lines, errors)
        assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction)
        display.wait_until(lambda: CONSENT_TITLE not in display.window_titles(), 10, "the box gone")
        assert process_state(bystander) not in (None, "Z"), "the other child process was ended"
        assert not contacts(tmp_path / "data").exists()
    finally:
        try:
            os.kill(bystander, signal.SIGKILL)
        except ProcessLookupError:
            pass


def test_without_a_display_the_box_gives_no_answer(tmp_path):
    introduction = signed_introduction_text(INTERCOM_SEAT)
    status, lines, errors = scan(tmp_path, introduction.encode())
    assert status == 1
    assert errors == message_error_line("ACCEPT_DIALOG_RESULT_INVALID:0") + "\n"
    assert lines == BANNER + CAPTURE_LINES + verified_lines(introduction)
    the_scan_file(tmp_path / "data", introduction.encode())
    assert not contacts(tmp_path / "data").exists()


def test_code_holding_a_url_is_not_json(tmp_path):
    status, lines, errors = scan(tmp_path, b"https://intercom.example/lobby-7", "yuyv")
    assert status == 1
    assert errors == message_error_line("QR_PAYLOAD_NOT_JSON") + "\n"
    assert lines == BANNER + CAPTURE_LINES
    assert not (tmp_path / "data").exists()


@pytest.mark.parametrize("name", ["NUL and junk after", "NUL between members", "byte-order mark"])
def test_code_holding_a_nul_or_a_byte_order_mark_is_not_json(tmp_path, name):
    introduction = signed_introduction_text(INTERCOM_SEAT).encode()
    payload = {
        "NUL and junk after": introduction + b"\0junk",
        "NUL between members": introduction.replace(b',"nyr_issuer_id"', b',\0"nyr_issuer_id"', 1),
        "byte-order mark": b"\xef\xbb\xbf" + introduction,
    }[name]
    assert payload != introduction
    status, lines, errors = scan(tmp_path, payload, "mjpeg")
    assert status == 1
    assert errors == message_error_line("QR_PAYLOAD_NOT_JSON") + "\n"
    assert lines == BANNER + CAPTURE_LINES
    assert not (tmp_path / "data").exists()


def test_code_holding_a_json_number_is_stored_then_refused(tmp_path):
    status, lines, errors = scan(tmp_path, b"42", "mjpeg")
    assert status == 1
    assert errors.startswith("Error: Json(")
    assert lines == BANNER + CAPTURE_LINES
    the_scan_file(tmp_path / "data", b"42")
