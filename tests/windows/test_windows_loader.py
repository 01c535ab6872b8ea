"""What the Windows console loads, from its package under Wine: libraries only from its own folder
and the system's (never the current folder or the PATH), GStreamer plugins only from the folder
beside it whatever GStreamer's own variables say, and for present nothing beyond what verifying
an introduction needs. The core is one DLL of its own that the program and every module import:
renamed, the program still runs the roles that load modules, and no file with its original name
is ever loaded.

Each planted file is a real library or a marker DLL built here with mingw-w64, whose DllMain
writes a file beside itself when it is loaded: a test fails if the mark appears, and Wine's
loader trace (WINEDEBUG=+loaddll) shows every library a run maps. The package is the zip that
scripts/windows/package.sh writes; without it these tests are skipped.
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

import pefile
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "introduction_client"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "operator_introduction"))
from console_runner import console_environment, signing_tool  # noqa: E402
from introduction_services import ScriptedService, compact, signed_introduction  # noqa: E402
from scenario_support import write_frames  # noqa: E402
from wine_package import (  # noqa: E402
    MARKER_DLL_SOURCE, PROGRAM, Prefix, run_windows_program, the_package, unpack, windows_path)

WINE_ROOT = os.environ.get("QUORVEL_WINE_LOADER_ROOT", "")
MINGW_CC = "x86_64-w64-mingw32-gcc-posix"
# Wine starts slowly on a loaded machine.
RUN_TIMEOUT = 180


TRIVIAL_SOURCE = "int main(void) { return 0; }\n"


class Windows:
    """The unpacked package (left as unpacked; tests change copies of it) in a Wine prefix of
    these tests' own, and the tools they build with mingw-w64."""

    def __init__(self, package: Path, root: Path):
        assert shutil.which(MINGW_CC), f"{MINGW_CC} is missing: run scripts/setup.sh"
        # A run starts from nothing: what an earlier run left (planted files, copies) is gone.
        shutil.rmtree(root, ignore_errors=True)
        root.mkdir(parents=True)
        self.root = root
        self.program = unpack(package, root / "unpacked")
        self.prefix = Prefix(root / "wine", console_environment())
        self.env = self.prefix.env
        self.tools = root / "tools"
        self.tools.mkdir()
        self.marker = self.build(MARKER_DLL_SOURCE, "marker.dll", "-shared")
        self.trivial = self.build(TRIVIAL_SOURCE, "trivial.exe")

    def build(self, source: str, name: str, *flags) -> Path:
        (self.tools / (name + ".c")).write_text(source)
        subprocess.run([MINGW_CC, *flags, "-O2", "-o", str(self.tools / name),
                        str(self.tools / (name + ".c"))], check=True, timeout=120)
        return self.tools / name

    def copy_of_package(self, name: str) -> Path:
        """A copy of the unpacked program folder under root/name; returns the program's path."""
        folder = self.root / name
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(self.program.parent, folder / PROGRAM)
        return folder / PROGRAM / self.program.name

    def run(self, program: Path, *args, cwd: Path, stdin=subprocess.DEVNULL, **variables):
        """Runs the program under Wine with the loader's trace on standard error."""
        env = dict(self.env, WINEDEBUG="-all,+loaddll", QUORVEL_SEAT_ID="console-1", **variables)
        try:
            return run_windows_program(["wine", str(program), *args], env, cwd, stdin,
                                       RUN_TIMEOUT)
        except subprocess.TimeoutExpired as late:
            # What the run printed before it stopped is what tells where it hung.
            pytest.fail(f"{args} still running after {RUN_TIMEOUT} s: {late.stdout!r} "
                        f"{console_lines(late.stderr or b'')!r}")

    def close(self):
        self.prefix.close()


@pytest.fixture(scope="module")
def windows():
    console = Windows(the_package(), Path(WINE_ROOT))
    yield console
    console.close()


def loaded_libraries(stderr: bytes):
    """The files Wine's loader reports as loaded, as Windows paths."""
    text = stderr.decode("utf-8", "replace")
    return [name.replace("\\\\", "\\") for name in re.findall(r'Loaded L"([^"]+)" at', text)]


def console_lines(stderr: bytes):
    """Standard error without Wine's trace lines."""
    return [line for line in stderr.decode("utf-8", "replace").split("\n")
            if line and not re.match(r"^[0-9a-f]{4}:trace:", line)]


def imports(path: Path):
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    names = {entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])}
    pe.close()
    return names


def imported_closure(start: Path, folder: Path):
    """The DLLs of `folder` that `start` imports, directly or through each other."""
    seen, pending = set(), [start]
    while pending:
        for name in imports(pending.pop()):
            if name not in seen and (folder / name).is_file():
                seen.add(name)
                pending.append(folder / name)
    return seen


