"""The other side of a call, written with aiortc: run inside a lab namespace, it exchanges
signalling files with the console through a folder, sends a 660 Hz tone and records what it
receives (RTP headers as they arrive, decoded audio), then writes result.json.

    aiortc_peer.py offer|offer-sendonly|answer FOLDER STUN_HOST:PORT [wrong-fingerprint]

offer:  writes FOLDER/peer-offer.json, waits for FOLDER/console-answer.json
offer-sendonly: the same with an offer that only sends
answer: waits for FOLDER/console-offer.json, writes FOLDER/peer-answer.json
wrong-fingerprint: the description written names a certificate other than the one presented
(one hex digit of its sha-256 fingerprint changed).
Both run until FOLDER/stop appears (or 60 s) and then write FOLDER/result.json.
"""

import asyncio
import fractions
import json
import pathlib
import re
import sys
import time

import av
import numpy
from aiortc import (MediaStreamTrack, RTCConfiguration, RTCIceServer, RTCPeerConnection,
                    RTCSessionDescription)
from aiortc.rtcrtpreceiver import RTCRtpReceiver

TONE_HZ = 660
RATE = 48000
FRAME = 960


class Tone(MediaStreamTrack):
    """A 660 Hz sine, 20 ms frames at real-time pace."""

    kind = "audio"

    def __init__(self):
        super().__init__()
        self.index = 0
        self.start = None

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        delay = self.start + self.index * FRAME / RATE - time.monotonic()
        if delay > 0:
            await asyncio.sleep(delay)
        n = numpy.arange(FRAME) + self.index * FRAME
        samples = (numpy.sin(2 * numpy.pi * TONE_HZ * n / RATE) * 8000).astype("<i2")
        frame = av.AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = RATE
        frame.pts = self.index * FRAME
        frame.time_base = fractions.Fraction(1, RATE)
        self.index += 1
        return frame


# RTP headers of every packet that reaches a receiver, before decoding.
RECEIVED = []
_original_handle_rtp = RTCRtpReceiver._handle_rtp_packet


async def _recording_handle_rtp(self, packet, arrival_time_ms):
    RECEIVED.append({"ssrc": packet.ssrc, "pt": packet.payload_type,
                     "seq": packet.sequence_number, "ts": packet.timestamp})
    return await _original_handle_rtp(self, packet, arrival_time_ms)


RTCRtpReceiver._handle_rtp_packet = _recording_handle_rtp


def dominant_frequency(mono):
    spectrum = numpy.abs(numpy.fft.rfft(mono * numpy.hanning(len(mono))))
    return float(numpy.argmax(spectrum) * RATE / len(mono))


async def wait_for(path, limit):
    deadline = time.monotonic() + limit
    while not path.exists():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{path} did not appear")
        await asyncio.sleep(0.05)
    await asyncio.sleep(0.05)  # the writer has finished (files are written whole, then renamed)
    return path


def with_wrong_fingerprint(sdp):
    def alter(match):
        return match.group(1) + ("0" if match.group(2).upper() != "0" else "1")
    altered, count = re.subn(r"(a=fingerprint:sha-256 [0-9A-Fa-f:]*)([0-9A-Fa-f])(?=\r?\n)", alter,
                             sdp)
    assert count >= 1, sdp
    return altered


def write_json(path, value):
    temporary = path.with_suffix(".tmp")
    temporary.write_text(json.dumps(value))
    temporary.rename(path)


async def main(role, folder, stun, wrong_fingerprint=False):
    described = with_wrong_fingerprint if wrong_fingerprint else (lambda sdp: sdp)
    pc = RTCPeerConnection(RTCConfiguration([RTCIceServer(f"stun:{stun}")]))
    if role == "offer-sendonly":
        pc.addTransceiver(Tone(), direction="sendonly")
    else:
        pc.addTrack(Tone())
    decoded = []
    connected_at = []

    @pc.on("connectionstatechange")
    def on_state():
        if pc.connectionState == "connected":
            connected_at.append(time.monotonic())

    @pc.on("track")
    def on_track(track):
        async def pump():
            while True:
                try:
                    frame = await track.recv()
                except Exception:
                    return
                samples = frame.to_ndarray().reshape(-1)
                channels = len(frame.layout.channels)
                decoded.append(samples[::channels].astype(numpy.float64))
        asyncio.ensure_future(pump())

    if role.startswith("offer"):
        await pc.setLocalDescription(await pc.createOffer())
        write_json(folder / "peer-offer.json",
                   {"type": pc.localDescription.type, "sdp": described(pc.localDescription.sdp)})
        answer = json.loads((await wait_for(folder / "console-answer.json", 120)).read_text())
        await pc.setRemoteDescription(RTCSessionDescription(answer["sdp"], answer["type"]))
    else:
        offer = json.loads((await wait_for(folder / "console-offer.json", 120)).read_text())
        await pc.setRemoteDescription(RTCSessionDescription(offer["sdp"], offer["type"]))
        await pc.setLocalDescription(await pc.createAnswer())
        write_json(folder / "peer-answer.json",
                   {"type": pc.localDescription.type, "sdp": described(pc.localDescription.sdp)})
    applied = time.monotonic()
    try:
        await wait_for(folder / "stop", 60)
    except TimeoutError:
        pass
    await pc.close()

    audio = numpy.concatenate(decoded) if decoded else numpy.zeros(0)
    # The tone's own stretch: from the first to the last sample that is not silent.
    loud = numpy.nonzero(numpy.abs(audio) > 100)[0]
    tone = audio[loud[0]:loud[-1] + 1] if len(loud) else numpy.zeros(0)
    write_json(folder / "result.json", {
        "rtp": RECEIVED,
        "decoded_samples": int(len(audio)),
        "nonsilent_samples": int(len(loud)),
        "rms": float(numpy.sqrt(numpy.mean(tone ** 2))) if len(tone) else 0.0,
        "frequency": dominant_frequency(tone) if len(tone) > RATE // 10 else 0.0,
        "connected_after": (connected_at[0] - applied) if connected_at else None,
    })


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3],
                     sys.argv[4:] == ["wrong-fingerprint"]))
