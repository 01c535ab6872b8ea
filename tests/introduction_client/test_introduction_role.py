"""Black-box tests of the role "introduction": the built console against HTTPS services on
loopback, checked through its status lines, its error line, its exit status and the store."""

import json
import pathlib

import pytest

from introduction_services import (
    DevelopmentService, ScriptedService, body_of_size, compact, decode_qr_svg, load_development_ca,
    make_ca, message_error_line, run_console, signed_introduction, stored_files,
    write_server_certificate)

SEAT = "seat-operator-1"
OUTBOUND = pathlib.Path("Quorvel") / "Introductions" / "Outbound"


def expected_success_lines(record, root):
    intro = record["introduction"]
    folder = pathlib.Path(root) / OUTBOUND
    return [
        "ROLE=introduction",
        f"INTRODUCTION_ID={intro['introduction_id']}",
        f"FROM_SEAT_ID={intro['from_seat_id']}",
        f"SEAT_ENTITLEMENT_ID={record['seat_entitlement_id']}",
        f"INTRODUCTION_EXPIRES_AT_UNIX={intro['expires_at_unix']}",
        f"NYR_ISSUER_ID={record['nyr_issuer_id']}",
        f"INTRODUCTION_JSON_PATH={folder / (intro['introduction_id'] + '.json')}",
        f"INTRODUCTION_QR_PATH={folder / (intro['introduction_id'] + '.svg')}",
        "SIGNED_INTRODUCTION_PERSISTED=PASS",
        "QUORVEL_QR_GENERATED=PASS",
        "NYR_NETWORK_INTRODUCTION_CLIENT=PASS",
    ]


