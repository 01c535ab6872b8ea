"""The roles present, accept and decline, run as a user would: signed introduction files made with
the development signing tool, a temporary LOCALAPPDATA and seat, status lines, files, exit status."""

import hashlib
import json
import os
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_runner import banner, console_environment, run_console, signing_tool  # noqa: E402

SIGNER = signing_tool()
LOCAL_SEAT = "console-1"


@pytest.fixture
def data_root(tmp_path):
    root = tmp_path / "localappdata"
    root.mkdir()
    return root


@pytest.fixture
def env(data_root):
    return console_environment(LOCALAPPDATA=str(data_root), QUORVEL_SEAT_ID=LOCAL_SEAT)


def write_introduction(path, pretty=False, sign=True, edit=None, **record_args):
    record_args.setdefault("seat_id", "intercom-7")
    record = SIGNER.make_record(**record_args)
    if sign:
        record = SIGNER.sign(record)
    if edit:
        edit(record)
    text = (json.dumps(record, ensure_ascii=False, indent=2) if pretty
            else json.dumps(record, ensure_ascii=False, separators=(",", ":")))
    path.write_text(text, encoding="utf-8")
    return record


def error_line(message):
    escaped = message.replace("\\", "\\\\").replace('"', '\\"')
    return f'Error: Other("{escaped}")'


def relationship_id(local, remote, introduction_id):
    digest = hashlib.sha256(f"{local}\n{remote}\n{introduction_id}".encode()).hexdigest()
    return "contact-" + digest[:32]


def test_present_compact_and_pretty_copies(tmp_path, env):
    compact, pretty = tmp_path / "compact.json", tmp_path / "pretty.json"
    record = write_introduction(compact, introduction_id="intro-a")
    pretty.write_text(json.dumps(record, ensure_ascii=False, indent=2), encoding="utf-8")
    digests = []
    for path in (compact, pretty):
        run = run_console("present", str(path), env=env)
        assert run.status == 0, run.stderr
        assert run.stderr == ""
        digest = hashlib.sha256(path.read_bytes()).hexdigest()
        intro = record["introduction"]
        assert run.lines == banner() + [
            "ROLE=present",
            "REMOTE_INTRODUCTION_VERIFIED=TRUE",
            "INTRODUCTION_ID=intro-a",
            "REMOTE_SEAT_ID=intercom-7",
            "REMOTE_SEAT_ENTITLEMENT_ID=entitlement-intercom-7",
            f"INTRODUCTION_EXPIRES_AT_UNIX={intro['expires_at_unix']}",
            f"INTRODUCTION_SHA256={digest}",
            "CONTACT_RELATIONSHIP_ESTABLISHED=FALSE",
        ]
        digests.append(digest)
    assert digests[0] != digests[1]


def test_role_word_in_mixed_case(tmp_path, env):
    path = tmp_path / "intro.json"
    write_introduction(path)
    lower = run_console("present", str(path), env=env)
    mixed = run_console("Present", str(path), env=env)
    assert mixed.status == lower.status == 0
    assert mixed.stdout == lower.stdout
    assert "ROLE=present" in mixed.lines


@pytest.mark.parametrize("name, record_args, edit, message", [
    ("expired", dict(issued_at=int(time.time()) - 1000, validity=10), None,
     "REMOTE_INTRODUCTION_VERIFY_FAILED:Introduction(Expired)"),
    ("tampered", {}, lambda r: r["introduction"].update(from_seat_id="intercom-8"),
     "REMOTE_INTRODUCTION_VERIFY_FAILED:InvalidSignature"),
    ("wrong schema and expired",
     dict(schema="quorvel-introduction-v2", issued_at=int(time.time()) - 1000, validity=10), None,
     "REMOTE_INTRODUCTION_VERIFY_FAILED:Introduction(WrongSchema)"),
    ("signature with a line break", {}, lambda r: r.update(signature_b64=r["signature_b64"] + "\n"),
     "REMOTE_INTRODUCTION_VERIFY_FAILED:InvalidSignatureEncoding"),
    ("blank seat", dict(seat_id="\u00a0 "), None,
     "REMOTE_INTRODUCTION_VERIFY_FAILED:Introduction(EmptySeatId)"),
])
def test_rejected_introductions(tmp_path, env, data_root, name, record_args, edit, message):
    path = tmp_path / "intro.json"
    write_introduction(path, edit=edit, **record_args)
    for role in ("present", "accept", "decline"):
        run = run_console(role, str(path), env=env)
        assert run.status == 1
        # present prints nothing; accept and decline print their role line first.
        expected = banner() + ([] if role == "present" else [f"ROLE={role}"])
        assert run.lines == expected
        assert run.error_lines == [error_line(message)]
    assert os.listdir(data_root) == []


