#!/usr/bin/env python3
"""Signs introductions with the development authority key (development only).

Values come from the command line, or from a JSON file holding the unsigned record
(an object with "introduction", "nyr_issuer_id" and "seat_entitlement_id"). The signed
record is written to standard output (compact unless --pretty), or to --output.

    sign_introduction.py --seat-id intercom-7 --validity 600 > intro.json
    sign_introduction.py --unsigned record.json --pretty --output intro.json
"""

import argparse
import base64
import json
import os
import sys
import time
import uuid

from cryptography.hazmat.primitives import serialization

DEV_DIR = os.path.dirname(os.path.abspath(__file__))
DEFAULT_KEY = os.path.join(DEV_DIR, "authority-key.pem")
INTRODUCTION_MEMBERS = ("schema", "introduction_id", "from_seat_id", "purpose",
                        "issued_at_unix", "expires_at_unix", "nonce")


def compact_string(text):
    """A JSON string as the console writes it: quote, backslash and controls escaped, the rest raw."""
    return json.dumps(text, ensure_ascii=False)


def signing_payload(record):
    """The bytes the authority signs, rebuilt from the values in the console's compact form."""
    intro = record["introduction"]
    members = []
    for name in INTRODUCTION_MEMBERS:
        value = intro[name]
        written = str(value) if name.endswith("_unix") else compact_string(value)
        members.append(f'"{name}":{written}')
    text = ('{"introduction":{' + ",".join(members) + '},'
            f'"nyr_issuer_id":{compact_string(record["nyr_issuer_id"])},'
            f'"seat_entitlement_id":{compact_string(record["seat_entitlement_id"])}' + "}")
    return text.encode("utf-8")


def load_key(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def sign(record, key_path=DEFAULT_KEY):
    """Returns the record with signature_b64 set."""
    signature = load_key(key_path).sign(signing_payload(record))
    signed = dict(record)
    signed["signature_b64"] = base64.b64encode(signature).decode("ascii")
    return signed


def make_record(seat_id, introduction_id=None, issued_at=None, validity=600,
                issuer="nyr-development", entitlement=None, nonce=None,
                schema="quorvel-introduction-v1", purpose="establish-contact"):
    issued = int(time.time()) if issued_at is None else issued_at
    return {
        "introduction": {
            "schema": schema,
            "introduction_id": introduction_id or f"intro-{uuid.uuid4().hex}",
            "from_seat_id": seat_id,
            "purpose": purpose,
            "issued_at_unix": issued,
            "expires_at_unix": issued + validity,
            "nonce": nonce or uuid.uuid4().hex,
        },
        "nyr_issuer_id": issuer,
        "seat_entitlement_id": entitlement or f"entitlement-{seat_id}",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--unsigned", help="JSON file of the unsigned record")
    parser.add_argument("--seat-id", help="from_seat_id")
    parser.add_argument("--introduction-id")
    parser.add_argument("--issued-at", type=int, help="issued_at_unix (default: now)")
    parser.add_argument("--validity", type=int, default=600, help="seconds until expiry")
    parser.add_argument("--issuer", default="nyr-development")
    parser.add_argument("--entitlement")
    parser.add_argument("--nonce")
    parser.add_argument("--schema", default="quorvel-introduction-v1")
    parser.add_argument("--purpose", default="establish-contact")
    parser.add_argument("--key", default=DEFAULT_KEY, help="PKCS#8 PEM Ed25519 private key")
    parser.add_argument("--pretty", action="store_true", help="two-space indented output")
    parser.add_argument("--output", help="file to write (default: standard output)")
    args = parser.parse_args()

    if args.unsigned:
        with open(args.unsigned, encoding="utf-8") as f:
            record = json.load(f)
    elif args.seat_id is not None:
        record = make_record(args.seat_id, args.introduction_id, args.issued_at, args.validity,
                             args.issuer, args.entitlement, args.nonce, args.schema, args.purpose)
    else:
        parser.error("give --seat-id or --unsigned")

    signed = sign(record, args.key)
    text = (json.dumps(signed, ensure_ascii=False, indent=2) if args.pretty
            else json.dumps(signed, ensure_ascii=False, separators=(",", ":")))
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
