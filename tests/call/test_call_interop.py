"""The console against WebRTC stacks it was not written with, in both roles, through the lab's two
home-router NATs: aiortc (Python) and headless Chromium as the other side. Each call must carry audio both ways: the
other side receives the console's 100 packets (SSRC 0x13572468) and decodes them to the 440 Hz
tone, and the console decodes the other side's tone."""

import json
import shutil
import subprocess
import time

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

PEERS = {"aiortc": call_lab.SOURCE_DIR / "tests" / "call" / "aiortc_peer.py",
         "chromium": call_lab.SOURCE_DIR / "tests" / "call" / "chromium_peer.py"}
CALL_LIMIT = 90


def aiortc_available():
    found = subprocess.run(["/usr/bin/python3", "-c", "import aiortc"], capture_output=True)
    return found.returncode == 0


def chromium_available():
    return shutil.which("chromium") is not None


@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


def wait_for_file(path, limit):
    deadline = time.monotonic() + limit
    while not path.exists():
        assert time.monotonic() < deadline, f"{path} did not appear"
        time.sleep(0.05)
    return path


def sdp_of(path):
    return json.loads(path.read_text())["sdp"]


def audio_attributes(sdp, prefix):
    return [a for a in call_checks.sdp_media_sections(sdp)[0] if a.startswith(prefix)]