# --- library search: the program's folder and the system's only --------------------------------

def test_a_library_planted_in_the_current_folder_or_on_the_path_is_not_loaded(windows, tmp_path):
    """A library that the https module imports and that the program itself does not is taken out
    of the program's folder and planted, the real file, in the current folder and in a folder on
    the PATH: a search that looked there would find it and the role would go on to its request."""
    program = windows.copy_of_package("planted-library")
    folder = program.parent
    module_only = sorted(imported_closure(folder / "quorvel-https.dll", folder)
                         - imported_closure(program, folder))
    assert module_only, "the https module imports no library of its own"
    planted = module_only[0]
    work, on_path = tmp_path / "current folder", tmp_path / "on the path"
    work.mkdir()
    on_path.mkdir()
    shutil.copy(folder / planted, work / planted)
    shutil.move(folder / planted, on_path / planted)

    done = windows.run(program, "introduction", cwd=work, WINEPATH=windows_path(on_path))
    trace = f"{done.stdout!r} {console_lines(done.stderr)!r}"
    assert done.returncode == 1, trace
    errors = console_lines(done.stderr)
    assert len(errors) == 1 and errors[0].startswith('Error: Platform("cannot load module '), trace
    assert "quorvel-https.dll: Windows error 126" in errors[0], trace
    assert "ROLE=introduction" not in done.stdout.decode(), trace
    loaded = loaded_libraries(done.stderr)
    assert any(name.lower().endswith("\\libcrypto-3-x64.dll") for name in loaded), loaded
    for name in loaded:
        assert not name.lower().endswith("\\" + planted), (planted, loaded)


# --- the core: one DLL of its own, reached without naming the program ---------------------------

CORE = "quorvel-core.dll"
MODULES = [f"quorvel-{module}.dll" for module in ("window", "https", "scan", "call")]
# A browser's name for a second download of the same file.
RENAMED_PROGRAM = f"{PROGRAM} (1).exe"
# Asio's per-thread call stack, which tells a handler whether it runs inside its io_context.
ASIO_CALL_STACK = "_ZN4asio6detail10call_stackINS0_14thread_contextENS0_16thread_info_baseEE4top_E"
# Asio's statics that may stay one per file, each defined by a header template: its Winsock
# reference count (a header also puts an object in every file including it, so each DLL balances
# its own WSAStartup and WSACleanup) and its services' id objects with their guards (with RTTI,
# Asio tells services apart by their type's name, which compares equal across files, and never by
# these objects).
PER_FILE_STATICS = re.compile(
    r"_ZN4asio6detail12winsock_initILi2ELi0EE5data_E|"
    r"_ZGVN4asio6detail30execution_context_service_baseI.*E2idE|"
    r"_ZN4asio6detail30execution_context_service_baseI.*E2idE")


def writable_exports(path: Path):
    """The names a PE file exports from a writable section: the mutable statics it defines, since
    the console's DLLs export every symbol they define."""
    pe = pefile.PE(str(path), fast_load=True)
    pe.parse_data_directories(
        directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    write = pefile.SECTION_CHARACTERISTICS["IMAGE_SCN_MEM_WRITE"]
    writable = [(s.VirtualAddress, s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData))
                for s in pe.sections if s.Characteristics & write]
    exported = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    names = {symbol.name.decode() for symbol in (exported.symbols if exported else [])
             if symbol.name and any(start <= symbol.address < end for start, end in writable)}
    pe.close()
    return names


def test_the_program_and_every_module_import_one_core_and_share_its_statics(windows):
    """The program and each module import quorvel-core.dll and nothing of ours by the program's
    name; no mutable static is defined in two of the console's files (Asio's call stack is the
    core's alone), so a module running on the core's threads sees the core's state."""
    folder = windows.program.parent
    for name in [windows.program.name, *MODULES]:
        imported = imports(folder / name)
        assert CORE in imported, (name, sorted(imported))
        assert not [n for n in imported if n.endswith(".exe")], (name, sorted(imported))
    statics = {name: writable_exports(folder / name)
               for name in [windows.program.name, CORE, *MODULES]}
    assert ASIO_CALL_STACK in statics[CORE], sorted(statics[CORE])
    defined_in = {}
    for name, names in statics.items():
        for static in names:
            if not PER_FILE_STATICS.fullmatch(static):
                defined_in.setdefault(static, []).append(name)
    assert not {static: files for static, files in defined_in.items() if len(files) > 1}


def decoys(folder: Path, windows, *names):
    """Marker DLLs planted in `folder` under `names`; returns their paths."""
    folder.mkdir(parents=True, exist_ok=True)
    planted = [folder / name for name in names]
    for path in planted:
        shutil.copy(windows.marker, path)
    return planted


