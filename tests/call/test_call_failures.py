"""How the roles "offer" and "answer" fail: what the operator types at the prompt, files that are
not signalling files, and a call whose answer never comes back. Each failure ends with one error
line and exit status 1, and no state report."""

import contextlib
import json
import shutil
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

ANSWER_LINES_BEFORE_PROMPT = call_checks.BANNER + [
    "ROLE=answer", "PEER_BUILD=PASS", "LOCAL_AUDIO_TRACK_ADD=PASS"]


@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


def finish_failed(console, limit=60):
    status = console.finish(limit)
    assert status == 1, console.stdout + console.stderr
    errors = console.stderr.split("\n")
    assert len(errors) == 2 and errors[1] == "", console.stderr
    assert "K7_W2_T6V_C=PASS" not in console.stdout and "T6V-B STATE" not in console.stdout
    return errors[0]


@contextlib.contextmanager
def answer_written(lab, tmp_path):
    """An offer side waiting at its prompt and an answer side that has written its answer; yields
    (offer console, answer console, offer folder, answer folder) and ends both consoles after."""
    offer_dir, answer_dir = tmp_path / "offer-machine", tmp_path / "answer-machine"
    offer_dir.mkdir()
    answer_dir.mkdir()
    offer = call_lab.Console(lab, "a", "offer", offer_dir)
    answer = None
    try:
        offer.wait_for_output("ENTER ANSWER JSON PATH: ", 30)
        shutil.copy(offer_dir / "t6v-offer.json", answer_dir / "offer.json")
        answer = call_lab.Console(lab, "b", "answer", answer_dir)
        answer.wait_for_output("ENTER OFFER JSON PATH: ", 30)
        answer.answer(b"offer.json\n")
        answer.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", 30)
        yield offer, answer, offer_dir, answer_dir
    finally:
        offer.kill()
        if answer is not None:
            answer.kill()


def answer_side_fails(lab, folder, typed, files=None):
    """The answer side given `typed` at its prompt (None: end of input); returns its error line."""
    for name, text in (files or {}).items():
        (folder / name).write_text(text)
    console = call_lab.Console(lab, "a", "answer", folder)
    try:
        console.wait_for_output("ENTER OFFER JSON PATH: ", 30)
        if typed is None:
            console.close_input()
        else:
            console.answer(typed)
        error = finish_failed(console)
    finally:
        console.kill()
    assert console.stdout == "\n".join(ANSWER_LINES_BEFORE_PROMPT) + "\nENTER OFFER JSON PATH: "
    assert not (folder / "t6v-answer.json").exists()
    return error


VALID_LOOKING_OFFER = json.dumps({"type": "offer", "sdp": "v=0\r\n"})
OFFERS = call_lab.SOURCE_DIR / "tests" / "call" / "sdp_offers"
AIORTC_OFFER = (OFFERS / "aiortc.sdp").read_bytes().decode()
# aiortc's offer without its Opus codec: G.711 only.
NO_OPUS_OFFER = AIORTC_OFFER.replace("SAVPF 96 0 8", "SAVPF 0 8").replace(
    "a=rtpmap:96 opus/48000/2\r\n", "")


@pytest.mark.parametrize("typed, files, error_start, error_text", [
    # The path is used as typed: quotes stay part of it.
    pytest.param(b'"offer.json"\n', {"offer.json": VALID_LOOKING_OFFER}, "Error: Io(",
                 '\\"offer.json\\": No such file or directory', id="quoted path"),
    pytest.param(b"\n", {}, "Error: Io(", "No such file or directory", id="empty line"),
    pytest.param(b" \t\r\n", {}, "Error: Io(", "No such file or directory", id="blank line"),
    pytest.param(None, {}, "Error: Io(", "No such file or directory", id="end of input"),
    pytest.param(b"offer.json\n", {"offer.json": "COPY t6v-offer.json TO ANSWER MACHINE."},
                 "Error: Json(", "", id="not JSON"),
    pytest.param(b"offer.json\n", {"offer.json": '{"sdp": "v=0\\r\\n"}'}, "Error: Json(",
                 "type", id="no type member"),
    pytest.param(b"offer.json\n", {"offer.json": '{"type": "greeting", "sdp": "v=0\\r\\n"}'},
                 "Error: Json(", "greeting", id="unknown type word"),
    # A well-formed file whose description the stack refuses: an answer while none is awaited.
    pytest.param(b"offer.json\n", {"offer.json": json.dumps({"type": "answer", "sdp": "v=0\r\n"})},
                 "Error: WebRtc(", "set-remote-description", id="description refused"),
    # An offer the console cannot answer with its Opus stream is refused, not answered with a
    # section that sends nothing.
    pytest.param(b"offer.json\n", {"offer.json": json.dumps({"type": "offer", "sdp": NO_OPUS_OFFER})},
                 "Error: WebRtc(", "offers no Opus", id="offer without Opus"),
    # The SDP reader would stop at the NUL (no media section) while the audio section follows it.
    pytest.param(b"offer.json\n",
                 {"offer.json": json.dumps({"type": "offer",
                                            "sdp": AIORTC_OFFER.replace("m=audio", "\0m=audio")})},
                 "Error: WebRtc(", "NUL", id="SDP holding a NUL byte"),
    pytest.param(b"offer.json\n", {"offer.json": json.dumps({"type": "offer", "sdp": ""})},
                 "Error: WebRtc(", "empty", id="empty SDP"),
])
def test_answer_side_prompt_failures(lab, tmp_path, typed, files, error_start, error_text):
    error = answer_side_fails(lab, tmp_path, typed, files)
    assert error.startswith(error_start), error
    assert error_text in error


