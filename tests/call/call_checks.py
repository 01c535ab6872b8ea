"""What a call's outputs must look like: status lines, signalling files, SDP, captured RTP."""

import json
import re
import struct

import call_lab

BANNER = [
    "QUORVEL_K7_W2_T6V_E_OPERATOR2=RUNNING",
    "IMPLEMENTATION_STATE=EXPERIMENTAL",
    "REAL_AUDIO_ENDPOINT_USED=FALSE",
    "TURN_CONFIGURED=FALSE",
    "STUN_SERVER=203.0.113.1:3478",
    "",
]
STATE_REPORT = [
    "",
    "===== T6V-B STATE =====",
    "TWO_WINDOWS_REQUIRED=TRUE",
    "DIFFERENT_NETWORKS_REQUIRED=TRUE",
    "WEBRTC_CONNECTED=PASS",
    "OPUS_ENCODE=PASS",
    "RTP_TRANSMIT=PASS",
    "RTP_RECEIVE=PASS",
    "OPUS_DECODE=PASS",
    "OPUS_DECODED_SIGNAL=PASS",
    "REAL_AUDIO_ENDPOINT_USED=FALSE",
    "TURN_CONFIGURED=FALSE",
    "IMPLEMENTATION_FREEZE=FALSE",
    "K7_W2_T6V_C=PASS",
]
PROMPTS = ("ENTER ANSWER JSON PATH: ", "ENTER OFFER JSON PATH: ")
# Lines of the event handler and the sender, which interleave with the session's own lines.
CONCURRENT_PREFIXES = ("ICE_GATHERING_STATE=", "CONNECTION_STATE=", "REMOTE_TRACK=OBSERVED",
                       "RTP_PACKETS_SENT=", "RTP_PAYLOAD_BYTES_SENT=")
TRACK_SSRC = 0x13572468
TWCC_URI = "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"


def output_lines(stdout):
    """Standard output as lines, with each prompt (written without a line feed) on its own line."""
    for prompt in PROMPTS:
        stdout = stdout.replace(prompt, prompt + "\n")
    lines = stdout.split("\n")
    assert lines[-1] == "", f"output does not end with a line feed: {lines[-1]!r}"
    return lines[:-1]


def split_lines(stdout):
    """(the session's own lines, the handler's and sender's lines)."""
    own, concurrent = [], []
    for line in output_lines(stdout):
        (concurrent if line.startswith(CONCURRENT_PREFIXES) else own).append(line)
    return own, concurrent


def value_of(lines, key):
    values = [line[len(key):] for line in lines if line.startswith(key)]
    assert len(values) == 1, f"{key} appears {len(values)} times"
    return values[0]


def with_relay(lines):
    """The banner or state report of a console whose operator configured a TURN relay."""
    return [("TURN_CONFIGURED=TRUE" if line == "TURN_CONFIGURED=FALSE" else line) for line in lines]


def expected_own_lines(role, received_bytes, nonzero, selected_pair=None):
    """`selected_pair`: with a relay configured, the ICE_SELECTED_PAIR= line printed."""
    if role == "offer":
        negotiation = ["PEER_BUILD=PASS", "LOCAL_AUDIO_TRACK_ADD=PASS",
                       "SIGNAL_FILE_CREATED=t6v-offer.json", "COPY t6v-offer.json TO ANSWER MACHINE.",
                       "ENTER ANSWER JSON PATH: ", "REMOTE_ANSWER_APPLIED=PASS"]
    else:
        negotiation = ["PEER_BUILD=PASS", "LOCAL_AUDIO_TRACK_ADD=PASS", "ENTER OFFER JSON PATH: ",
                       "REMOTE_OFFER_APPLIED=PASS", "SIGNAL_FILE_CREATED=t6v-answer.json",
                       "COPY t6v-answer.json TO OFFER MACHINE."]
    relay = selected_pair is not None
    return ((with_relay(BANNER) if relay else BANNER) + [f"ROLE={role}"] + negotiation +
            ["WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS"] + ([selected_pair] if relay else []) +
            ["REMOTE_AUDIO_TRACK=PASS",
             "RTP_PACKETS_RECEIVED=100", f"RTP_PAYLOAD_BYTES_RECEIVED={received_bytes}",
             "OPUS_DECODED_SAMPLES=192000", f"OPUS_DECODED_NONZERO_SAMPLES={nonzero}"] +
            (with_relay(STATE_REPORT) if relay else STATE_REPORT))


