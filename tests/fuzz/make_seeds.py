#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora (corpus/<name>/) and the regression inputs that are
made rather than found (regressions/<name>/).

Introductions are signed by the development authority (dev/sign_introduction.py); frames are
real pictures of QR codes made with qrencode, ImageMagick and cjpeg. Run it again after changing
a target's input layout:

    tests/fuzz/make_seeds.py
"""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "dev"))
import sign_introduction  # noqa: E402

CONVERT = "/usr/bin/convert"  # ImageMagick's, not any other program of that name on PATH
FORMATS = ["mjpeg", "yuyv", "nv12", "gray", "rgb", "bgr"]  # the targets' format byte, in order


def write(folder, name, data):
    path = os.path.join(HERE, folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, check=True).stdout


# Introductions ------------------------------------------------------------------------------

def introductions():
    record = sign_introduction.make_record(
        "intercom-7", introduction_id="intro-0001", issued_at=1700000000, validity=400000000,
        entitlement="entitlement-intercom-7", nonce="n-5f2c")
    signed = sign_introduction.sign(record)
    inner = signed["introduction"]
    names = sign_introduction.INTRODUCTION_MEMBERS
    unusual = sign_introduction.sign(sign_introduction.make_record(
        "seat \"é\"/\u0001\u00a0", introduction_id="i\\d", issued_at=0, validity=1,
        nonce="\U0001F600", entitlement="e"))
    texts = {
        "compact.json": json.dumps(signed, ensure_ascii=False, separators=(",", ":")),
        "pretty.json": json.dumps(signed, ensure_ascii=False, indent=2) + "\n",
        # Members reversed, an unknown member holding every kind of value, escapes for letters.
        "reordered-extra.json": (
            '{"signature_b64":"%s","extra":{"a":[1,-2.5e3,true,false,null,"x",{}]},'
            '"seat_entitlement_id":"entitlement-intercom-\\u0037","nyr_issuer_id":"nyr-development",'
            '"introduction":{"nonce":"n-5f2c","expires_at_unix":%d,"issued_at_unix":%d,'
            '"purpose":"establish\\u002dcontact","from_seat_id":"intercom-7","introduction_id":"intro-0001",'
            '"schema":"quorvel-introduction-v1"}}' % (signed["signature_b64"], inner["expires_at_unix"],
                                                       inner["issued_at_unix"])),
        "positional.json": json.dumps([[inner[n] for n in names], signed["nyr_issuer_id"],
                                       signed["seat_entitlement_id"], signed["signature_b64"]]),
        "unusual-text.json": json.dumps(unusual, ensure_ascii=True),
        "expired.json": json.dumps(sign_introduction.sign(sign_introduction.make_record(
            "intercom-9", introduction_id="old", issued_at=10, validity=10, nonce="n"))),
    }
    for name, text in texts.items():
        write("corpus/introduction_reader", name, text)
        write("corpus/introduction_verify", name, text)
        write("corpus/scan_payload", name, text)
    # Faults of the JSON reading: a NUL byte taken as the end of the text, so unsigned bytes after
    # a signed record were accepted (the reader and scan targets find it within a minute); a
    # byte-order mark before a payload passed the scan's test.
    nul = texts["compact.json"] + "\0 unsigned bytes"
    write("regressions/introduction_reader", "nul-after-record", nul)
    write("regressions/scan_payload", "nul-after-record", nul)
    write("regressions/scan_payload", "byte-order-mark-before-record", "\ufeff" + texts["compact.json"])
    for name, text in {"number": "42", "string": '"text"', "array": "[1, 2.5, null]",
                       "literal": "true", "object": '{"a": {"b": []}}',
                       "url": "https://intercom.example/7"}.items():
        write("corpus/scan_payload", name, text)
    # A key that is a curve point and one that is not, as the input's last 32 bytes.
    write("corpus/introduction_verify", "key-on-curve", bytes.fromhex(
        "457c769f39d8644199c0e5bdbcfbc85b37ce91cbde1fc1b0ea6b44f198a1b66b"))
    write("corpus/introduction_verify", "key-off-curve", bytes.fromhex(
        "a2e81478007152dea8651f3fce59796168e9338b87fe1a1a45cfed92ac11ea1f"))
    return texts["compact.json"]


# Frames -------------------------------------------------------------------------------------

def qr_png(tmp, text, scale, margin, name):
    path = os.path.join(tmp, name + ".png")
    run(["qrencode", "-t", "PNG", "-s", str(scale), "-m", str(margin), "-o", path, text])
    return path


def size_of(png):
    w, h = run([CONVERT, png, "-format", "%w %h", "info:"]).split()
    return int(w), int(h)


def rgb_of(png):
    # Dark modules navy, light ones khaki: a colour picture whose channels differ.
    return run([CONVERT, png, "+level-colors", "navy,khaki", "-depth", "8", "rgb:-"])


def yuv_of(rgb, w, h):
    """BT.601 video-range Y, U, V per pixel."""
    out = []
    for i in range(w * h):
        r, g, b = rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]
        y = round(16 + 0.257 * r + 0.504 * g + 0.098 * b)
        u = round(128 - 0.148 * r - 0.291 * g + 0.439 * b)
        v = round(128 + 0.439 * r - 0.368 * g - 0.071 * b)
        out.append((y, u, v))
    return out


def yuyv_of(yuv, w, h):
    data = bytearray()
    for row in range(h):
        for x in range(0, w, 2):
            y0, u, v = yuv[row * w + x]
            y1 = yuv[row * w + x + 1][0] if x + 1 < w else 16
            data += bytes([y0, u, y1, v])
    return bytes(data)


def nv12_of(yuv, w, h):
    data = bytearray(p[0] for p in yuv)
    for row in range(0, h, 2):
        for x in range(0, w, 2):
            _, u, v = yuv[row * w + x]
            data += bytes([u, v])
    return bytes(data)


def segments_removed(jpeg, marker):
    """The JPEG without its segments of one marker (0xC4 Huffman, 0xDB quantization tables)."""
    out = bytearray(jpeg[:2])
    at = 2
    while at + 4 <= len(jpeg) and jpeg[at] == 0xFF and jpeg[at + 1] != 0xDA:
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0] + 2
        if jpeg[at + 1] != marker:
            out += jpeg[at:at + length]
        at += length
    return bytes(out + jpeg[at:])


def jpegs_of(png):
    ppm = run([CONVERT, png, "+level-colors", "navy,khaki", "ppm:-"])
    standard = run(["cjpeg", "-quality", "85"], ppm)
    return {
        "standard-tables": standard,
        "optimized-tables": run(["cjpeg", "-quality", "85", "-optimize"], ppm),
        "progressive": run(["cjpeg", "-quality", "75", "-progressive"], ppm),
        "grayscale": run(["cjpeg", "-grayscale", "-quality", "95", "-optimize"], ppm),
        # As webcams send MJPEG: no Huffman tables, the decoder uses the standard ones.
        "webcam-no-huffman-tables": segments_removed(standard, 0xC4),
        "no-quantization-tables": segments_removed(standard, 0xDB),
    }


def header(fmt, w, h):
    return struct.pack(">Bhh", FORMATS.index(fmt), w, h)


def frames(tmp):
    """Every format of two QR pictures (one of odd size); returns the frames by name."""
    made = {}
    for label, scale, margin in (("even", 2, 3), ("odd", 1, 3)):
        png = qr_png(tmp, "intercom-7", scale, margin, label)
        w, h = size_of(png)
        rgb = rgb_of(png)
        bgr = b"".join(bytes([rgb[i + 2], rgb[i + 1], rgb[i]]) for i in range(0, len(rgb), 3))
        yuv = yuv_of(rgb, w, h)
        gray = run([CONVERT, png, "-depth", "8", "gray:-"])
        for fmt, data in (("gray", gray), ("rgb", rgb), ("bgr", bgr),
                          ("yuyv", yuyv_of(yuv, w, h)), ("nv12", nv12_of(yuv, w, h))):
            made[f"{label}-{fmt}"] = (fmt, w, h, data)
        for name, data in jpegs_of(png).items():
            made[f"{label}-mjpeg-{name}"] = ("mjpeg", w, h, data)
    return made


def frame_seeds(made):
    for name, (fmt, w, h, data) in made.items():
        write("corpus/grey_frame", name, header(fmt, w, h) + data)
    fmt, w, h, data = made["even-gray"]
    write("corpus/grey_frame", "even-gray-one-byte-short", header(fmt, w, h) + data[:-1])
    write("corpus/grey_frame", "largest-size-few-bytes", header("gray", 16384, 16384) + data[:64])

    def sequence(*names):
        out = b""
        for name in names:
            fmt, w, h, data = made[name]
            out += header(fmt, w, h) + struct.pack(">H", len(data)) + data
        return out

    write("corpus/grey_frame_sequence", "webcam-frames",
          sequence("even-mjpeg-webcam-no-huffman-tables", "even-mjpeg-standard-tables",
                   "even-mjpeg-webcam-no-huffman-tables"))
    write("corpus/grey_frame_sequence", "every-format",
          sequence("odd-gray", "odd-yuyv", "odd-nv12", "odd-rgb", "odd-bgr",
                   "odd-mjpeg-grayscale", "odd-mjpeg-progressive"))
    # A fault fuzzing found: a frame without tables of its own was decoded with the tables of the
    # frame before it.
    write("regressions/grey_frame_sequence", "huffman-tables-of-the-frame-before",
          sequence("even-mjpeg-optimized-tables", "even-mjpeg-webcam-no-huffman-tables"))
    write("regressions/grey_frame_sequence", "quantization-tables-of-the-frame-before",
          sequence("even-mjpeg-standard-tables", "even-mjpeg-no-quantization-tables"))
    write("regressions/grey_frame_sequence", "progressive-then-webcam-frame",
          sequence("odd-mjpeg-progressive", "odd-mjpeg-webcam-no-huffman-tables"))


QR_DECODERS = ["qr_decoder", "qr_decoder_zbar"]  # the Linux and the Windows decoder's targets


def qr_seed(name, png, targets=QR_DECODERS):
    """The grey image as the decoder targets' input: the width, then the pixels."""
    w, _ = size_of(png)
    gray = run([CONVERT, png, "-depth", "8", "gray:-"])
    for target in targets:
        write("corpus/" + target, name, struct.pack(">H", w) + gray)


