"""Loopback HTTPS services and helpers for the black-box tests of the role "introduction".

ScriptedService answers every request with a status and body chosen by the test and records what
it received; DevelopmentService runs dev/introduction_service.py as its own process. Certificates
for the TLS cases (an unknown CA, another host name) are made here at test time.
"""

import datetime
import ipaddress
import json
import os
import pathlib
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

SOURCE_DIR = pathlib.Path(os.environ.get("QUORVEL_SOURCE_DIR",
                                         pathlib.Path(__file__).resolve().parents[2]))
BINARY_DIR = pathlib.Path(os.environ.get("QUORVEL_BINARY_DIR", SOURCE_DIR / "build" / "dev"))
CONSOLE = BINARY_DIR / "quorvel-k7-t6v-e-operator2"
DEV_DIR = SOURCE_DIR / "dev"
DEV_CA_CERT = DEV_DIR / "tls" / "ca.pem"
DEV_CA_KEY = DEV_DIR / "tls" / "ca-key.pem"
SERVICE_CERT = DEV_DIR / "tls" / "service.pem"
SERVICE_KEY = DEV_DIR / "tls" / "service-key.pem"

sys.path.insert(0, str(DEV_DIR))
import sign_introduction  # noqa: E402

BANNER_LINES = 6


def signed_introduction(seat_id, introduction_id=None, **values):
    """A record signed by the development authority, as a dict."""
    return sign_introduction.sign(sign_introduction.make_record(seat_id, introduction_id, **values))


def compact(record):
    return json.dumps(record, ensure_ascii=False, separators=(",", ":"))


def body_of_size(seat_id, size, introduction_id="intro-sized"):
    """A compact signed record padded to exactly `size` UTF-8 bytes with an unsigned extra member."""
    record = signed_introduction(seat_id, introduction_id)
    record["padding"] = ""
    shortfall = size - len(compact(record).encode("utf-8"))
    assert shortfall >= 0, "record alone is longer than the requested size"
    record["padding"] = "p" * shortfall
    text = compact(record)
    assert len(text.encode("utf-8")) == size
    return text


def quoted(message):
    """The front end's quoted form of a message error (quote, backslash and controls escaped)."""
    out = []
    for c in message:
        escapes = {'"': '\\"', "\\": "\\\\", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}
        if c in escapes:
            out.append(escapes[c])
        elif ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F:
            out.append("\\u{%x}" % ord(c))
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def message_error_line(message):
    return "Error: Other(" + quoted(message) + ")"


class ConsoleRun:
    def __init__(self, completed):
        self.returncode = completed.returncode
        self.stdout = completed.stdout.decode("utf-8", errors="replace")
        self.stderr = completed.stderr.decode("utf-8", errors="replace")
        self.lines = self.stdout.split("\n")
        assert self.lines[-1] == "", "standard output must end with a line feed"
        self.lines = self.lines[:-1]

    @property
    def role_lines(self):
        """The lines after the banner."""
        return self.lines[BANNER_LINES:]

    @property
    def error_line(self):
        lines = self.stderr.split("\n")
        assert lines[-1] == "" and len(lines) == 2, f"expected one error line, got {self.stderr!r}"
        return lines[0]


