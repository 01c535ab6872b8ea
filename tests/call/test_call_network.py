"""The roles "offer" and "answer" as operators run them: two consoles on two private networks,
each behind its own NAT router, a STUN server on the internet segment between them, and the
signalling files copied by hand from one side to the other."""

import os
import shutil
import signal
import subprocess
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

CALL_LIMIT = 150  # seconds for a whole call, far above the ~5 s a healthy one takes


@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


class Capture:
    """tcpdump on the internet segment, where both sides' packets pass after NAT."""

    def __init__(self, lab, path):
        self.path = path
        self.process = lab.run_in("net", ["tcpdump", "-i", "br0", "-U", "-n", "-w", str(path),
                                          "udp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Ready once it reports that it listens.
        line = self.process.stderr.readline().decode(errors="replace")
        assert "listening on" in line, line

    def stop(self):
        time.sleep(1)  # let tcpdump read what the kernel still holds for it
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.path.read_bytes()


def run_call(lab, tmp_path, carry_seconds=0, after_answer_entered=None):
    """A whole call; returns (offer console, answer console, offer dir, answer dir, timings).

    `carry_seconds`: how long the operator takes to bring the answer file to the offer machine.
    `after_answer_entered(offer, answer)`: runs once the offer side has the answer's path."""
    offer_dir, answer_dir = tmp_path / "offer-machine", tmp_path / "answer-machine"
    offer_dir.mkdir()
    answer_dir.mkdir()
    # Files of an earlier, longer run are replaced, not appended to or kept.
    stale = '{"type": "offer", "sdp": "' + "stale " * 5000 + '"}\n'
    (offer_dir / "t6v-offer.json").write_text(stale)
    (answer_dir / "t6v-answer.json").write_text(stale)
    offer = call_lab.Console(lab, "a", "offer", offer_dir)
    answer = call_lab.Console(lab, "b", "answer", answer_dir)
    timings = {}
    try:
        offer.wait_for_output("ENTER ANSWER JSON PATH: ", 30)
        shutil.copy(offer_dir / "t6v-offer.json", answer_dir / "offer from a.json")
        answer.wait_for_output("ENTER OFFER JSON PATH: ", 30)
        answer.answer(b"offer from a.json\n")
        answer.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", 30)
        time.sleep(carry_seconds)
        shutil.copy(answer_dir / "t6v-answer.json", offer_dir / "answer-from-b.json")
        timings["answer_typed"] = time.monotonic() - offer.started
        offer.answer((str(offer_dir / "answer-from-b.json") + "\r\n").encode())
        if after_answer_entered:
            after_answer_entered(offer, answer)
        assert offer.finish(CALL_LIMIT) == 0, offer.stdout + offer.stderr
        assert answer.finish(CALL_LIMIT) == 0, answer.stdout + answer.stderr
    finally:
        offer.kill()
        answer.kill()
    return offer, answer, offer_dir, answer_dir, timings


def check_both_sides(offer, answer):
    """Each console's whole output: the call ran to its end and carried the tone both ways."""
    sides = {"offer": (offer, answer), "answer": (answer, offer)}
    for role, (console, other) in sides.items():
        assert console.stderr == ""
        own, concurrent = call_checks.split_lines(console.stdout)
        other_own, other_concurrent = call_checks.split_lines(other.stdout)
        received = call_checks.value_of(own, "RTP_PAYLOAD_BYTES_RECEIVED=")
        nonzero = call_checks.value_of(own, "OPUS_DECODED_NONZERO_SAMPLES=")
        assert int(nonzero) > 0
        assert own == call_checks.expected_own_lines(role, received, nonzero)
        # The handler's and the sender's lines.
        assert [c for c in concurrent if c.startswith("ICE_GATHERING_STATE=")] == [
            "ICE_GATHERING_STATE=Gathering", "ICE_GATHERING_STATE=Complete"]
        assert "CONNECTION_STATE=Connected" in concurrent
        assert concurrent.count("REMOTE_TRACK=OBSERVED") == 1
        assert call_checks.value_of(concurrent, "RTP_PACKETS_SENT=") == "100"
        # What one side sent is what the other received.
        assert call_checks.value_of(other_concurrent, "RTP_PAYLOAD_BYTES_SENT=") == received


def test_call_carries_the_tone_both_ways_through_two_nats(lab, tmp_path, capsys):
    capture = Capture(lab, tmp_path / "call.pcap")
    try:
        offer, answer, offer_dir, answer_dir, timings = run_call(lab, tmp_path)
    finally:
        packets = call_checks.rtp_packets_in_capture(capture.stop())

    check_both_sides(offer, answer)

    offer_sdp = call_checks.signalling_file((offer_dir / "t6v-offer.json").read_text(), "offer")
    answer_sdp = call_checks.signalling_file((answer_dir / "t6v-answer.json").read_text(), "answer")
    call_checks.check_audio_sdp(offer_sdp, call_lab.PUBLIC_ADDRESSES["a"],
                                call_lab.PRIVATE_ADDRESSES["a"])
    call_checks.check_audio_sdp(answer_sdp, call_lab.PUBLIC_ADDRESSES["b"],
                                call_lab.PRIVATE_ADDRESSES["b"])

    # On the wire, after NAT: both sides send SSRC 0x13572468, payload type 111, no marker, no
    # extension, no CSRC, sequence numbers 0 to 99 and timestamps i x 960.
    for side in ("a", "b"):
        sent = packets.get(call_lab.PUBLIC_ADDRESSES[side], [])
        missing = sorted(set(range(100)) - {seq for _, _, seq, _, _, _, _ in sent})
        assert len(sent) == 100, f"side {side}: {len(sent)} RTP packets captured, missing {missing}"
        assert {(m, pt, ssrc, ext, cc) for m, pt, _, _, ssrc, ext, cc in sent} == {
            (0, 111, call_checks.TRACK_SSRC, False, 0)}
        assert sorted((seq, ts) for _, _, seq, ts, _, _, _ in sent) == [
            (i, i * 960) for i in range(100)]

    # Figures of the call, printed, not asserted (bench/call_bench measures the sender's CPU time).
    # (Arrival times are those of the reads of standard output, a few milliseconds coarse.)
    gathering = offer.arrival_of("ICE_GATHERING_STATE=Complete") - offer.arrival_of(
        "LOCAL_AUDIO_TRACK_ADD=PASS")
    connect = offer.arrival_of("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS") - timings["answer_typed"]
    # The connected state itself, before the session's next look at it (every 100 ms).
    state = offer.arrival_of("CONNECTION_STATE=Connected") - timings["answer_typed"]
    with capsys.disabled():
        print(f"\nCALL FIGURES: offer created and candidates gathered in {gathering * 1000:.0f} ms, "
              f"connected {state * 1000:.0f} ms and connection reported "
              f"{connect * 1000:.0f} ms after the answer was entered, "
              f"whole offer run {offer.arrival_of('K7_W2_T6V_C=PASS'):.2f} s")


def stall(seconds_after, seconds):
    """The answering console stops (as under a burst of load) from `seconds_after` the answer
    is entered, for `seconds`: the offering side nominates its pair about 0.5 s after the
    answer, while the other side cannot answer."""

    def stop_answer_side(offer, answer):
        time.sleep(seconds_after)
        answer.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            answer.process.send_signal(signal.SIGCONT)

    return stop_answer_side


@pytest.mark.parametrize("carry_seconds, after_answer_entered", [
    pytest.param(0, stall(0.35, 1.0), id="answer side stalls while the pair is nominated"),
    # Home routers forget an unanswered UDP flow after about 30 s (the lab's too): the answering
    # side's checks, sent since it read the offer, must still keep its router open.
    pytest.param(40, None, id="answer carried across in 40 s", marks=pytest.mark.slow),
])
def test_call_connects_through_two_nats_despite(lab, tmp_path, carry_seconds,
                                                 after_answer_entered):
    offer, answer, _, _, _ = run_call(lab, tmp_path, carry_seconds, after_answer_entered)
    check_both_sides(offer, answer)
