"""The call authenticates the other side: the certificate a console's DTLS peer presents must match
the fingerprint of the description the operator carried across. Two consoles through the lab, with
one hex digit of a description's "a=fingerprint:" altered on its way (the answer's, then the
offer's); the console given the altered description refuses the peer at once, sends it no RTP
and reports no connection. The same call untampered passes."""

import json
import re
import shutil
import struct
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

CALL_LIMIT = 90
PROMPT_LIMIT = 90  # a console under Wine starts slowly on a loaded machine
MISMATCH = "DTLS_FINGERPRINT_MISMATCH"


@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


def altered_fingerprint(text):
    """The signalling file's text with the last hex digit of each sha-256 fingerprint changed."""
    description = json.loads(text)

    def alter(match):
        digit = match.group(2)
        return match.group(1) + ("0" if digit.upper() != "0" else "1")

    sdp, count = re.subn(r"(a=fingerprint:sha-256 [0-9A-Fa-f:]*)([0-9A-Fa-f])(?=\r?\n)", alter,
                         description["sdp"])
    assert count >= 1, description["sdp"]
    description["sdp"] = sdp
    return json.dumps(description, indent=2)


def carry(source, target, tamper):
    text = source.read_text()
    target.write_text(altered_fingerprint(text) if tamper else text)


def rtcp_packet_count(pcap_bytes, address):
    """RTCP packets (second byte 200-206, unencrypted header of SRTCP) from `address`."""
    magic = struct.unpack("<I", pcap_bytes[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset, count = 24, 0
    while offset + 16 <= len(pcap_bytes):
        captured = struct.unpack(endian + "IIII", pcap_bytes[offset:offset + 16])[2]
        frame = pcap_bytes[offset + 16:offset + 16 + captured]
        offset += 16 + captured
        if len(frame) < 34 or frame[12:14] != b"\x08\x00" or frame[23] != 17:
            continue
        ip = frame[14:]
        payload = ip[(ip[0] & 0x0F) * 4 + 8:]
        source = ".".join(str(b) for b in ip[12:16])
        if source == address and len(payload) >= 8 and payload[0] >> 6 == 2 and \
                200 <= payload[1] <= 206:
            count += 1
    return count


def call(lab, tmp_path, tamper, machines=(call_lab.LINUX, call_lab.LINUX)):
    """A call with `tamper` ("offer", "answer" or None) altered in transit; returns the two
    consoles, their exit statuses, the seconds from the answer's entry to the offer side's exit,
    and the capture of the internet segment. `machines`: the offering and the answering side's."""
    offer_dir, answer_dir = tmp_path / "offer-machine", tmp_path / "answer-machine"
    offer_dir.mkdir()
    answer_dir.mkdir()
    capture = call_lab.Capture(lab, tmp_path / "call.pcap")
    offer = call_lab.Console(lab, "a", "offer", offer_dir, machine=machines[0])
    answer = call_lab.Console(lab, "b", "answer", answer_dir, machine=machines[1])
    pcap = b""
    try:
        offer.wait_for_output("ENTER ANSWER JSON PATH: ", PROMPT_LIMIT)
        carry(offer_dir / "t6v-offer.json", answer_dir / "offer.json", tamper == "offer")
        answer.wait_for_output("ENTER OFFER JSON PATH: ", PROMPT_LIMIT)
        answer.answer(b"offer.json\n")
        answer.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", PROMPT_LIMIT)
        carry(answer_dir / "t6v-answer.json", offer_dir / "answer.json", tamper == "answer")
        entered = time.monotonic()
        offer.answer(b"answer.json\n")
        statuses = {"offer": offer.finish(CALL_LIMIT)}
        offer_took = time.monotonic() - entered
        statuses["answer"] = answer.finish(CALL_LIMIT)
    finally:
        offer.kill()
        answer.kill()
        pcap = capture.stop()
    return {"offer": offer, "answer": answer}, statuses, offer_took, pcap


def test_untampered_descriptions_connect(lab, tmp_path):
    consoles, statuses, _, _ = call(lab, tmp_path, None)
    for role in ("offer", "answer"):
        assert statuses[role] == 0, consoles[role].stdout + consoles[role].stderr
        assert consoles[role].stdout.endswith("K7_W2_T6V_C=PASS\n")


@pytest.mark.parametrize("tampered", ["answer", "offer"])
def test_altered_fingerprint_is_refused(lab, tmp_path, tampered, capsys):
    consoles, statuses, offer_took, pcap = call(lab, tmp_path, tampered)
    check_refused(tampered, consoles, statuses, offer_took, pcap, capsys)


def check_refused(tampered, consoles, statuses, offer_took, pcap, capsys):
    """The side that read the altered description refused its peer at once and sent it no RTP;
    the other side got no call either."""
    refusing = "offer" if tampered == "answer" else "answer"
    other = "answer" if refusing == "offer" else "offer"
    side = {"offer": "a", "answer": "b"}

    console = consoles[refusing]
    assert statuses[refusing] == 1, console.stdout + console.stderr
    errors = console.stderr.split("\n")
    assert len(errors) == 2 and errors[1] == "", console.stderr
    assert MISMATCH in errors[0] and "fingerprint" in errors[0], errors[0]
    own, concurrent = call_checks.split_lines(console.stdout)
    for line in ("WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS", "REMOTE_AUDIO_TRACK=PASS",
                 "K7_W2_T6V_C=PASS", "CONNECTION_STATE=Connected"):
        assert line not in own + concurrent, console.stdout
    assert not [line for line in own + concurrent if line.startswith(("RTP_PACKETS_", "OPUS_"))]
    if refusing == "offer":
        # Refused at the handshake, not after the minute-long connection wait.
        assert offer_took < 15, offer_took

    # The other side was not refused by its own check but gets no call either.
    assert statuses[other] == 1, consoles[other].stdout + consoles[other].stderr
    assert "K7_W2_T6V_C=PASS" not in consoles[other].stdout

    # On the wire: no RTP at all from the refusing console.
    packets = call_checks.rtp_packets_in_capture(pcap)
    assert packets.get(call_lab.PUBLIC_ADDRESSES[side[refusing]], []) == []
    rtcp = rtcp_packet_count(pcap, call_lab.PUBLIC_ADDRESSES[side[refusing]])
    with capsys.disabled():
        print(f"\nAUTHENTICATION {tampered} altered: {refusing} side refused its peer; "
              f"RTCP packets it sent: {rtcp}; RTP packets from the other side: "
              f"{len(packets.get(call_lab.PUBLIC_ADDRESSES[side[other]], []))}")