def run_with_peer(lab, tmp_path, role, stack="aiortc", peer_role=None, peer_options=()):
    """A call of the console in `role` with `stack` in the other role; returns (console, its exit
    status, the console's signalling file's SDP, the other side's SDP, the other side's
    result)."""
    console_dir, peer_dir = tmp_path / "console", tmp_path / "peer"
    console_dir.mkdir()
    peer_dir.mkdir()
    peer_role = peer_role or ("answer" if role == "offer" else "offer")
    peer = lab.run_in("b", ["/usr/bin/python3", str(PEERS[stack]), peer_role, str(peer_dir),
                            call_lab.STUN_SERVER, *peer_options],
                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    console = call_lab.Console(lab, "a", role, console_dir)
    try:
        if role == "offer":
            console.wait_for_output("ENTER ANSWER JSON PATH: ", 30)
            shutil.copy(console_dir / "t6v-offer.json", peer_dir / "console-offer.json.tmp")
            (peer_dir / "console-offer.json.tmp").rename(peer_dir / "console-offer.json")
            wait_for_file(peer_dir / "peer-answer.json", 30)
            shutil.copy(peer_dir / "peer-answer.json", console_dir / "answer.json")
            console.answer(b"answer.json\n")
            own_file, peer_file = console_dir / "t6v-offer.json", peer_dir / "peer-answer.json"
        else:
            wait_for_file(peer_dir / "peer-offer.json", 30)
            shutil.copy(peer_dir / "peer-offer.json", console_dir / "offer.json")
            console.wait_for_output("ENTER OFFER JSON PATH: ", 30)
            console.answer(b"offer.json\n")
            console.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", 30)
            shutil.copy(console_dir / "t6v-answer.json", peer_dir / "console-answer.json.tmp")
            (peer_dir / "console-answer.json.tmp").rename(peer_dir / "console-answer.json")
            own_file, peer_file = console_dir / "t6v-answer.json", peer_dir / "peer-offer.json"
        status = console.finish(CALL_LIMIT)
    finally:
        (peer_dir / "stop").write_text("")
        try:
            peer_output = peer.communicate(timeout=30)[0].decode(errors="replace")
        except subprocess.TimeoutExpired:
            peer.kill()
            peer_output = peer.communicate()[0].decode(errors="replace")
        console.kill()
    assert peer.returncode == 0, peer_output
    result = json.loads((peer_dir / "result.json").read_text())
    return console, status, sdp_of(own_file), sdp_of(peer_file), result


@pytest.mark.parametrize("stack, role", [
    pytest.param("aiortc", "offer", marks=pytest.mark.skipif(not aiortc_available(),
                                                             reason="needs python3-aiortc")),
    pytest.param("aiortc", "answer", marks=pytest.mark.skipif(not aiortc_available(),
                                                              reason="needs python3-aiortc")),
    pytest.param("chromium", "offer", marks=pytest.mark.skipif(not chromium_available(),
                                                               reason="needs chromium")),
    pytest.param("chromium", "answer", marks=pytest.mark.skipif(not chromium_available(),
                                                                reason="needs chromium")),
])
def test_call_with_another_stack(lab, tmp_path, stack, role, capsys):
    console, status, own_sdp, peer_sdp, result = run_with_peer(lab, tmp_path, role, stack)
    assert "error" not in result, result
    assert status == 0, console.stdout + console.stderr

    # The console's run, whole: every line, the state report last.
    assert console.stderr == ""
    own, concurrent = call_checks.split_lines(console.stdout)
    received = call_checks.value_of(own, "RTP_PAYLOAD_BYTES_RECEIVED=")
    nonzero = call_checks.value_of(own, "OPUS_DECODED_NONZERO_SAMPLES=")
    assert int(nonzero) > 0
    assert own == call_checks.expected_own_lines(role, received, nonzero)
    assert call_checks.value_of(concurrent, "RTP_PACKETS_SENT=") == "100"

    # The payload type both sides use is the answer's Opus: 111 for the console's own offer, the
    # offer's (aiortc: 96) when the console answers.
    answer_sdp = peer_sdp if role == "offer" else own_sdp
    opus = [a for a in audio_attributes(answer_sdp, "a=rtpmap:") if "opus/48000/2" in a.lower()]
    payload_type = int(opus[0].split(":")[1].split()[0])
    if role == "answer":
        # The answer holds the offer's Opus payload type and nothing the offer lacks: aiortc
        # offers Opus on 96 with no transport-cc and the mid and audio-level extensions on ids 1
        # and 2; Chromium offers Opus on 111 with transport-cc and its extension on id 3.
        offered = {"aiortc": (96, [], []),
                   "chromium": (111, ["a=rtcp-fb:111 transport-cc"],
                                [f"a=extmap:3 {call_checks.TWCC_URI}"])}[stack]
        assert payload_type == offered[0]
        media = call_checks.sdp_media_sections(own_sdp)[0]
        assert media[0].endswith(f" UDP/TLS/RTP/SAVPF {offered[0]}"), media[0]
        assert audio_attributes(own_sdp, "a=rtpmap:") == [f"a=rtpmap:{offered[0]} opus/48000/2"]
        assert audio_attributes(own_sdp, "a=rtcp-fb:") == offered[1]
        assert audio_attributes(own_sdp, "a=extmap:") == offered[2]
        assert "a=sendrecv" in media
    else:
        assert payload_type == 111
        call_checks.check_audio_sdp(own_sdp, call_lab.PUBLIC_ADDRESSES["a"],
                                    call_lab.PRIVATE_ADDRESSES["a"])

    # What the other side received from the console: the 100 packets of the tone, SSRC
    # 0x13572468, the negotiated payload type, decoding to a tone near 440 Hz.
    if stack == "aiortc":  # every packet's header
        ours = [p for p in result["rtp"] if p["ssrc"] == call_checks.TRACK_SSRC]
        assert sorted({p["seq"] for p in ours}) == list(range(100)), len(ours)
        assert {p["pt"] for p in ours} == {payload_type}
        assert sorted({(p["seq"], p["ts"]) for p in ours}) == [(i, i * 960) for i in range(100)]
    else:  # the browser's receive statistics
        assert [(s["ssrc"], s["packets"], s["pt"]) for s in result["inbound"]] == [
            (call_checks.TRACK_SSRC, 100, payload_type)], result["inbound"]
    assert result["nonsilent_samples"] > 0 and result["rms"] > 1000, result
    assert abs(result["frequency"] - 440) < 10, result["frequency"]

    with capsys.disabled():
        print(f"\nINTEROP {stack}, console {role}: other side connected "
              f"{result['connected_after']:.2f} s after applying the descriptions, "
              f"tone received at {result['frequency']:.1f} Hz")


@pytest.mark.skipif(not aiortc_available(), reason="needs python3-aiortc")
def test_offer_that_only_sends_gets_a_receive_only_answer_and_no_transmit_pass(lab, tmp_path):
    # The other side only sends: the console answers recvonly, receives the tone, and its
    # sender's writes are refused, so the call ends with the stack's error and no PASS report.
    console, status, own_sdp, _, result = run_with_peer(lab, tmp_path, "answer", "aiortc",
                                                        "offer-sendonly")
    assert status == 1, console.stdout + console.stderr
    assert "a=recvonly" in call_checks.sdp_media_sections(own_sdp)[0]
    errors = console.stderr.split("\n")
    assert len(errors) == 2 and errors[0].startswith("Error: WebRtc("), console.stderr
    assert "not negotiated for sending" in errors[0]
    own, concurrent = call_checks.split_lines(console.stdout)
    assert "RTP_PACKETS_RECEIVED=100" in own
    assert not [line for line in own + concurrent if line.startswith("RTP_PACKETS_SENT=")]
    assert "RTP_TRANSMIT=PASS" not in own and "K7_W2_T6V_C=PASS" not in own
    assert not [p for p in result["rtp"] if p["ssrc"] == call_checks.TRACK_SSRC]


@pytest.mark.skipif(not aiortc_available(), reason="needs python3-aiortc")
@pytest.mark.parametrize("role", ["offer", "answer"])
def test_peer_whose_certificate_is_not_the_described_one_is_refused(lab, tmp_path, role):
    # aiortc describes a certificate other than the one it presents in the DTLS handshake: the
    # console refuses it, sends it nothing and reports no connection.
    console, status, _, _, result = run_with_peer(lab, tmp_path, role, "aiortc",
                                                  peer_options=["wrong-fingerprint"])
    assert status == 1, console.stdout + console.stderr
    errors = console.stderr.split("\n")
    assert len(errors) == 2 and "DTLS_FINGERPRINT_MISMATCH" in errors[0], console.stderr
    own, concurrent = call_checks.split_lines(console.stdout)
    assert "WEBRTC_DIFFERENT_NETWORK_CONNECTION=PASS" not in own
    assert "CONNECTION_STATE=Connected" not in concurrent
    assert not [line for line in own + concurrent if line.startswith(("RTP_", "OPUS_"))]
    assert "K7_W2_T6V_C=PASS" not in own
    assert not [p for p in result["rtp"] if p["ssrc"] == call_checks.TRACK_SSRC]