def test_unreadable_and_malformed_files(tmp_path, env, data_root):
    missing = run_console("present", str(tmp_path / "missing.json"), env=env)
    assert missing.status == 1
    assert missing.error_lines[0].startswith("Error: Io(os error 2, ")
    assert "No such file or directory" in missing.stderr

    bad = tmp_path / "bad.json"
    bad.write_text('{\n  "introduction": {"schema": 5}\n}\n')
    run = run_console("accept", str(bad), env=env)
    assert run.status == 1
    assert run.lines == banner() + ["ROLE=accept"]
    assert run.error_lines == [
        'Error: Json("invalid type for \\"schema\\": found number, expected a string'
        ' at line 2, column 30")']
    assert os.listdir(data_root) == []


def test_accept_stores_the_contact(tmp_path, env, data_root):
    path = tmp_path / "intro.json"
    record = write_introduction(path, introduction_id="intro-b")
    before = int(time.time())
    run = run_console("accept", str(path), env=env)
    after = int(time.time())
    assert run.status == 0, run.stderr
    rid = relationship_id(LOCAL_SEAT, "intercom-7", "intro-b")
    contact_path = data_root / "Quorvel" / "Contacts" / f"{rid}.json"
    assert run.lines == banner() + [
        "ROLE=accept",
        f"RELATIONSHIP_ID={rid}",
        f"LOCAL_SEAT_ID={LOCAL_SEAT}",
        "REMOTE_SEAT_ID=intercom-7",
        "SOURCE_INTRODUCTION_ID=intro-b",
        f"RELATIONSHIP_PATH={contact_path}",
        "CONTACT_RELATIONSHIP_ESTABLISHED=TRUE",
    ]
    text = contact_path.read_text(encoding="utf-8")
    assert text.endswith("}\n") and not text.endswith("\n\n")
    stored = json.loads(text)
    assert list(stored) == ["schema", "relationship_id", "local_seat_id", "remote_seat_id",
                            "remote_seat_entitlement_id", "source_introduction_id",
                            "source_introduction_sha256", "accepted_at_unix"]
    assert stored["schema"] == "quorvel-contact-relationship-v1"
    assert stored["relationship_id"] == rid
    assert stored["remote_seat_entitlement_id"] == record["seat_entitlement_id"]
    assert stored["source_introduction_sha256"] == hashlib.sha256(path.read_bytes()).hexdigest()
    assert before <= stored["accepted_at_unix"] <= after
    assert text == json.dumps(stored, indent=2) + "\n"


def test_accept_twice_fails_and_keeps_the_first_file(tmp_path, env, data_root):
    compact, pretty = tmp_path / "compact.json", tmp_path / "pretty.json"
    record = write_introduction(compact, introduction_id="intro-c")
    pretty.write_text(json.dumps(record, indent=2), encoding="utf-8")
    first = run_console("accept", str(compact), env=env)
    assert first.status == 0, first.stderr
    contact = data_root / "Quorvel" / "Contacts" / (
        relationship_id(LOCAL_SEAT, "intercom-7", "intro-c") + ".json")
    content, stat = contact.read_bytes(), contact.stat()
    time.sleep(0.05)
    # The same file again, and a pretty copy of it: same relationship, the file exists.
    for again in (compact, pretty):
        run = run_console("accept", str(again), env=env)
        assert run.status == 1
        assert run.lines == banner() + ["ROLE=accept"]
        assert len(run.error_lines) == 1
        assert run.error_lines[0].startswith("Error: Io(os error 17, ")
        assert "File exists" in run.stderr and str(contact) in run.stderr
    assert contact.read_bytes() == content
    assert contact.stat().st_mtime_ns == stat.st_mtime_ns
    assert os.listdir(contact.parent) == [contact.name]


