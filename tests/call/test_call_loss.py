"""A call over lossy networks: each peer's network drops a share of the UDP that reaches it at
random, as a busy Wi-Fi does. A lost tone packet fails that side's receive check (all 100 must
arrive), and the peer's RTCP, which keeps coming after its last packet, must not keep the check
waiting: each console ends on its own, with the state report or one error line."""

import re
import threading
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

# About 5 in 100 packets lost: a side keeps all 100 tone packets in well under 1 run in 100.
LOSS = 0.05
# After the connection is reported: the remote track (at most 20 s), the peer's handshake grace
# (1 s), the tone (2 s), the receive check's 20 s limit after the last packet, the sender's stop
# (2 s), and slack for a loaded machine.
ENDS_AFTER_CONNECTION = 50
# Without a connection: the 60 s connection limit and slack.
ENDS_WITHOUT_CONNECTION = 75


def check_diagnosis(console, error):
    """A side that failed says why in one line before its error; a side that lost tone packets
    names the peer's address and the sequence numbers it missed."""
    own, _ = call_checks.split_lines(console.stdout)
    assert own[-1].startswith("CALL_DIAGNOSIS="), console.stdout
    assert sum(line.startswith("CALL_DIAGNOSIS=") for line in own) == 1, console.stdout
    if error == 'Error: Other("REMOTE_RTP_TIMEOUT")':
        match = re.fullmatch(r"CALL_DIAGNOSIS=AUDIO_PACKETS_LOST:(\d+) of 100 audio packets "
                             r"arrived from (203\.0\.113\.\d+:\d+); missing (.*)", own[-1])
        assert match, own[-1]
        assert re.match(r"sequence numbers \d+|\d+ before sequence number \d+ or after \d+",
                        match.group(3)), own[-1]


def outcome_of(console, ended_at):
    """'PASS', or the error line; asserts the console ended within its bound and that its output
    is a whole success or a single error line."""
    connected = console.arrival_of("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS")
    if console.process.returncode == 0:
        assert console.stderr == "", console.stderr
        own, _ = call_checks.split_lines(console.stdout)
        assert own[-len(call_checks.STATE_REPORT):] == call_checks.STATE_REPORT
        outcome = "PASS"
    else:
        assert console.process.returncode == 1, console.stdout + console.stderr
        errors = console.stderr.split("\n")
        assert len(errors) == 2 and errors[0].startswith("Error: ") and errors[1] == "", \
            console.stderr
        assert "T6V-B STATE" not in console.stdout and "K7_W2_T6V_C=PASS" not in console.stdout
        outcome = errors[0]
        check_diagnosis(console, outcome)
    if connected is not None:
        assert ended_at - connected < ENDS_AFTER_CONNECTION, (outcome, ended_at, connected)
    return outcome


def test_lossy_networks_on_both_sides_end_each_console(tmp_path, capsys):
    with call_lab.Lab() as lab:
        lab.drop_incoming_udp("a", LOSS)
        lab.drop_incoming_udp("b", LOSS)
        with call_lab.call_under_way(lab, tmp_path) as (offer, answer, _, _, timings):
            ended = {}

            def finish(role, console):
                # (Killed after the limit, by call_under_way, if it has not ended.)
                limit = ENDS_AFTER_CONNECTION + ENDS_WITHOUT_CONNECTION
                try:
                    console.finish(limit)
                except Exception:  # noqa: BLE001 - reported below as "did not end"
                    return
                ended[role] = time.monotonic() - console.started

            waits = [threading.Thread(target=finish, args=item)
                     for item in (("offer", offer), ("answer", answer))]
            for wait in waits:
                wait.start()
            for wait in waits:
                wait.join()
            for role, console in (("offer", offer), ("answer", answer)):
                assert role in ended, f"the {role} side did not end:\n{console.stdout}"
            outcomes = {role: outcome_of(console, ended[role])
                        for role, console in (("offer", offer), ("answer", answer))}
            for role, console in (("offer", offer), ("answer", answer)):
                connected = console.arrival_of("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS")
                if connected is None:
                    # Without a connection only the connection limit ends the side.
                    assert ended[role] - timings["answer_typed"] < ENDS_WITHOUT_CONNECTION
            with capsys.disabled():
                print(f"\nLOSS FIGURES ({LOSS:.0%} of incoming UDP dropped on each side): " +
                      ", ".join(f"{role} {outcomes[role]} after {ended[role]:.1f} s"
                                for role in ("offer", "answer")))
                for role, console in (("offer", offer), ("answer", answer)):
                    if outcomes[role] != "PASS":
                        print(f"  {role}: {call_checks.split_lines(console.stdout)[0][-1]}")
