"""The call with the Windows console from its package, under Wine, through the network lab's two
home-router NATs (scripts/netns_lab.sh): against the Linux console of this build in both roles,
and between two Windows consoles. Each call must carry the tone both ways, with the whole output
and state report on both sides and each side's 100 packets on the wire; a Windows console given
a description with an altered fingerprint refuses its peer, in either role. Behind two symmetric
NATs, where only the lab's TURN relay joins the sides, the Windows console calls the Linux
console through that relay.

Each side of the lab runs its Windows console in a Wine prefix of its own, whose wineserver was
started in that side's namespace."""
import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "call"))
import call_checks  # noqa: E402
import call_lab  # noqa: E402
import test_call_authentication  # noqa: E402
from wine_package import Prefix, the_package, unpack, windows_path  # noqa: E402

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

WINE_ROOT = Path(os.environ.get("QUORVEL_WINE_CALL_ROOT", ""))
# Wine and the first run's plugin registry make a console slow to reach its prompt under load.
PROMPT_LIMIT = 120


@pytest.fixture(scope="module")
def lab():
    with call_lab.Lab() as built:
        yield built


def base_environment():
    return {k: v for k, v in os.environ.items() if k != "DISPLAY"}


def check_call_with_windows(offer, answer, offer_dir, answer_dir, packets, relay=False):
    """What every call with a Windows console must show; returns each role's selected pair line
    when both operators configured the relay."""
    pairs = call_checks.check_both_sides(offer, answer, relay=relay)
    call_checks.check_tone_on_the_wire(packets, call_lab.PUBLIC_ADDRESSES)
    # Each side's description holds its own host and server-reflexive candidates: the Windows
    # console lists its namespace's interfaces through Wine.
    for side, folder, name, type_word in (("a", offer_dir, "t6v-offer.json", "offer"),
                                          ("b", answer_dir, "t6v-answer.json", "answer")):
        sdp = call_checks.signalling_file((folder / name).read_text(), type_word)
        call_checks.check_audio_sdp(sdp, call_lab.PUBLIC_ADDRESSES[side],
                                    call_lab.PRIVATE_ADDRESSES[side])
    # Standard output ends lines with LF alone, as on Linux.
    for console in (offer, answer):
        assert "\r" not in console.stdout
    return pairs


def check_data_root(prefix):
    """The call keeps nothing but the plugin registry, and that under LOCALAPPDATA."""
    assert sorted(os.listdir(prefix.data_root / "Quorvel")) == ["gstreamer-1.0-registry.bin"]


@pytest.fixture(scope="module")
def windows(lab, tmp_path_factory):
    """{side: the Windows console's Machine on that side of the lab}."""
    program = unpack(the_package(), tmp_path_factory.mktemp("Programme Quorvel 東京"))
    base_env = base_environment()
    prefixes = {}
    try:
        for side in ("a", "b"):
            prefixes[side] = Prefix(WINE_ROOT / side, base_env, netns=lab.namespace(side))
        yield {side: call_lab.Machine(["wine", str(program)], env=prefix.env,
                                      typed_path=windows_path)
               for side, prefix in prefixes.items()}
        for prefix in prefixes.values():
            check_data_root(prefix)
    finally:
        for prefix in prefixes.values():
            prefix.close()


@pytest.mark.parametrize("offer_on, answer_on", [
    ("windows", "linux"), ("linux", "windows"), ("windows", "windows")],
    ids=["Windows offers, Linux answers", "Linux offers, Windows answers",
         "two Windows consoles"])
def test_call_with_the_windows_console_carries_the_tone_both_ways(lab, windows, tmp_path,
                                                                   offer_on, answer_on):
    machines = tuple(windows[side] if platform == "windows" else call_lab.LINUX
                     for side, platform in (("a", offer_on), ("b", answer_on)))
    (offer, answer, offer_dir, answer_dir, _), packets = call_checks.run_captured_call(
        lab, tmp_path, machines=machines, prompt_limit=PROMPT_LIMIT)

    check_call_with_windows(offer, answer, offer_dir, answer_dir, packets)


@pytest.mark.parametrize("tampered", ["answer", "offer"])
def test_windows_console_refuses_a_peer_with_an_altered_fingerprint(lab, windows, tmp_path,
                                                                    tampered, capsys):
    # The Windows console reads the altered description; a Linux console is the other side.
    refusing = "offer" if tampered == "answer" else "answer"
    machines = (windows["a"], call_lab.LINUX) if refusing == "offer" else (call_lab.LINUX,
                                                                          windows["b"])
    consoles, statuses, offer_took, pcap = test_call_authentication.call(lab, tmp_path, tampered,
                                                                         machines)
    test_call_authentication.check_refused(tampered, consoles, statuses, offer_took, pcap, capsys)


def test_windows_console_calls_the_linux_console_through_the_relay(tmp_path, capsys):
    # Behind two symmetric NATs neither side's checks reach the other's mapping: only the relay
    # (UDP, long-term credentials), configured by both operators, joins them.
    relay = call_lab.relay_settings("udp")
    program = unpack(the_package(), tmp_path / "Programme Quorvel")
    with call_lab.Lab("symmetric", "symmetric") as lab:
        prefix = Prefix(WINE_ROOT / "relay", base_environment(), netns=lab.namespace("a"))
        try:
            machines = (call_lab.Machine(["wine", str(program)], env={**prefix.env, **relay},
                                         typed_path=windows_path),
                        call_lab.Machine(call_lab.LINUX.argv, relay))
            (offer, answer, offer_dir, answer_dir, _), packets = call_checks.run_captured_call(
                lab, tmp_path, machines=machines, prompt_limit=PROMPT_LIMIT)
            check_data_root(prefix)
        finally:
            prefix.close()

    pairs = check_call_with_windows(offer, answer, offer_dir, answer_dir, packets, relay=True)
    for role, pair in pairs.items():
        assert "relay" in pair, (role, pair)
    for console in (offer, answer):
        assert call_lab.RELAY_CREDENTIAL not in console.stdout + console.stderr
    with capsys.disabled():
        print(f"\nWINDOWS RELAY CALL: offer (Windows) {pairs['offer']}, "
              f"answer (Linux) {pairs['answer']}")