def test_self_contact_is_refused_before_the_store(tmp_path, data_root):
    path = tmp_path / "intro.json"
    write_introduction(path, seat_id=LOCAL_SEAT)
    env = console_environment(LOCALAPPDATA=str(data_root), QUORVEL_SEAT_ID=LOCAL_SEAT)
    run = run_console("accept", str(path), env=env)
    assert run.status == 1
    assert run.lines == banner() + ["ROLE=accept"]
    assert run.error_lines == [error_line("SELF_CONTACT_NOT_PERMITTED")]
    assert os.listdir(data_root) == []
    # Presenting one's own introduction is fine.
    assert run_console("present", str(path), env=env).status == 0


def test_accept_without_localappdata_fails_while_decline_succeeds(tmp_path, data_root):
    path = tmp_path / "intro.json"
    write_introduction(path, introduction_id="intro-d")
    env = console_environment(QUORVEL_SEAT_ID=LOCAL_SEAT)
    accepted = run_console("accept", str(path), env=env)
    assert accepted.status == 1
    assert accepted.lines == banner() + ["ROLE=accept"]
    assert accepted.error_lines == [error_line("LOCALAPPDATA_NOT_AVAILABLE")]

    declined = run_console("decline", str(path), env=env)
    assert declined.status == 0, declined.stderr
    assert declined.stderr == ""
    assert declined.lines == banner() + [
        "ROLE=decline",
        "INTRODUCTION_ID=intro-d",
        "REMOTE_SEAT_ID=intercom-7",
        "REMOTE_INTRODUCTION_VERIFIED=TRUE",
        "CONTACT_RELATIONSHIP_ESTABLISHED=FALSE",
        "INTRODUCTION_DECLINED=TRUE",
    ]


@pytest.mark.parametrize("seat, message", [
    (None, "LOCAL_SEAT_ID_NOT_AVAILABLE"),
    ("", "LOCAL_SEAT_ID_NOT_AVAILABLE"),
    (" \t", "LOCAL_SEAT_ID_NOT_AVAILABLE"),
    (os.fsdecode(b"seat-\xff\xfe"), "LOCAL_SEAT_ID_NOT_AVAILABLE: QUORVEL_SEAT_ID is not valid UTF-8"),
    (os.fsdecode(b"seat-\xed\xa0\x80"),
     "LOCAL_SEAT_ID_NOT_AVAILABLE: QUORVEL_SEAT_ID is not valid UTF-8"),
])
def test_accept_without_a_seat_writes_nothing(tmp_path, data_root, seat, message):
    path = tmp_path / "intro.json"
    write_introduction(path)
    env = console_environment(LOCALAPPDATA=str(data_root), QUORVEL_SEAT_ID=seat)
    run = run_console("accept", str(path), env=env)
    assert run.status == 1
    assert run.lines == banner() + ["ROLE=accept"]
    assert run.error_lines == [error_line(message)]
    assert os.listdir(data_root) == []


@pytest.mark.parametrize("local_app_data", ["", " ", "\t\n", "relative/data", "./data", "~/data"])
def test_accept_with_a_localappdata_that_is_no_full_path_writes_nothing(tmp_path, local_app_data):
    path = tmp_path / "intro.json"
    write_introduction(path)
    work = tmp_path / "work"
    work.mkdir()
    env = console_environment(LOCALAPPDATA=local_app_data, QUORVEL_SEAT_ID=LOCAL_SEAT)
    run = run_console("accept", str(path), env=env, cwd=str(work))
    assert run.status == 1
    assert run.lines == banner() + ["ROLE=accept"]
    assert run.error_lines == [error_line("LOCALAPPDATA_NOT_AVAILABLE")]
    assert os.listdir(work) == []


