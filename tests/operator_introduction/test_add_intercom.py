"""The role "add-intercom" as an operator runs it: the introduction from the development service,
its QR code in a real window under Xvfb, read back from a screenshot, and the window closed
through the window manager."""

import json
import pathlib
import shutil
import signal
import time

import pytest

from scenario_support import (BANNER, QR_WINDOW_TITLE, Console, DevelopmentService,
                              FixedIntroductionService, XDisplay, console_env, message_error_line,
                              signed_introduction_text)

SEAT = "seat-operator-add-1"


@pytest.fixture(scope="module")
def display():
    x = XDisplay()
    yield x
    x.close()


@pytest.fixture(scope="module")
def service():
    s = DevelopmentService()
    yield s
    s.close()


def outbound(root):
    return pathlib.Path(root) / "Quorvel" / "Introductions" / "Outbound"


def expected_lines(introduction_text):
    introduction = json.loads(introduction_text)["introduction"]
    return BANNER + [
        "ROLE=add-intercom",
        "ADD_INTERCOM=START",
        "INTRODUCTION_ID=" + introduction["introduction_id"],
        "FROM_SEAT_ID=" + introduction["from_seat_id"],
        "INTRODUCTION_EXPIRES_AT_UNIX=" + str(introduction["expires_at_unix"]),
    ]


def test_window_shows_the_stored_introduction_until_closed(display, service, tmp_path):
    run = Console("add-intercom", console_env(
        tmp_path / "data", SEAT, DISPLAY=display.name, QUORVEL_INTRODUCTION_SERVICE_URL=service.url))
    run.wait_for_line("BROWSER_REQUIRED=FALSE")
    display.wait_for_window(QR_WINDOW_TITLE)
    [stored] = outbound(tmp_path / "data").glob("*.json")
    stored_bytes = stored.read_bytes()

    # The window shows the code of exactly the stored file's text.
    codes = b""
    deadline = time.monotonic() + 20
    while codes != stored_bytes and time.monotonic() < deadline:
        codes = display.screenshot_codes(tmp_path)
    assert codes == stored_bytes

    display.close_window(QR_WINDOW_TITLE)
    status, lines, errors = run.finish()
    assert (status, errors) == (0, "")
    assert lines == expected_lines(stored_bytes.decode()) + [
        "NATIVE_QR_WINDOW=OPEN",
        "BROWSER_REQUIRED=FALSE",
        "NATIVE_QR_WINDOW=CLOSED",
        "QUORVEL_QR_DISPLAYED=PASS",
        "ADD_INTERCOM=PASS",
    ]
    bitmap = stored.with_suffix(".native-qr.bmp")
    header = bitmap.read_bytes()[:54]
    assert header[:2] == b"BM"
    assert int.from_bytes(header[2:6], "little") == bitmap.stat().st_size
    assert sorted(p.name for p in outbound(tmp_path / "data").iterdir()) == sorted(
        [stored.name, stored.with_suffix(".svg").name, bitmap.name])


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupt_while_the_window_is_open_ends_the_run_unsuccessfully(display, service, tmp_path,
                                                                          number):
    # Ctrl+C or a termination request is not the operator closing the window: the run ends as
    # interrupted, with no line after the window opened.
    run = Console("add-intercom", console_env(
        tmp_path / "data", SEAT, DISPLAY=display.name, QUORVEL_INTRODUCTION_SERVICE_URL=service.url))
    run.wait_for_line("BROWSER_REQUIRED=FALSE")
    display.wait_for_window(QR_WINDOW_TITLE)
    run.send_signal(number)
    status, lines, errors = run.finish()
    assert status == -number, (status, lines, errors)
    assert lines[-2:] == ["NATIVE_QR_WINDOW=OPEN", "BROWSER_REQUIRED=FALSE"]
    assert not any(line.endswith("=PASS") for line in lines)


def test_second_display_of_the_same_introduction_fails_on_the_existing_bitmap(display, tmp_path):
    introduction = signed_introduction_text(SEAT)
    introduction_id = json.loads(introduction)["introduction"]["introduction_id"]
    service = FixedIntroductionService(introduction)
    try:
        first = Console("add-intercom", console_env(
            tmp_path / "first", SEAT, DISPLAY=display.name, QUORVEL_INTRODUCTION_SERVICE_URL=service.url))
        first.wait_for_line("NATIVE_QR_WINDOW=OPEN")
        display.wait_for_window(QR_WINDOW_TITLE)
        display.close_window(QR_WINDOW_TITLE)
        assert first.finish()[0] == 0
        bitmap = outbound(tmp_path / "first") / f"{introduction_id}.native-qr.bmp"

        # The same introduction stored again elsewhere, with its bitmap already beside it: the
        # bitmap is never overwritten, so the window is not shown.
        second_store = outbound(tmp_path / "second")
        second_store.mkdir(parents=True)
        shutil.copy(bitmap, second_store / bitmap.name)
        before = (second_store / bitmap.name).read_bytes()
        second = Console("add-intercom", console_env(
            tmp_path / "second", SEAT, DISPLAY=display.name, QUORVEL_INTRODUCTION_SERVICE_URL=service.url))
        status, lines, errors = second.finish()
    finally:
        service.close()
    assert status == 1
    assert lines == expected_lines(introduction)
    assert errors.startswith("Error: Io(os error 17, ") and errors.endswith('.native-qr.bmp: File exists")\n')
    assert (second_store / bitmap.name).read_bytes() == before
    assert (second_store / f"{introduction_id}.json").read_text() == introduction


def test_without_a_display_the_window_fails_after_the_introduction_lines(service, tmp_path):
    run = Console("add-intercom", console_env(tmp_path / "data", SEAT,
                                              QUORVEL_INTRODUCTION_SERVICE_URL=service.url))
    status, lines, errors = run.finish()
    assert status == 1
    [stored] = outbound(tmp_path / "data").glob("*.json")
    assert lines == expected_lines(stored.read_text())
    assert errors == 'Error: Platform("SDL_Init: x11 not available")\n'
    # The bitmap was written before the window was tried, and stays.
    assert stored.with_suffix(".native-qr.bmp").exists()