def signalling_file(text, type_word):
    """Checks the exact layout of a signalling file and returns its SDP."""
    match = re.fullmatch(r'\{\n  "type": "([a-z]+)",\n  "sdp": ("(?:[^"\\\n]|\\.)*")\n\}', text)
    assert match, f"not in the signalling layout:\n{text!r}"
    assert match.group(1) == type_word
    parsed = json.loads(text)
    assert list(parsed) == ["type", "sdp"]
    # Only quote, backslash and control characters are escaped, control characters in lower case.
    assert match.group(2) == json.dumps(parsed["sdp"])
    return parsed["sdp"]


def sdp_media_sections(sdp):
    sections, current = [], None
    for line in sdp.split("\r\n"):
        if line.startswith("m="):
            current = [line]
            sections.append(current)
        elif current is not None and line:
            current.append(line)
    return sections


def check_audio_sdp(sdp, public_address, private_address):
    sections = sdp_media_sections(sdp)
    assert len(sections) == 1, f"expected one media section, got {[s[0] for s in sections]}"
    audio = sections[0]
    assert re.fullmatch(r"m=audio \d+ UDP/TLS/RTP/SAVPF 111", audio[0]), audio[0]
    attributes = audio[1:]
    assert [a for a in attributes if a.startswith("a=rtpmap:")] == ["a=rtpmap:111 opus/48000/2"]
    assert not [a for a in attributes if a.startswith("a=fmtp:")]
    assert [a for a in attributes if a.startswith("a=rtcp-fb:")] == ["a=rtcp-fb:111 transport-cc"]
    extmaps = [a for a in attributes if a.startswith("a=extmap:")]
    assert len(extmaps) == 1 and extmaps[0].endswith(" " + TWCC_URI), extmaps
    assert "a=msid:quorvel-t6v-stream quorvel-t6v-track" in attributes
    assert f"a=ssrc:{TRACK_SSRC} msid:quorvel-t6v-stream quorvel-t6v-track" in attributes
    assert "a=sendrecv" in attributes
    candidates = [a.split() for a in attributes if a.startswith("a=candidate:")]
    # The call binds UDP on the IPv4 interfaces only.
    assert candidates and all(c[2].upper() == "UDP" and ":" not in c[4] for c in candidates), \
        candidates
    udp = [c for c in candidates if c[2].upper() == "UDP"]
    assert any(c[7] == "host" and c[4] == private_address for c in udp), candidates
    assert any(c[7] == "srflx" and c[4] == public_address for c in udp), candidates


def turn_unwrapped(payload):
    """What a datagram to or from a TURN relay carries (RFC 8656): the data of a ChannelData
    message (channel numbers 0x4000-0x7FFF) or the DATA attribute of a Send or Data indication;
    any other datagram as it is."""
    if len(payload) >= 4 and 0x40 <= payload[0] <= 0x7F:
        length = struct.unpack("!H", payload[2:4])[0]
        return payload[4:4 + length]
    if len(payload) >= 20 and struct.unpack("!HHI", payload[:8])[::2] in (
            (0x0016, 0x2112A442), (0x0017, 0x2112A442)):
        offset = 20
        while offset + 4 <= len(payload):
            kind, length = struct.unpack("!HH", payload[offset:offset + 4])
            if kind == 0x0013:
                return payload[offset + 4:offset + 4 + length]
            offset += 4 + (length + 3) // 4 * 4
    return payload