def test_bad_input_never_crashes_and_never_writes(tmp_path, env, data_root):
    good = tmp_path / "good.json"
    write_introduction(good)
    text = good.read_bytes()
    samples = [b"", b"\xef\xbb\xbf" + text, text[: len(text) // 2], text + b"{}", b"[" * 100000,
               b'{"x":' + b"[" * 100000 + b"]" * 100000 + b"}", b"\xff\xfe{}", b"null",
               text.replace(b'"intercom-7"', b'"\xc3\x28"'), b'{"introduction":' * 5000,
               text.replace(b"quorvel", b"\\ud800")]
    for index, sample in enumerate(samples):
        path = tmp_path / f"sample-{index}.json"
        path.write_bytes(sample)
        for role in ("present", "accept", "decline"):
            run = run_console(role, str(path), env=env)
            assert run.status == 1, (index, role, run.stdout)
            assert len(run.error_lines) == 1 and run.error_lines[0].startswith("Error: "), run.stderr
    assert os.listdir(data_root) == []


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to mount a small file system")
def test_accept_on_a_full_disk_leaves_no_file_and_works_once_there_is_room(tmp_path):
    # LOCALAPPDATA on a small tmpfs, in a mount namespace of this test's own, filled up after the
    # Contacts folder was made; the console then runs twice, before and after room is made.
    import subprocess
    from console_runner import CONSOLE

    path = tmp_path / "intro.json"
    write_introduction(path, introduction_id="intro-full")
    root = tmp_path / "small"
    root.mkdir()
    results = tmp_path / "results"
    results.mkdir()
    script = r'''
set -u
mount -t tmpfs -o size=64k tmpfs "$ROOT"
mkdir -p "$ROOT/Quorvel/Contacts"
dd if=/dev/zero of="$ROOT/filler" bs=4096 2>/dev/null
"$CONSOLE" accept "$INTRO" >"$OUT/out1" 2>"$OUT/err1"; echo $? >"$OUT/status1"
ls -A "$ROOT/Quorvel/Contacts" >"$OUT/list1"
rm "$ROOT/filler"
"$CONSOLE" accept "$INTRO" >"$OUT/out2" 2>"$OUT/err2"; echo $? >"$OUT/status2"
ls -A "$ROOT/Quorvel/Contacts" >"$OUT/list2"
cat "$ROOT/Quorvel/Contacts"/* >"$OUT/contact2"
'''
    env = console_environment(LOCALAPPDATA=str(root), QUORVEL_SEAT_ID=LOCAL_SEAT,
                              ROOT=str(root), CONSOLE=CONSOLE, INTRO=str(path), OUT=str(results))
    subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", script],
                   env=env, check=True, timeout=120)
    read = lambda name: (results / name).read_text(encoding="utf-8")  # noqa: E731
    contact_name = relationship_id(LOCAL_SEAT, "intercom-7", "intro-full") + ".json"
    contact_path = root / "Quorvel" / "Contacts" / contact_name

    assert read("status1").strip() == "1"
    assert read("err1") == (f'Error: Io(os error 28, "{contact_path}: No space left on device")\n')
    assert read("list1") == ""

    assert read("status2").strip() == "0", read("err2")
    assert read("list2") == contact_name + "\n"
    assert json.loads(read("contact2"))["source_introduction_id"] == "intro-full"


@pytest.mark.parametrize("name", ["NUL and junk after", "NUL alone after", "NUL between members"])
def test_a_nul_byte_is_a_character_like_any_other(tmp_path, env, data_root, name):
    good = tmp_path / "good.json"
    write_introduction(good)
    text = good.read_bytes()
    nul_column = text.index(b',"nyr_issuer_id"') + 2
    sample, error = {
        "NUL and junk after": (text + b"\0junk",
                               f"trailing characters at line 1, column {len(text) + 1}"),
        "NUL alone after": (text + b"\0", f"trailing characters at line 1, column {len(text) + 1}"),
        "NUL between members": (
            text.replace(b',"nyr_issuer_id"', b',\0"nyr_issuer_id"', 1),
            "syntax error while parsing object key - invalid literal; last read: '<U+0000>'; "
            f"expected string literal at line 1, column {nul_column}"),
    }[name]
    path = tmp_path / "nul.json"
    path.write_bytes(sample)
    for role in ("present", "accept"):
        run = run_console(role, str(path), env=env)
        assert run.status == 1
        # present names its role only once the introduction is verified; accept first.
        assert run.lines == banner() + (["ROLE=accept"] if role == "accept" else [])
        assert run.error_lines == [f'Error: Json("{error}")']
    assert os.listdir(data_root) == []
