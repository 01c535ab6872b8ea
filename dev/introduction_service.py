#!/usr/bin/env python3
"""Development introduction service (development only): an HTTPS service on this machine.

Answers POST /v1/introduction/create with a body {"seat_id":"..."} by issuing an introduction for
that seat, signed with the development authority key: a fresh introduction_id and nonce, issued
now, valid for --validity seconds. The answer is 201 with the compact signed record. Malformed
requests get 400 with a short text body; other paths 404, other methods 405.

Once listening it prints one line, INTRODUCTION_SERVICE_URL=https://HOST:PORT, on standard output
(with --port 0 the system picks the port). Stop it with SIGINT or SIGTERM.

    introduction_service.py --port 8443
    introduction_service.py --port 0 --cert dev/tls/service.pem --key dev/tls/service-key.pem
"""

import argparse
import json
import os
import signal
import ssl
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEV_DIR = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, DEV_DIR)
from sign_introduction import DEFAULT_KEY, make_record, sign  # noqa: E402

CREATE_PATH = "/v1/introduction/create"
MAX_REQUEST_BYTES = 64 * 1024


class MalformedRequest(Exception):
    pass


def requested_seat(body):
    """The seat_id of a request body, or MalformedRequest with a short reason."""
    try:
        request = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        raise MalformedRequest("request body is not JSON") from None
    if not isinstance(request, dict):
        raise MalformedRequest("request body is not a JSON object")
    seat_id = request.get("seat_id")
    if not isinstance(seat_id, str):
        raise MalformedRequest("seat_id missing or not a string")
    if not seat_id.strip():
        raise MalformedRequest("seat_id is blank")
    return seat_id


class IntroductionHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "quorvel-dev-introduction-service"

    def answer(self, status, body, content_type="text/plain; charset=utf-8"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None or not length.isdigit():
            raise MalformedRequest("Content-Length required")
        if int(length) > MAX_REQUEST_BYTES:
            raise MalformedRequest("request body too large")
        return self.rfile.read(int(length))

    def do_POST(self):
        if self.path != CREATE_PATH:
            # Read what was sent so the connection stays usable, then refuse.
            try:
                self.read_body()
            except MalformedRequest:
                self.close_connection = True
            self.answer(404, "not found\n")
            return
        try:
            seat_id = requested_seat(self.read_body())
        except MalformedRequest as problem:
            self.close_connection = True
            self.answer(400, f"malformed request: {problem}\n")
            return
        record = sign(make_record(seat_id, validity=self.server.validity,
                                  issuer=self.server.issuer), self.server.authority_key)
        text = json.dumps(record, ensure_ascii=False, separators=(",", ":"))
        self.answer(201, text, "application/json")

    def refuse_method(self):
        self.close_connection = True
        self.send_response(405)
        self.send_header("Allow", "POST")
        self.send_header("Content-Length", "0")
        self.end_headers()

    do_GET = do_PUT = do_DELETE = do_PATCH = refuse_method

    def do_HEAD(self):
        self.refuse_method()


class TlsServer(ThreadingHTTPServer):
    """Does each TLS handshake on the connection's own thread, so a slow or failing client
    never holds up the others."""

    daemon_threads = True

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        with self.context.wrap_socket(request, server_side=True) as tls:
            super().finish_request(tls, client_address)

    def handle_error(self, request, client_address):
        problem = sys.exc_info()[1]
        print(f"connection from {client_address[0]} failed: {problem}", file=sys.stderr, flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on (loopback)")
    parser.add_argument("--port", type=int, default=8443, help="port; 0 lets the system choose")
    parser.add_argument("--cert", default=os.path.join(DEV_DIR, "tls", "service.pem"),
                        help="PEM certificate chain of the service")
    parser.add_argument("--key", default=os.path.join(DEV_DIR, "tls", "service-key.pem"),
                        help="PEM private key of the certificate")
    parser.add_argument("--authority-key", default=DEFAULT_KEY,
                        help="PKCS#8 PEM Ed25519 key that signs the introductions")
    parser.add_argument("--validity", type=int, default=600, help="seconds until expiry")
    parser.add_argument("--issuer", default="nyr-development", help="nyr_issuer_id")
    parser.add_argument("--quiet", action="store_true", help="do not log requests")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    if args.quiet:
        IntroductionHandler.log_message = lambda *_: None
    server = TlsServer((args.host, args.port), IntroductionHandler, context)
    server.validity = args.validity
    server.issuer = args.issuer
    server.authority_key = args.authority_key

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    host, port = server.server_address[:2]
    url_host = f"[{host}]" if ":" in host else host
    print(f"INTRODUCTION_SERVICE_URL=https://{url_host}:{port}", flush=True)
    try:
        server.serve_forever()
    except (KeyboardInterrupt, SystemExit):
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