@pytest.fixture(scope="module")
def renamed(windows):
    """A copy of the package whose program is named as a browser names a second download, with a
    decoy of the program's original name beside it."""
    program = windows.copy_of_package("renamed")
    renamed_program = program.with_name(RENAMED_PROGRAM)
    program.rename(renamed_program)
    beside = decoys(program.parent, windows, program.name)
    return renamed_program, beside


def expect_offer(done, work, trace):
    # Standard input is empty: the peer is built, the offer written, and the run ends at the prompt.
    lines = done.stdout.decode("utf-8").split("\n")
    assert "PEER_BUILD=PASS" in lines and "SIGNAL_FILE_CREATED=t6v-offer.json" in lines, trace
    assert (work / "t6v-offer.json").is_file() and done.returncode == 1, trace


def expect_answer(done, work, trace):
    lines = done.stdout.decode("utf-8").split("\n")
    assert "ROLE=answer" in lines and "PEER_BUILD=PASS" in lines, trace
    assert done.returncode == 1, trace


def expect_introduction(done, work, trace):
    lines = done.stdout.decode("utf-8").split("\n")
    assert "SIGNED_INTRODUCTION_PERSISTED=PASS" in lines and done.returncode == 0, trace


def expect_scan_refusal(done, work, trace):
    # The frames show a code that is no introduction: read by the scan module, then refused.
    lines = done.stdout.decode("utf-8").split("\n")
    assert "QR_PAYLOAD_DECODED=PASS" in lines and done.returncode == 1, trace
    assert console_lines(done.stderr) == ['Error: Other("QR_PAYLOAD_NOT_JSON")'], trace


# Each role that loads a module: the modules it loads and what a run that reached them shows.
MODULE_ROLES = [
    ("offer", ["quorvel-call.dll"], expect_offer),
    ("answer", ["quorvel-call.dll"], expect_answer),
    ("introduction", ["quorvel-https.dll"], expect_introduction),
    ("scan-intercom", ["quorvel-scan.dll", "quorvel-window.dll"], expect_scan_refusal),
]


@pytest.mark.parametrize("role, modules, expect", MODULE_ROLES,
                         ids=[r[0] for r in MODULE_ROLES])
def test_a_renamed_program_runs_its_module_roles_and_never_loads_a_decoy(windows, renamed,
                                                                         tmp_path, role, modules,
                                                                         expect):
    """Run from a current folder that holds decoys named as the program and as its core, the
    renamed program loads its core and the role's modules from its own folder and nothing named
    as the program was; no decoy's mark appears."""
    program, beside = renamed
    folder = program.parent
    work = tmp_path / "work"
    planted = beside + decoys(work, windows, f"{PROGRAM}.exe", CORE)
    frames = write_frames(tmp_path / "frames", "gray", 640, 480,
                          payload=b"https://intercom.example/lobby-7")
    shutil.rmtree(windows.prefix.data_root / "Quorvel", ignore_errors=True)
    record = compact(signed_introduction("console-1", introduction_id="intro-renamed"))
    with ScriptedService(201, record) as service:
        done = windows.run(program, role, cwd=work,
                           QUORVEL_INTRODUCTION_SERVICE_URL=service.url(),
                           QUORVEL_CAMERA_FRAMES=windows_path(frames))
    trace = f"{done.returncode} {done.stdout!r} {console_lines(done.stderr)!r}"
    expect(done, work, trace)
    loaded = [name.lower() for name in loaded_libraries(done.stderr)]
    for name in (CORE, *modules):
        assert windows_path(folder / name).lower() in loaded, (name, loaded)
        assert [n for n in loaded if n.endswith("\\" + name)] == \
            [windows_path(folder / name).lower()], (name, loaded)
    assert not [n for n in loaded if n.endswith(f"\\{PROGRAM}.exe")], loaded
    for decoy in planted:
        assert not Path(str(decoy) + ".loaded").exists(), (decoy, trace)


# --- GStreamer: plugins from the program's folder only -------------------------------------------

