"""Calls through the TURN relay that both operators configured (QUORVEL_TURN_SERVER,
QUORVEL_TURN_USERNAME, QUORVEL_TURN_CREDENTIAL), where no direct path exists: both sites behind
symmetric NATs (relay over UDP), and one site whose firewall lets no UDP out (relay over TCP),
with that site offering and answering. Each call carries the tone both ways, and each console
names the selected pair's candidate types."""

import concurrent.futures

import pytest

import call_checks
import call_lab

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))


def relay_call(tmp_path, nat_a, nat_b, transport_a, transport_b):
    """A whole call in a lab of its own; returns {role: selected pair} of both sides."""
    machines = tuple(call_lab.Machine(call_lab.LINUX.argv, call_lab.relay_settings(transport))
                     for transport in (transport_a, transport_b))
    with call_lab.Lab(nat_a, nat_b) as lab:
        # A site without UDP waits out its unreachable STUN server while gathering (about 8 s).
        offer, answer, _, _, _ = call_lab.run_call(lab, tmp_path, machines=machines,
                                                   prompt_limit=60)
    pairs = call_checks.check_both_sides(offer, answer, relay=True)
    for console in (offer, answer):
        assert call_lab.RELAY_CREDENTIAL not in console.stdout + console.stderr
    return pairs


CASES = {
    # Neither side's checks reach the other's NAT mapping: only the relay joins them.
    "both NATs symmetric, relay over UDP": ("symmetric", "symmetric", "udp", "udp"),
    # The site without UDP reaches the relay over TCP only; its peer uses the relay over UDP.
    "no UDP at the offering site, relay over TCP": ("no-udp", "cone", "tcp", "udp"),
    "no UDP at the answering site, relay over TCP": ("cone", "no-udp", "udp", "tcp"),
}


def test_calls_through_the_relay(tmp_path, capsys):
    # Three labs at once: the cases are independent and mostly wait.
    with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
        futures = {}
        for index, (name, case) in enumerate(CASES.items()):
            folder = tmp_path / f"case{index}"
            folder.mkdir()
            futures[name] = pool.submit(relay_call, folder, *case)
        results = {name: future.result() for name, future in futures.items()}
    for name, pairs in results.items():
        nat_a, nat_b = CASES[name][:2]
        for role, nat in (("offer", nat_a), ("answer", nat_b)):
            if nat == "no-udp":
                # Its only way out is its own relay allocation.
                assert pairs[role].startswith("LOCAL:relay"), (name, role, pairs[role])
            else:
                assert "relay" in pairs[role], (name, role, pairs[role])
    with capsys.disabled():
        for name, pairs in results.items():
            print(f"\nRELAY CALL {name}: offer {pairs['offer']}, answer {pairs['answer']}")