def test_development_service_introduction_is_verified_and_stored(tmp_path):
    with DevelopmentService() as service:
        run = run_console(service.url, SEAT, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    files = stored_files(tmp_path)
    assert len(files) == 2
    json_name = next(name for name in files if name.endswith(".json"))
    record = json.loads(files[json_name])
    assert record["introduction"]["from_seat_id"] == SEAT
    assert run.role_lines == expected_success_lines(record, tmp_path)
    svg_path = tmp_path / json_name.replace(".json", ".svg")
    assert decode_qr_svg(svg_path, 768) == files[json_name]


def test_request_is_one_compact_json_post(tmp_path):
    record = signed_introduction(SEAT, "intro-request")
    with ScriptedService(201, compact(record)) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 0, run.stderr
    assert len(service.requests) == 1
    request = service.requests[0]
    assert request["path"] == "/v1/introduction/create"
    assert request["body"] == b'{"seat_id":"seat-operator-1"}'
    headers = {k.lower(): v for k, v in request["headers"].items()}
    assert headers["content-type"] == "application/json"
    assert "user-agent" not in headers and "authorization" not in headers


def test_body_is_stored_byte_for_byte_and_encoded_in_the_qr_code(tmp_path):
    # White space around the object and an unsigned extra member are kept as the service sent them.
    record = signed_introduction(SEAT, "intro-2024_A")
    record["note"] = {"kept": ["as", "sent"]}
    body = "\n  " + json.dumps(record, ensure_ascii=False, indent=2) + "\r\n\t "
    with ScriptedService(201, body) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.role_lines == expected_success_lines(record, tmp_path)
    files = stored_files(tmp_path)
    assert sorted(files) == [str(OUTBOUND / "intro-2024_A.json"), str(OUTBOUND / "intro-2024_A.svg")]
    assert files[str(OUTBOUND / "intro-2024_A.json")] == body.encode("utf-8")
    assert decode_qr_svg(tmp_path / OUTBOUND / "intro-2024_A.svg", 768) == body.encode("utf-8")


def test_invalid_utf8_in_the_body_is_stored_as_replacement_characters(tmp_path):
    record = signed_introduction(SEAT, "intro-lossy")
    record["note"] = "@@"
    body = compact(record).encode("utf-8").replace(b"@@", b"a\xffb")
    with ScriptedService(200, body) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 0, run.stderr
    stored = (tmp_path / OUTBOUND / "intro-lossy.json").read_bytes()
    assert stored == body.replace(b"\xff", "\ufffd".encode("utf-8"))


@pytest.mark.parametrize("status, body, error_line", [
    (404, b"  not found\n", message_error_line("INTRODUCTION_HTTP_ERROR:404:not found")),
    (500, b"", message_error_line("INTRODUCTION_HTTP_ERROR:500:")),
    (503, "\u00a0\u3000busy\u2028".encode("utf-8"), message_error_line("INTRODUCTION_HTTP_ERROR:503:busy")),
    (400, b'say "no" \\ twice\nthen\r\tstop \x01\n\n',
     'Error: Other("INTRODUCTION_HTTP_ERROR:400:say \\"no\\" \\\\ twice\\nthen\\r\\tstop \\u{1}")'),
    (429, b"bad \xff byte", message_error_line("INTRODUCTION_HTTP_ERROR:429:bad \ufffd byte")),
    # A valid introduction under a status outside 200 to 299 is still a failure.
    (302, "{}", message_error_line("INTRODUCTION_HTTP_ERROR:302:{}")),
])
def test_status_outside_2xx_fails_with_the_trimmed_body(tmp_path, status, body, error_line):
    with ScriptedService(status, body) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 1
    assert run.role_lines == ["ROLE=introduction"]
    assert run.error_line == error_line
    assert stored_files(tmp_path) == {}


def test_status_204_with_an_empty_body_fails_in_the_reader(tmp_path):
    with ScriptedService(204, b"") as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 1
    assert run.error_line.startswith("Error: Json(")
    assert "end of input" in run.error_line
    assert "INTRODUCTION_HTTP_ERROR" not in run.error_line
    assert stored_files(tmp_path) == {}


@pytest.mark.parametrize("record_change, error_line", [
    (lambda r: r, message_error_line("INTRODUCTION_VERIFY_FAILED:SeatBindingMismatch")),
    (lambda r: r["introduction"].update(nonce="changed after signing"),
     message_error_line("INTRODUCTION_VERIFY_FAILED:InvalidSignature")),
])
def test_introduction_that_fails_verification_writes_nothing(tmp_path, record_change, error_line):
    record = signed_introduction("seat-somebody-else", "intro-other")
    record_change(record)
    with ScriptedService(201, compact(record)) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 1
    assert run.role_lines == ["ROLE=introduction"]
    assert run.error_line == error_line
    assert not (tmp_path / "Quorvel").exists()


def test_expired_introduction_reports_the_inner_error(tmp_path):
    record = signed_introduction(SEAT, "intro-old", issued_at=1000, validity=60)
    with ScriptedService(201, compact(record)) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.error_line == message_error_line("INTRODUCTION_VERIFY_FAILED:Introduction(Expired)")


@pytest.mark.parametrize("introduction_id", ["intro.1", "intro 1", "intr\u00f3", "intro/1", "..",
                                             "intro-1\n", "NUL", "con", "Aux", "COM1", "lpt0"])
@pytest.mark.parametrize("local_app_data_set", [True, False])
def test_unsafe_introduction_id_fails_before_the_store(tmp_path, introduction_id,
                                                      local_app_data_set):
    record = signed_introduction(SEAT, introduction_id)
    with ScriptedService(201, compact(record)) as service:
        run = run_console(service.url(), SEAT, tmp_path if local_app_data_set else None)
    assert run.returncode == 1
    assert run.error_line == message_error_line("INTRODUCTION_ID_NOT_FILENAME_SAFE")
    assert list(tmp_path.iterdir()) == []


def test_local_data_root_and_seat_are_required(tmp_path):
    record = signed_introduction(SEAT, "intro-nowhere")
    with ScriptedService(201, compact(record)) as service:
        without_root = run_console(service.url(), SEAT, None)
        without_seat = run_console(service.url(), None, tmp_path)
        blank_seat = run_console(service.url(), " \t", tmp_path)
    assert without_root.error_line == message_error_line("LOCALAPPDATA_NOT_AVAILABLE")
    assert without_seat.error_line == message_error_line("LOCAL_SEAT_ID_NOT_AVAILABLE")
    assert blank_seat.error_line == message_error_line("LOCAL_SEAT_ID_NOT_AVAILABLE")
    # Without a seat no request is sent at all.
    assert len(service.requests) == 1
    assert list(tmp_path.iterdir()) == []


def test_same_introduction_twice_fails_on_the_existing_file(tmp_path):
    body = compact(signed_introduction(SEAT, "intro-twice"))
    with ScriptedService(201, body) as service:
        first = run_console(service.url(), SEAT, tmp_path)
        assert first.returncode == 0, first.stderr
        before = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in (tmp_path / OUTBOUND).iterdir()}
        second = run_console(service.url(), SEAT, tmp_path)
    assert second.returncode == 1
    assert second.role_lines == ["ROLE=introduction"]
    assert second.error_line.startswith("Error: Io(")
    assert "intro-twice.json" in second.error_line and "File exists" in second.error_line
    after = {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in (tmp_path / OUTBOUND).iterdir()}
    assert after == before