def test_offer_side_fails_on_a_quoted_answer_path_after_writing_its_offer(lab, tmp_path):
    (tmp_path / "answer.json").write_text(json.dumps({"type": "answer", "sdp": "v=0\r\n"}))
    console = call_lab.Console(lab, "a", "offer", tmp_path)
    try:
        console.wait_for_output("ENTER ANSWER JSON PATH: ", 30)
        console.answer(b'"answer.json"\n')
        error = finish_failed(console)
    finally:
        console.kill()
    assert error.startswith("Error: Io(") and '\\"answer.json\\"' in error, error
    own, _ = call_checks.split_lines(console.stdout)
    assert own == call_checks.BANNER + [
        "ROLE=offer", "PEER_BUILD=PASS", "LOCAL_AUDIO_TRACK_ADD=PASS",
        "SIGNAL_FILE_CREATED=t6v-offer.json", "COPY t6v-offer.json TO ANSWER MACHINE.",
        "ENTER ANSWER JSON PATH: "]
    call_checks.signalling_file((tmp_path / "t6v-offer.json").read_text(), "offer")


@pytest.mark.slow
def test_answer_that_never_reaches_the_offer_side_times_out_the_connection(lab, tmp_path):
    # The offer side waits at its prompt and its operator never enters the answer: the answer
    # side's connection wait (about 60 s) runs out.
    with answer_written(lab, tmp_path) as (offer, answer, _, _):
        waiting_since = time.monotonic()
        error = finish_failed(answer, 120)
        waited = time.monotonic() - waiting_since
    assert error == 'Error: Other("WEBRTC_CONNECTION_TIMEOUT")', answer.stdout
    assert waited > 55, f"the connection wait lasted only {waited:.1f} s"
    own, concurrent = call_checks.split_lines(answer.stdout)
    # The one line that says why: the peer never answered a check.
    assert own[-2] == "COPY t6v-answer.json TO OFFER MACHINE."
    assert own[-1].startswith("CALL_DIAGNOSIS=NO_CHECK_ANSWER:"), own[-1]
    assert "CONNECTION_STATE=Connected" not in concurrent


@pytest.mark.slow
def test_call_through_two_symmetric_nats_times_out_on_both_sides(tmp_path):
    # Each router maps every destination to a new port: the addresses the STUN server reports
    # are not the ones the other side's checks must reach, and with STUN only (no relay) the
    # call cannot connect. Both sides end cleanly with the connection timeout.
    with call_lab.Lab(nat="symmetric") as lab, \
            answer_written(lab, tmp_path) as (offer, answer, offer_dir, answer_dir):
        shutil.copy(answer_dir / "t6v-answer.json", offer_dir / "answer.json")
        offer.answer(b"answer.json\n")
        errors = [finish_failed(console, 120) for console in (offer, answer)]
    assert errors == ['Error: Other("WEBRTC_CONNECTION_TIMEOUT")'] * 2, errors
    for console in (offer, answer):
        own, concurrent = call_checks.split_lines(console.stdout)
        assert "CONNECTION_STATE=Connected" not in concurrent
        assert "WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS" not in own
    # The offer side got as far as applying the answer.
    assert "REMOTE_ANSWER_APPLIED=PASS" in offer.stdout