def rtp_packets_in_capture(pcap_bytes):
    """{source address: [(marker, pt, seq, ts, ssrc, has_extension, csrc_count)]} of the RTP/SRTP
    packets (payload type 111) in a pcap file of Ethernet frames, those relayed through TURN
    included (keyed by the address that sent them to or from the relay)."""
    magic = struct.unpack("<I", pcap_bytes[:4])[0]
    endian = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
    offset = 24
    found = {}
    while offset + 16 <= len(pcap_bytes):
        _, _, captured, _ = struct.unpack(endian + "IIII", pcap_bytes[offset:offset + 16])
        frame = pcap_bytes[offset + 16:offset + 16 + captured]
        offset += 16 + captured
        if len(frame) < 14 + 20 or frame[12:14] != b"\x08\x00":
            continue
        ip = frame[14:]
        header_length = (ip[0] & 0x0F) * 4
        if ip[9] != 17:
            continue
        source = ".".join(str(b) for b in ip[12:16])
        udp_payload = turn_unwrapped(ip[header_length + 8:])
        if len(udp_payload) < 12 or udp_payload[0] >> 6 != 2 or udp_payload[1] & 0x7F != 111:
            continue
        marker = udp_payload[1] >> 7
        seq, ts, ssrc = struct.unpack("!HII", udp_payload[2:12])
        found.setdefault(source, []).append(
            (marker, 111, seq, ts, ssrc, bool(udp_payload[0] & 0x10), udp_payload[0] & 0x0F))
    return found


def check_both_sides(offer, answer, relay=False):
    """Each console's whole output: the call ran to its end and carried the tone both ways.
    `relay`: both operators configured a TURN relay; returns each role's selected pair line."""
    sides = {"offer": (offer, answer), "answer": (answer, offer)}
    pairs = {}
    for role, (console, other) in sides.items():
        assert console.stderr == ""
        own, concurrent = split_lines(console.stdout)
        other_own, other_concurrent = split_lines(other.stdout)
        received = value_of(own, "RTP_PAYLOAD_BYTES_RECEIVED=")
        nonzero = value_of(own, "OPUS_DECODED_NONZERO_SAMPLES=")
        assert int(nonzero) > 0
        if relay:
            pairs[role] = value_of(own, "ICE_SELECTED_PAIR=")
            assert re.fullmatch(r"LOCAL:(host|srflx|prflx|relay) REMOTE:(host|srflx|prflx|relay)",
                                pairs[role]), pairs[role]
        selected = f"ICE_SELECTED_PAIR={pairs[role]}" if relay else None
        assert own == expected_own_lines(role, received, nonzero, selected)
        # The handler's and the sender's lines.
        assert [c for c in concurrent if c.startswith("ICE_GATHERING_STATE=")] == [
            "ICE_GATHERING_STATE=Gathering", "ICE_GATHERING_STATE=Complete"]
        assert "CONNECTION_STATE=Connected" in concurrent
        assert concurrent.count("REMOTE_TRACK=OBSERVED") == 1
        assert value_of(concurrent, "RTP_PACKETS_SENT=") == "100"
        # What one side sent is what the other received.
        assert value_of(other_concurrent, "RTP_PAYLOAD_BYTES_SENT=") == received
    return pairs


def check_tone_on_the_wire(packets, public_addresses):
    """On the wire, after NAT: each side sends SSRC 0x13572468, payload type 111, no marker, no
    extension, no CSRC, sequence numbers 0 to 99 and timestamps i x 960."""
    for side, address in public_addresses.items():
        sent = packets.get(address, [])
        missing = sorted(set(range(100)) - {seq for _, _, seq, _, _, _, _ in sent})
        assert len(sent) == 100, f"side {side}: {len(sent)} RTP packets captured, missing {missing}"
        assert {(m, pt, ssrc, ext, cc) for m, pt, _, _, ssrc, ext, cc in sent} == {
            (0, 111, TRACK_SSRC, False, 0)}
        assert sorted((seq, ts) for _, _, seq, ts, _, _, _ in sent) == [
            (i, i * 960) for i in range(100)]


def run_captured_call(lab, tmp_path, **options):
    """call_lab.run_call with the internet segment captured throughout; returns its result and
    the RTP packets on the wire (read even when the call fails)."""
    capture = call_lab.Capture(lab, tmp_path / "call.pcap")
    try:
        result = call_lab.run_call(lab, tmp_path, **options)
    finally:
        packets = rtp_packets_in_capture(capture.stop())
    return result, packets
