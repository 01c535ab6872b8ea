"""The other side of a call in headless Chromium: run inside a lab namespace, it serves a page on
the namespace's loopback, the page sends a 660 Hz oscillator track and records what arrives
(receive statistics, decoded audio through the audio graph), and the signalling files travel
through FOLDER as with aiortc_peer.py:

    chromium_peer.py offer|answer FOLDER STUN_HOST:PORT

offer:  writes FOLDER/peer-offer.json, waits for FOLDER/console-answer.json
answer: waits for FOLDER/console-offer.json, writes FOLDER/peer-answer.json
Both run until FOLDER/stop appears (or 60 s) and then write FOLDER/result.json.
"""

import http.server
import json
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

PAGE = """<!doctype html><meta charset="utf-8"><title>peer</title><script>
const role = %(role)s, stun = %(stun)s;
async function get(path) {
  for (;;) {
    const response = await fetch(path);
    if (response.status === 200) return await response.json();
    await new Promise(r => setTimeout(r, 50));
  }
}
function post(path, value) {
  return fetch(path, {method: "POST", body: JSON.stringify(value)});
}
function gathered(pc) {
  return new Promise(resolve => {
    if (pc.iceGatheringState === "complete") resolve();
    pc.addEventListener("icegatheringstatechange",
                        () => pc.iceGatheringState === "complete" && resolve());
  });
}
(async () => {
  try {
    const context = new AudioContext({sampleRate: 48000});
    const oscillator = context.createOscillator();
    oscillator.frequency.value = 660;
    const gain = context.createGain();
    gain.gain.value = 0.25;
    const destination = context.createMediaStreamDestination();
    oscillator.connect(gain).connect(destination);
    oscillator.start();
    const pc = new RTCPeerConnection({iceServers: [{urls: "stun:" + stun}]});
    pc.addTrack(destination.stream.getAudioTracks()[0], destination.stream);
    const samples = [];
    let connectedAt = null, appliedAt = null;
    pc.addEventListener("connectionstatechange", () => {
      if (pc.connectionState === "connected" && connectedAt === null) connectedAt = performance.now();
    });
    // The remote audio is decoded only while something plays it: a muted element, and the
    // audio graph that records it.
    pc.addEventListener("track", event => {
      const stream = event.streams[0] || new MediaStream([event.track]);
      const element = new Audio();
      element.muted = true;
      element.srcObject = stream;
      element.play().catch(() => {});
      const source = context.createMediaStreamSource(stream);
      const recorder = context.createScriptProcessor(4096, 1, 1);
      recorder.onaudioprocess = e => { for (const v of e.inputBuffer.getChannelData(0)) samples.push(v); };
      const silent = context.createGain();
      silent.gain.value = 0;
      source.connect(recorder);
      recorder.connect(silent).connect(context.destination);
    });
    if (role === "offer") {
      await pc.setLocalDescription(await pc.createOffer());
      await gathered(pc);
      await post("/local", {type: pc.localDescription.type, sdp: pc.localDescription.sdp});
      await pc.setRemoteDescription(await get("/remote"));
    } else {
      await pc.setRemoteDescription(await get("/remote"));
      await pc.setLocalDescription(await pc.createAnswer());
      await gathered(pc);
      await post("/local", {type: pc.localDescription.type, sdp: pc.localDescription.sdp});
    }
    appliedAt = performance.now();
    await get("/stop");
    const stats = await pc.getStats();
    const inbound = [], codecs = {};
    stats.forEach(s => { if (s.type === "codec") codecs[s.id] = s.payloadType; });
    stats.forEach(s => {
      if (s.type === "inbound-rtp" && s.kind === "audio") {
        inbound.push({ssrc: s.ssrc, packets: s.packetsReceived, pt: codecs[s.codecId]});
      }
    });
    // The tone's stretch: from the first to the last sample that is not silent.
    let first = samples.findIndex(v => Math.abs(v) > 0.003), last = samples.length - 1;
    while (last > first && Math.abs(samples[last]) <= 0.003) last--;
    const tone = first < 0 ? [] : samples.slice(first, last + 1);
    let sum = 0, crossings = 0;
    for (let i = 0; i < tone.length; i++) {
      sum += tone[i] * tone[i];
      if (i > 0 && tone[i - 1] < 0 && tone[i] >= 0) crossings++;
    }
    await post("/result", {
      inbound, decoded_samples: samples.length, nonsilent_samples: tone.length,
      rms: tone.length ? Math.sqrt(sum / tone.length) * 32768 : 0,
      frequency: tone.length ? crossings * 48000 / tone.length : 0,
      connected_after: connectedAt === null ? null : (connectedAt - appliedAt) / 1000});
  } catch (error) {
    await post("/result", {error: String(error)});
  }
})();
</script>"""


def main(role, folder, stun):
    own_file = folder / ("peer-offer.json" if role == "offer" else "peer-answer.json")
    remote_file = folder / ("console-answer.json" if role == "offer" else "console-offer.json")
    finished = threading.Event()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", kind="application/json"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/":
                page = PAGE % {"role": json.dumps(role), "stun": json.dumps(stun)}
                self.reply(200, page.encode(), "text/html")
            elif self.path == "/remote":
                ready = remote_file.exists()
                self.reply(200 if ready else 204, remote_file.read_bytes() if ready else b"")
            elif self.path == "/stop":
                self.reply(200 if (folder / "stop").exists() else 204, b"{}")
            else:
                self.reply(404)

        def do_POST(self):
            body = self.rfile.read(int(self.headers["Content-Length"]))
            target = {"/local": own_file, "/result": folder / "result.json"}.get(self.path)
            if target is None:
                self.reply(404)
                return
            temporary = target.with_suffix(".tmp")
            temporary.write_bytes(body)
            temporary.rename(target)
            self.reply(200, b"{}")
            if self.path == "/result":
                finished.set()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    profile = tempfile.mkdtemp(prefix="chromium-peer-")
    browser = subprocess.Popen([
        "chromium", "--headless=new", "--no-sandbox", "--disable-gpu",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--no-first-run", f"--user-data-dir={profile}", "--autoplay-policy=no-user-gesture-required",
        # Host candidates with their addresses rather than mDNS names, which the console's stack
        # cannot resolve.
        "--disable-features=WebRtcHideLocalIpsWithMdns",
        f"http://127.0.0.1:{server.server_address[1]}/"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 180
        while not finished.wait(0.2):
            if time.monotonic() > deadline or browser.poll() is not None:
                break
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()
            browser.wait()
        server.shutdown()
        shutil.rmtree(profile, ignore_errors=True)
    if not finished.is_set():
        sys.exit("the page wrote no result")


if __name__ == "__main__":
    main(sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3])
