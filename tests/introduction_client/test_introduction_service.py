"""Tests of the development introduction service (dev/introduction_service.py) as a client sees it:
what it issues for a well-formed request and how it refuses the others."""

import base64
import http.client
import json
import ssl
import time

import pytest
from cryptography.hazmat.primitives import serialization

from introduction_services import DEV_CA_CERT, DevelopmentService, sign_introduction


def post(url, body, path="/v1/introduction/create", method="POST", headers=None):
    context = ssl.create_default_context(cafile=str(DEV_CA_CERT))
    host, port = url.removeprefix("https://").rsplit(":", 1)
    connection = http.client.HTTPSConnection(host, int(port), context=context, timeout=30)
    try:
        connection.request(method, path, body=body,
                           headers=headers or {"Content-Type": "application/json"})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


@pytest.fixture(scope="module")
def service():
    with DevelopmentService("--validity", "120", "--issuer", "nyr-test") as running:
        yield running


def test_issues_a_signed_introduction_for_the_requested_seat(service):
    before = int(time.time())
    status, body = post(service.url, b'{"seat_id":"seat-\xc3\xa9 7"}')
    assert status == 201
    record = json.loads(body)
    intro = record["introduction"]
    assert intro["from_seat_id"] == "seat-\u00e9 7"
    assert intro["schema"] == "quorvel-introduction-v1"
    assert intro["purpose"] == "establish-contact"
    assert before <= intro["issued_at_unix"] <= int(time.time())
    assert intro["expires_at_unix"] == intro["issued_at_unix"] + 120
    assert record["nyr_issuer_id"] == "nyr-test"
    # The signature verifies with the development authority's public key.
    key = sign_introduction.load_key(sign_introduction.DEFAULT_KEY).public_key()
    key.verify(base64.b64decode(record["signature_b64"], validate=True),
               sign_introduction.signing_payload(record))
    raw = key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    assert len(raw) == 32


def test_every_introduction_is_fresh(service):
    records = [json.loads(post(service.url, b'{"seat_id":"seat-1"}')[1]) for _ in range(2)]
    ids = {r["introduction"]["introduction_id"] for r in records}
    nonces = {r["introduction"]["nonce"] for r in records}
    assert len(ids) == 2 and len(nonces) == 2


@pytest.mark.parametrize("body", [
    b"", b"not json", b'{"seat_id":"x"', b'["seat_id"]', b'{"seat":"x"}', b'{"seat_id":7}',
    b'{"seat_id":null}', b'{"seat_id":"  "}', b'{"seat_id":"x"}\xff', b"\xff\xfe",
])
def test_malformed_request_gets_400_with_a_short_text(service, body):
    status, answer = post(service.url, body)
    assert status == 400
    assert answer.startswith(b"malformed request: ")
    assert len(answer) < 80


def test_other_paths_and_methods_are_refused(service):
    assert post(service.url, b'{"seat_id":"x"}', path="/v1/introduction")[0] == 404
    assert post(service.url, None, method="GET")[0] == 405
    # The service keeps answering after refusals.
    assert post(service.url, b'{"seat_id":"x"}')[0] == 201