def test_store_folder_that_cannot_be_created_is_an_io_error(tmp_path):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    body = compact(signed_introduction(SEAT, "intro-blocked"))
    with ScriptedService(201, body) as service:
        run = run_console(service.url(), SEAT, blocker)
    assert run.returncode == 1
    assert run.error_line.startswith("Error: Io(")
    assert "Not a directory" in run.error_line


def test_body_of_2331_bytes_gives_a_version_40_code(tmp_path):
    body = body_of_size(SEAT, 2331, "intro-largest")
    with ScriptedService(201, body) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 0, run.stderr
    svg_path = tmp_path / OUTBOUND / "intro-largest.svg"
    assert 'viewBox="0 0 185 185" width="768" height="768"' in svg_path.read_text()
    assert (tmp_path / OUTBOUND / "intro-largest.json").read_bytes() == body.encode("utf-8")
    # 10 pixels per module, so the decoder sees every module clearly.
    assert decode_qr_svg(svg_path, 1850) == body.encode("utf-8")


def test_body_of_2332_bytes_is_too_large_and_leaves_the_json_file(tmp_path):
    body = body_of_size(SEAT, 2332, "intro-too-large")
    with ScriptedService(201, body) as service:
        run = run_console(service.url(), SEAT, tmp_path)
    assert run.returncode == 1
    assert run.role_lines == ["ROLE=introduction"]
    assert run.error_line == message_error_line("INTRODUCTION_QR_PAYLOAD_TOO_LARGE")
    assert stored_files(tmp_path) == {str(OUTBOUND / "intro-too-large.json"): body.encode("utf-8")}


def test_development_ca_and_service_host_names_are_trusted(tmp_path):
    body = compact(signed_introduction(SEAT, "intro-localhost"))
    with ScriptedService(201, body) as service:
        run = run_console(service.url("localhost"), SEAT, tmp_path)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize("case", ["unknown CA", "other host name"])
def test_untrusted_certificate_fails_with_the_http_client_error(tmp_path, case):
    if case == "unknown CA":
        ca_cert, ca_key = make_ca("Some Other CA")
        cert, key = write_server_certificate(tmp_path, ca_cert, ca_key, ["localhost"],
                                             ["127.0.0.1"], "untrusted")
        expected = "certificate"
    else:
        ca_cert, ca_key = load_development_ca()
        cert, key = write_server_certificate(tmp_path, ca_cert, ca_key, ["service.invalid"], [],
                                             "other-host")
        expected = "host name"
    data_root = tmp_path / "data"
    body = compact(signed_introduction(SEAT, "intro-tls"))
    with ScriptedService(201, body, cert=cert, key=key) as service:
        run = run_console(service.url(), SEAT, data_root)
    assert run.returncode == 1
    assert run.role_lines == ["ROLE=introduction"]
    assert run.error_line.startswith("Error: Http(")
    assert expected in run.error_line
    assert service.requests == []
    assert not data_root.exists()


def test_connection_refused_fails_with_the_http_client_error(tmp_path):
    with ScriptedService(201, b"") as service:
        url = service.url()  # the port is closed again once the service has stopped
    run = run_console(url, SEAT, tmp_path)
    assert run.returncode == 1
    assert run.error_line.startswith("Error: Http(")
    assert list(tmp_path.iterdir()) == []