def qr_seeds(tmp, introduction):
    for name, text, scale, margin in (("short-text", "intercom-7", 2, 2),
                                      ("json", '{"seat":"intercom-7"}', 2, 2),
                                      ("introduction", introduction, 1, 2)):
        qr_seed(name, qr_png(tmp, text, scale, margin, "qr-" + name))
    # zbar finds no code drawn one pixel a module: the introduction at two as well.
    qr_seed("introduction-2px", qr_png(tmp, introduction, 2, 2, "qr-introduction-2px"),
            ["qr_decoder_zbar"])
    # Defocused and dim, two pixels a module: the decoder runs every pass on it (half resolution,
    # the image as it is, sharpened).
    blurred = os.path.join(tmp, "qr-introduction-2px-blurred.png")
    run([CONVERT, qr_png(tmp, introduction, 2, 4, "qr-introduction-2px-m4"), "-blur", "0x0.8",
         "+level", "35%,65%", blurred])
    qr_seed("introduction-2px-blurred", blurred)
    # Two codes side by side.
    left = qr_png(tmp, "[1]", 2, 2, "left")
    right = qr_png(tmp, "[2]", 2, 2, "right")
    both = os.path.join(tmp, "both.png")
    run([CONVERT, left, right, "+append", both])
    qr_seed("two-codes", both)
    # Bytes a decoder must return unchanged: a NUL and UTF-8 text (8-bit mode, read from standard
    # input so that the NUL is kept).
    path = os.path.join(tmp, "nul-and-utf8.png")
    run(["qrencode", "-8", "-t", "PNG", "-s", "2", "-m", "2", "-o", path],
        '{"seat_id":"intercom-東京-é"}\0after'.encode("utf-8"))
    qr_seed("nul-and-utf8", path)


