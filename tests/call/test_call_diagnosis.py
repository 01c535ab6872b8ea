"""Why a call failed, as the operator reads it: before its error line, a console whose call failed
on the network prints one line "CALL_DIAGNOSIS=<CODE>:<detail>", the detail naming the addresses
involved. Each case is a call that cannot work, in a lab of its own (all run at once: the labs are
independent and the calls mostly wait for their time limits): the STUN server unreachable, both
NATs symmetric without a relay, no UDP out of one site, a relay that refuses the credential (over
UDP and over TCP), and a description whose fingerprint was altered on its way. (Loss is diagnosed
in test_call_loss.py.)"""

import concurrent.futures
import re
import time

import pytest

import call_checks
import call_lab
from test_call_authentication import altered_fingerprint

pytestmark = pytest.mark.skipif(call_lab.lab_available() is not None,
                                reason=str(call_lab.lab_available()))

DIAGNOSIS = re.compile(r"CALL_DIAGNOSIS=([A-Z][A-Z_]*):(\S.*)")
# Nothing listens there: the STUN server as an operator might mistype it.
UNREACHABLE_STUN = "203.0.113.99:3478"
WRONG_CREDENTIAL = "not-the-lab-secret"
# A console gathering without an answering STUN server waits for it first.
PROMPT_LIMIT = 90
# The 60 s connection limit, the relay's probe and slack for a loaded machine.
CALL_LIMIT = 120


def failed_call(tmp_path, nat_a, nat_b, env=None, tamper_answer=False):
    """A call in a lab of its own, side a offering, both consoles with `env`; the answer is carried
    back altered when `tamper_answer`. Returns {role: (console, exit status)} and the seconds the
    whole call took."""
    machine = call_lab.Machine(call_lab.LINUX.argv, env)
    offer_dir, answer_dir = tmp_path / "offer-machine", tmp_path / "answer-machine"
    offer_dir.mkdir()
    answer_dir.mkdir()
    started = time.monotonic()
    with call_lab.Lab(nat_a, nat_b) as lab:
        offer = call_lab.Console(lab, "a", "offer", offer_dir, machine=machine)
        answer = call_lab.Console(lab, "b", "answer", answer_dir, machine=machine)
        try:
            offer.wait_for_output("ENTER ANSWER JSON PATH: ", PROMPT_LIMIT)
            (answer_dir / "offer.json").write_text((offer_dir / "t6v-offer.json").read_text())
            answer.wait_for_output("ENTER OFFER JSON PATH: ", PROMPT_LIMIT)
            answer.answer(b"offer.json\n")
            answer.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", PROMPT_LIMIT)
            text = (answer_dir / "t6v-answer.json").read_text()
            (offer_dir / "answer.json").write_text(altered_fingerprint(text) if tamper_answer
                                                   else text)
            offer.answer(b"answer.json\n")
            statuses = {"offer": offer.finish(CALL_LIMIT), "answer": answer.finish(CALL_LIMIT)}
        finally:
            offer.kill()
            answer.kill()
    return {"offer": (offer, statuses["offer"]), "answer": (answer, statuses["answer"])}, \
        time.monotonic() - started


def diagnosis_of(console, status):
    """(code, detail) of a console that failed: one error line, and its own last line the one
    diagnosis line; no credential anywhere."""
    assert status == 1, console.stdout + console.stderr
    errors = console.stderr.split("\n")
    assert len(errors) == 2 and errors[0].startswith("Error: ") and errors[1] == "", console.stderr
    own, concurrent = call_checks.split_lines(console.stdout)
    lines = [line for line in own + concurrent if line.startswith("CALL_DIAGNOSIS=")]
    assert len(lines) == 1, console.stdout
    assert own[-1] == lines[0], console.stdout
    for secret in (call_lab.RELAY_CREDENTIAL, WRONG_CREDENTIAL):
        assert secret not in console.stdout + console.stderr
    match = DIAGNOSIS.fullmatch(lines[0])
    assert match, lines[0]
    return match.group(1), match.group(2)


WRONG_RELAY = call_lab.relay_settings(credential=WRONG_CREDENTIAL)
PUBLIC, PRIVATE = call_lab.PUBLIC_ADDRESSES, call_lab.PRIVATE_ADDRESSES

# name: (router a, router b, environment of both, altered answer,
#        {role: (code, texts the detail names)}); a role left out only needs a valid line.
CASES = {
    "STUN server unreachable": (
        "cone", "cone", {"QUORVEL_STUN_SERVER": UNREACHABLE_STUN}, False,
        {"offer": ("STUN_NO_ANSWER", [UNREACHABLE_STUN, PRIVATE["a"] + ":"]),
         "answer": ("STUN_NO_ANSWER", [UNREACHABLE_STUN, PRIVATE["b"] + ":"])}),
    "both NATs symmetric without a relay": (
        "symmetric", "symmetric", None, False,
        {"offer": ("NO_CHECK_ANSWER", [PUBLIC["b"] + ":", PRIVATE["a"] + ":"]),
         "answer": ("NO_CHECK_ANSWER", [PUBLIC["a"] + ":", PRIVATE["b"] + ":"])}),
    "no UDP out of the offering site": (
        "no-udp", "cone", None, False,
        {"offer": ("STUN_NO_ANSWER", [call_lab.STUN_SERVER, PRIVATE["a"] + ":"]),
         "answer": ("NO_CHECK_ANSWER", [PRIVATE["a"] + ":", PUBLIC["b"] + ":"])}),
    "the relay refuses the credential": (
        "symmetric", "symmetric", WRONG_RELAY, False,
        {"offer": ("RELAY_CREDENTIALS_REFUSED", [call_lab.RELAY, "401"]),
         "answer": ("RELAY_CREDENTIALS_REFUSED", [call_lab.RELAY, "401"])}),
    # The console asks the relay itself over the configured transport.
    "the relay refuses the credential over TCP": (
        "symmetric", "symmetric", call_lab.relay_settings("tcp", WRONG_CREDENTIAL), False,
        {"offer": ("RELAY_CREDENTIALS_REFUSED", [call_lab.RELAY + " over tcp", "401"]),
         "answer": ("RELAY_CREDENTIALS_REFUSED", [call_lab.RELAY + " over tcp", "401"])}),
    "the answer's fingerprint altered": (
        "cone", "cone", None, True,
        {"offer": ("PEER_CERTIFICATE_MISMATCH", [PUBLIC["b"] + ":"])}),
}


def test_each_failed_call_says_why(tmp_path, capsys):
    with concurrent.futures.ThreadPoolExecutor(len(CASES)) as pool:
        futures = {}
        for index, (name, (nat_a, nat_b, env, tamper, _)) in enumerate(CASES.items()):
            folder = tmp_path / f"case{index}"
            folder.mkdir()
            futures[name] = pool.submit(failed_call, folder, nat_a, nat_b, env, tamper)
        results = {name: future.result() for name, future in futures.items()}
    report = []
    for name, (consoles, took) in results.items():
        expected = CASES[name][4]
        for role, (console, status) in consoles.items():
            code, detail = diagnosis_of(console, status)
            report.append(f"{name}, {role}: {code}:{detail} ({took:.0f} s)")
            if role in expected:
                want_code, names = expected[role]
                assert code == want_code, (name, role, detail)
                for text in names:
                    assert text in detail, (name, role, text, detail)
    with capsys.disabled():
        print("\nDIAGNOSES:\n" + "\n".join(report))