def run_console(service_url, seat_id="seat-operator-1", local_app_data=None, extra_env=None):
    """Runs the role "introduction"; None for seat_id or local_app_data leaves the variable unset."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("LOCALAPPDATA", "QUORVEL_SEAT_ID")
           and k.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")}
    env["QUORVEL_INTRODUCTION_SERVICE_URL"] = service_url
    if seat_id is not None:
        env["QUORVEL_SEAT_ID"] = seat_id
    if local_app_data is not None:
        env["LOCALAPPDATA"] = str(local_app_data)
    env.update(extra_env or {})
    completed = subprocess.run([str(CONSOLE), "introduction"], env=env, capture_output=True,
                               timeout=60)
    return ConsoleRun(completed)


def stored_files(local_app_data):
    """Every file under the data root, relative to it, with its bytes."""
    root = pathlib.Path(local_app_data)
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


# --- certificates ----------------------------------------------------------------------------

def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def _validity(builder):
    now = datetime.datetime.now(datetime.timezone.utc)
    return builder.not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(
        now + datetime.timedelta(days=30))


def make_ca(common_name):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = _validity(x509.CertificateBuilder().subject_name(_name(common_name))
                        .issuer_name(_name(common_name)).public_key(key.public_key())
                        .serial_number(x509.random_serial_number()))
    builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
    builder = builder.add_extension(x509.KeyUsage(
        digital_signature=True, content_commitment=False, key_encipherment=False,
        data_encipherment=False, key_agreement=False, key_cert_sign=True, crl_sign=True,
        encipher_only=False, decipher_only=False), critical=True)
    return builder.sign(key, hashes.SHA256()), key


def load_development_ca():
    cert = x509.load_pem_x509_certificate(DEV_CA_CERT.read_bytes())
    key = serialization.load_pem_private_key(DEV_CA_KEY.read_bytes(), password=None)
    return cert, key


def write_server_certificate(directory, ca_cert, ca_key, dns_names, ip_addresses, stem):
    """A server certificate issued by the given CA; returns (cert path, key path)."""
    key = ec.generate_private_key(ec.SECP256R1())
    names = [x509.DNSName(n) for n in dns_names] + [
        x509.IPAddress(ipaddress.ip_address(a)) for a in ip_addresses]
    builder = _validity(x509.CertificateBuilder()
                        .subject_name(_name(dns_names[0] if dns_names else ip_addresses[0]))
                        .issuer_name(ca_cert.subject).public_key(key.public_key())
                        .serial_number(x509.random_serial_number()))
    builder = builder.add_extension(x509.SubjectAlternativeName(names), critical=False)
    builder = builder.add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
    builder = builder.add_extension(
        x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    cert = builder.sign(ca_key, hashes.SHA256())
    cert_path = pathlib.Path(directory) / f"{stem}.pem"
    key_path = pathlib.Path(directory) / f"{stem}-key.pem"
    cert_path.write_bytes(cert.public_bytes(serialization.Encoding.PEM)
                          + ca_cert.public_bytes(serialization.Encoding.PEM))
    key_path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                           serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_path, key_path


# --- services --------------------------------------------------------------------------------

class ScriptedService:
    """An HTTPS service on 127.0.0.1 that answers every request with `status` and `body` (bytes or
    text) and records the requests. Use as a context manager."""

    def __init__(self, status=201, body=b"", cert=SERVICE_CERT, key=SERVICE_KEY):
        self.status = status
        self.body = body.encode("utf-8") if isinstance(body, str) else body
        self.requests = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(str(cert), str(key))
        service = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                service.requests.append({"method": "POST", "path": self.path,
                                         "headers": dict(self.headers.items()),
                                         "body": self.rfile.read(length)})
                self.send_response(service.status)
                if service.status not in (204, 304):
                    self.send_header("Content-Length", str(len(service.body)))
                self.end_headers()
                if service.status not in (204, 304):
                    self.wfile.write(service.body)

            def log_message(self, *_):
                pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                with context.wrap_socket(request, server_side=True) as tls:
                    super().finish_request(tls, client_address)

            def handle_error(self, request, client_address):
                pass  # a client that refuses our certificate is an expected outcome here

        self.server = Server(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.05},
                                       daemon=True)

    def url(self, host="127.0.0.1"):
        return f"https://{host}:{self.server.server_address[1]}"

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


class DevelopmentService:
    """dev/introduction_service.py in its own process on a port the system chooses."""

    def __init__(self, *arguments):
        self.process = subprocess.Popen(
            [sys.executable, str(DEV_DIR / "introduction_service.py"), "--port", "0", "--quiet",
             *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().strip()
        if not line.startswith("INTRODUCTION_SERVICE_URL="):
            self.process.kill()
            raise RuntimeError(f"service did not start: {line!r} {self.process.stderr.read()}")
        self.url = line.split("=", 1)[1]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.process.stderr.close()


def decode_qr_svg(svg_path, pixels):
    """Rasterises the SVG at `pixels` by `pixels` and decodes it with zbarimg; returns the bytes of
    the decoded text."""
    png = pathlib.Path(svg_path).with_suffix(f".{pixels}.png")
    subprocess.run(["rsvg-convert", "--width", str(pixels), "--height", str(pixels),
                    "--background-color", "white", "--output", str(png), str(svg_path)],
                   check=True, capture_output=True)
    result = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", str(png)],
                            capture_output=True, check=True)
    return result.stdout


