"""The roles "offer" and "answer" as operators run them: two consoles on two private networks,
each behind its own NAT router, a STUN server on the internet segment between them, and the
signalling files copied by hand from one side to the other."""

import signal
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


def test_call_carries_the_tone_both_ways_through_two_nats(lab, tmp_path, capsys):
    (offer, answer, offer_dir, answer_dir, timings), packets = call_checks.run_captured_call(
        lab, tmp_path)

    call_checks.check_both_sides(offer, answer)

    offer_sdp = call_checks.signalling_file((offer_dir / "t6v-offer.json").read_text(), "offer")
    answer_sdp = call_checks.signalling_file((answer_dir / "t6v-answer.json").read_text(), "answer")
    call_checks.check_audio_sdp(offer_sdp, call_lab.PUBLIC_ADDRESSES["a"],
                                call_lab.PRIVATE_ADDRESSES["a"])
    call_checks.check_audio_sdp(answer_sdp, call_lab.PUBLIC_ADDRESSES["b"],
                                call_lab.PRIVATE_ADDRESSES["b"])

    call_checks.check_tone_on_the_wire(packets, call_lab.PUBLIC_ADDRESSES)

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
    offer, answer, _, _, _ = call_lab.run_call(lab, tmp_path, carry_seconds, after_answer_entered)
    call_checks.check_both_sides(offer, answer)