def frame_file_name_seeds():
    for i, name in enumerate(["front-640x480.mjpeg", "a-b-1x1.gray", "0001-99999x99999.nv12",
                              "x-0x5.yuyv", "frame-12x34.bgr", "f-1280x720.rgb", "no-size.gray",
                              "f-640x480", "f-00640x480.yuyv", "f-640x480x2.nv12"]):
        write("corpus/frame_file_name", f"name-{i}", name)


# Relay replies ------------------------------------------------------------------------------
def stun_attribute(kind, value):
    return struct.pack(">HH", kind, len(value)) + value + b"\0" * (-len(value) % 4)


def stun_message(kind, *attributes):
    """A STUN message (RFC 8489) with a zero transaction id: the target gives it the request's."""
    body = b"".join(attributes)
    return struct.pack(">HHI", kind, len(body), 0x2112A442) + b"\0" * 12 + body


def relay_reply_seeds():
    realm = stun_attribute(0x0014, b"lab.quorvel.test")
    nonce = stun_attribute(0x0015, b"4f1d8a0c2b9e7730")
    unauthorised = stun_attribute(0x0009, b"\0\0\x04\x01Unauthorized")
    quota = stun_attribute(0x0009, b"\0\0\x04\x56Allocation Quota Reached")
    relayed = stun_attribute(0x0016, struct.pack(">BBH", 0, 1, 0xD6F3) + bytes(4))
    lifetime = stun_attribute(0x000D, struct.pack(">I", 600))
    write("corpus/relay_reply", "challenge-401", stun_message(0x0113, unauthorised, realm, nonce))
    write("corpus/relay_reply", "refused-486", stun_message(0x0113, quota, realm, nonce))
    write("corpus/relay_reply", "allocated", stun_message(0x0103, relayed, lifetime))
    write("corpus/relay_reply", "header-only", stun_message(0x0103))


def main():
    # The regression inputs made here are replaced; those fuzzing found (regressions/qr_decoder_zbar)
    # stay.
    for folder, names in (("corpus", ("introduction_reader", "introduction_verify", "scan_payload",
                                      "grey_frame", "grey_frame_sequence", "frame_file_name",
                                      "relay_reply", *QR_DECODERS)),
                          ("regressions", ("introduction_reader", "scan_payload",
                                           "grey_frame_sequence"))):
        for name in names:
            shutil.rmtree(os.path.join(HERE, folder, name), ignore_errors=True)
    compact = introductions()
    with tempfile.TemporaryDirectory() as tmp:
        frame_seeds(frames(tmp))
        qr_seeds(tmp, compact)
    frame_file_name_seeds()
    relay_reply_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
