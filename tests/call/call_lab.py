"""Drives calls between two consoles in the network lab of scripts/netns_lab.sh.

`Lab` builds the namespaces (two peers, each behind its own NAT router, and an internet segment
with a STUN-only coturn) and always tears them down; `Console` runs a console inside a namespace,
as the `Machine` of that side starts it (the Linux console of this build, or another build such
as the Windows one under Wine), and answers its prompts as an operator would; `run_call` carries
a whole call across by hand; `Capture` records the internet segment.
"""

import contextlib
import os
import pathlib
import secrets
import shutil
import signal
import subprocess
import threading
import time

SOURCE_DIR = pathlib.Path(os.environ.get("QUORVEL_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BINARY_DIR = pathlib.Path(os.environ.get("QUORVEL_BINARY_DIR", SOURCE_DIR / "build" / "dev"))
CONSOLE = BINARY_DIR / "quorvel-k7-t6v-e-operator2"
LAB_SCRIPT = SOURCE_DIR / "scripts" / "netns_lab.sh"
STUN_SERVER = "203.0.113.1:3478"
# The lab's TURN relay (coturn, long-term credentials), on UDP and TCP.
RELAY = "203.0.113.2:3478"
RELAY_USERNAME = "operator"
RELAY_CREDENTIAL = "lab-relay-secret"
PUBLIC_ADDRESSES = {"a": "203.0.113.10", "b": "203.0.113.20"}
PRIVATE_ADDRESSES = {"a": "192.168.10.2", "b": "192.168.20.2"}


def relay_settings(transport="udp", credential=RELAY_CREDENTIAL):
    """An operator's environment for the lab's relay."""
    return {"QUORVEL_TURN_SERVER": f"turn:{RELAY}?transport={transport}",
            "QUORVEL_TURN_USERNAME": RELAY_USERNAME, "QUORVEL_TURN_CREDENTIAL": credential}


def lab_available():
    """None when the lab can be built here, else why not."""
    if os.geteuid() != 0:
        return "the network lab needs root (network namespaces, iptables)"
    for tool in ("ip", "iptables", "turnserver"):
        if subprocess.run(["sh", "-c", f"command -v {tool}"], capture_output=True).returncode:
            return f"the network lab needs {tool}"
    return None


class Lab:
    """The namespaces NAME-a, NAME-b (peers), NAME-ra, NAME-rb (routers) and NAME-net."""

    def __init__(self, nat="cone", nat_b=None):
        self.name = "qv" + secrets.token_hex(3)
        # Router a's and b's kind: "cone" (home routers), "full-cone", "symmetric" or "no-udp".
        self.nat = nat
        self.nat_b = nat_b or nat

    def namespace(self, side):
        return f"{self.name}-{side}"

    def __enter__(self):
        try:
            subprocess.run([str(LAB_SCRIPT), "up", self.name, self.nat, self.nat_b], check=True,
                           capture_output=True, text=True, timeout=60)
        except subprocess.CalledProcessError as error:
            self.down()
            raise RuntimeError(f"lab set-up failed: {error.stderr}") from error
        except BaseException:
            self.down()
            raise
        return self

    def __exit__(self, *exc):
        self.down()

    def down(self):
        subprocess.run([str(LAB_SCRIPT), "down", self.name], capture_output=True, timeout=60)

    def drop_incoming_udp(self, side, probability):
        """Random loss of the UDP that reaches peer `side`, as on a busy Wi-Fi (this kernel has no
        netem; the statistic match drops each packet with the given probability)."""
        subprocess.run(["ip", "netns", "exec", self.namespace(side), "iptables", "-A", "INPUT",
                        "-p", "udp", "-m", "statistic", "--mode", "random", "--probability",
                        str(probability), "-j", "DROP"], check=True, capture_output=True,
                       timeout=30)

    def run_in(self, side, argv, **kwargs):
        return subprocess.Popen(["ip", "netns", "exec", self.namespace(side), *argv], **kwargs)


class Machine:
    """How a console is started on one side of the lab and how its operator types a file's path:
    the program's command line before the role, variables it needs, and the path as typed."""

    def __init__(self, argv, env=None, typed_path=str):
        self.argv = list(argv)
        self.env = dict(env or {})
        self.typed_path = typed_path


LINUX = Machine([str(CONSOLE)])


class Console:
    """One console process in a lab namespace, its standard output collected as it comes."""

    def __init__(self, lab, side, role, cwd, extra_env=None, machine=LINUX):
        env = dict(os.environ)
        env["QUORVEL_STUN_SERVER"] = STUN_SERVER
        env.update(machine.env)
        env.update(extra_env or {})
        self.started = time.monotonic()
        self.process = lab.run_in(side, [*machine.argv, role], cwd=cwd, env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        self._out = bytearray()
        self._err = bytearray()
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self._arrivals = []  # (time since start, text) of each line as it completed
        self._readers = [
            threading.Thread(target=self._pump, args=(self.process.stdout, self._out, True),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.process.stderr, self._err, False),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, buffer, stamp):
        while True:
            chunk = os.read(stream.fileno(), 65536)
            with self._changed:
                if stamp:
                    now = time.monotonic() - self.started
                    for line in (bytes(buffer[buffer.rfind(b"\n") + 1:]) + chunk).split(b"\n")[:-1]:
                        self._arrivals.append((now, line.decode(errors="replace")))
                buffer.extend(chunk)
                self._changed.notify_all()
            if not chunk:
                return

    @property
    def stdout(self):
        with self._lock:
            return self._out.decode(errors="replace")

    @property
    def stderr(self):
        with self._lock:
            return self._err.decode(errors="replace")

    def arrival_of(self, line):
        """Seconds from the start until `line` was complete on standard output, or None."""
        with self._lock:
            for when, text in self._arrivals:
                if text == line:
                    return when
        return None

    def wait_for_output(self, text, timeout):
        deadline = time.monotonic() + timeout
        with self._changed:
            while text not in self._out.decode(errors="replace"):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.process.poll() is not None and not self._readers[0].is_alive()):
                    raise AssertionError(f"no {text!r} on standard output; so far:\n"
                                         f"{self._out.decode(errors='replace')}\n"
                                         f"stderr:\n{self._err.decode(errors='replace')}")
                self._changed.wait(min(remaining, 0.2))

    def answer(self, line):
        self.process.stdin.write(line)
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    def finish(self, timeout):
        """Waits for the exit; returns the exit status."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        for reader in self._readers:
            reader.join(5)
        return status

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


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


@contextlib.contextmanager
def call_under_way(lab, tmp_path, carry_seconds=0, machines=(LINUX, LINUX), prompt_limit=30):
    """A call carried across by hand up to the answer's path entered on the offer side; yields
    (offer console, answer console, offer dir, answer dir, timings) and ends both consoles after.

    `carry_seconds`: how long the operator takes to bring the answer file to the offer machine;
    `prompt_limit`: seconds each console has to reach a prompt."""
    offer_dir, answer_dir = tmp_path / "offer-machine", tmp_path / "answer-machine"
    offer_dir.mkdir()
    answer_dir.mkdir()
    # Files of an earlier, longer run are replaced, not appended to or kept.
    stale = '{"type": "offer", "sdp": "' + "stale " * 5000 + '"}\n'
    (offer_dir / "t6v-offer.json").write_text(stale)
    (answer_dir / "t6v-answer.json").write_text(stale)
    offer_machine, answer_machine = machines
    offer = Console(lab, "a", "offer", offer_dir, machine=offer_machine)
    answer = Console(lab, "b", "answer", answer_dir, machine=answer_machine)
    timings = {}
    try:
        offer.wait_for_output("ENTER ANSWER JSON PATH: ", prompt_limit)
        shutil.copy(offer_dir / "t6v-offer.json", answer_dir / "offer from a.json")
        answer.wait_for_output("ENTER OFFER JSON PATH: ", prompt_limit)
        answer.answer(b"offer from a.json\n")
        answer.wait_for_output("COPY t6v-answer.json TO OFFER MACHINE.\n", prompt_limit)
        time.sleep(carry_seconds)
        shutil.copy(answer_dir / "t6v-answer.json", offer_dir / "answer-from-b.json")
        timings["answer_typed"] = time.monotonic() - offer.started
        typed = offer_machine.typed_path(offer_dir / "answer-from-b.json")
        offer.answer((typed + "\r\n").encode())
        yield offer, answer, offer_dir, answer_dir, timings
    finally:
        offer.kill()
        answer.kill()


def run_call(lab, tmp_path, carry_seconds=0, after_answer_entered=None, machines=(LINUX, LINUX),
             limit=150, prompt_limit=30):
    """A whole call, side a offering on `machines[0]` and side b answering on `machines[1]`, that
    must pass on both sides; returns (offer console, answer console, offer dir, answer dir,
    timings).

    `after_answer_entered(offer, answer)`: runs once the offer side has the answer's path;
    `limit`: seconds each console has to finish after that; the rest as for `call_under_way`."""
    with call_under_way(lab, tmp_path, carry_seconds, machines, prompt_limit) as call:
        offer, answer = call[0], call[1]
        if after_answer_entered:
            after_answer_entered(offer, answer)
        assert offer.finish(limit) == 0, offer.stdout + offer.stderr
        assert answer.finish(limit) == 0, answer.stdout + answer.stderr
    return call