def test_gstreamer_loads_plugins_only_from_the_program_folder(windows, tmp_path):
    """GStreamer's variables all point at planted files: a plugin folder, a scanner program, a
    registry that is never updated (and GIO's module folder too). A marker DLL in the program's own plugin folder shows that
    the run did scan plugins; the planted one must stay unloaded and the planted registry
    unread and unwritten."""
    program = windows.copy_of_package("package-for-plugins")
    own_marker = program.parent / "gstreamer-1.0" / "libgstquorvelmark.dll"
    shutil.copy(windows.marker, own_marker)
    planted = tmp_path / "planted plugins"
    planted.mkdir()
    planted_marker = planted / "libgstplanted.dll"
    shutil.copy(windows.marker, planted_marker)
    shutil.copy(windows.marker, planted / "gst-plugin-scanner.exe")
    planted_registry = tmp_path / "planted-registry.bin"
    work = tmp_path / "work"
    work.mkdir()
    data = windows.prefix.data_root / "Quorvel"
    shutil.rmtree(data, ignore_errors=True)

    variables = {}
    for name in ("GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH"):
        variables[name] = variables[name + "_1_0"] = windows_path(planted)
    for name in ("GST_REGISTRY", "GST_REGISTRY_1_0"):
        variables[name] = windows_path(planted_registry)
    for name in ("GST_PLUGIN_SCANNER", "GST_PLUGIN_SCANNER_1_0"):
        variables[name] = windows_path(planted / "gst-plugin-scanner.exe")
    variables.update(GST_REGISTRY_FORK="yes", GST_REGISTRY_UPDATE="no",
                     # GLib's own module folder, which GIO reads when a library asks it for an
                     # extension (a TLS backend, a proxy resolver).
                     GIO_EXTRA_MODULES=windows_path(planted))
    # No answer comes: standard input is empty, so the run ends at the prompt.
    done = windows.run(program, "offer", cwd=work, **variables)
    lines = done.stdout.decode("utf-8").split("\n")
    trace = f"{done.stdout!r} {console_lines(done.stderr)!r}"
    assert "PEER_BUILD=PASS" in lines and "SIGNAL_FILE_CREATED=t6v-offer.json" in lines, trace
    assert Path(str(own_marker) + ".loaded").exists(), "the program's own plugins were not scanned"
    leftovers = sorted(p.name for p in planted.iterdir())
    assert leftovers == ["gst-plugin-scanner.exe", "libgstplanted.dll"], leftovers
    assert not planted_registry.exists()
    assert os.listdir(data) == ["gstreamer-1.0-registry.bin"]
    for name in loaded_libraries(done.stderr):
        assert "planted" not in name.lower(), name


# --- startup: present loads what verifying needs, nothing more -----------------------------------

# Winsock itself (ws2_32) is not among them: the core's runtime imports it on Windows and holds
# one reference for the whole process (no network activity comes with it); user32 and gdi32 come
# with shell32, which the program imports to split its wide command line.
MODULE_LIBRARIES = re.compile(
    r"\\(quorvel-(window|https|scan|call)\.dll|libgst[^\\]*|libglib[^\\]*|libgobject[^\\]*|"
    r"libgio[^\\]*|libnice[^\\]*|libcurl[^\\]*|libzbar[^\\]*|libturbojpeg[^\\]*|libopus[^\\]*|"
    r"libsrtp[^\\]*|mf[^\\]*\.dll|iphlpapi\.dll|winhttp\.dll|mswsock\.dll|dnsapi\.dll)$",
    re.IGNORECASE)


def test_present_loads_no_module_and_no_media_or_network_library(windows, tmp_path):
    """present of a valid introduction: the libraries a run maps are listed (printed for the
    README) and none is a module's, a media framework's or the network's. The time of one run
    against a trivial mingw-w64 program is printed, never asserted."""
    signer = signing_tool()
    record = signer.sign(signer.make_record(seat_id="intercom-7", introduction_id="intro-start"))
    work = tmp_path / "work"
    work.mkdir()
    (work / "intro.json").write_text(json.dumps(record))
    done = windows.run(windows.program, "present", "intro.json", cwd=work)
    trace = f"{done.stdout!r} {console_lines(done.stderr)!r}"
    assert done.returncode == 0 and "REMOTE_INTRODUCTION_VERIFIED=TRUE" in done.stdout.decode(), trace
    loaded = loaded_libraries(done.stderr)
    print("present loads:", "\n  ".join([""] + loaded))
    assert any(name.lower().endswith("\\libcrypto-3-x64.dll") for name in loaded), loaded
    unwanted = [name for name in loaded if MODULE_LIBRARIES.search(name)]
    assert not unwanted, unwanted

    def seconds(program, *args):
        env = dict(windows.env, QUORVEL_SEAT_ID="console-1")
        times = []
        for _ in range(5):
            start = time.monotonic()
            run_windows_program(["wine", str(program), *args], env, work, timeout=RUN_TIMEOUT)
            times.append(time.monotonic() - start)
        return statistics.median(times)

    trivial, present = seconds(windows.trivial), seconds(windows.program, "present", "intro.json")
    print(f"median of 5 runs under Wine: trivial program {trivial * 1000:.0f} ms, "
          f"present {present * 1000:.0f} ms ({present / trivial:.2f}x)")
