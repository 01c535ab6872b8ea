"""What the Windows console loads, from its package under Wine: libraries only from its own folder
and the system's (never the current folder or the PATH), GStreamer plugins only from the folder
beside it whatever GStreamer's own variables say, and for present nothing beyond what verifying
an introduction needs.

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
from console_runner import console_environment, signing_tool  # noqa: E402
from wine_package import (  # noqa: E402
    MARKER_DLL_SOURCE, PROGRAM, Prefix, the_package, unpack, windows_path)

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
        return subprocess.run(["wine", str(program), *args], env=env, cwd=cwd, stdin=stdin,
                              capture_output=True, timeout=RUN_TIMEOUT)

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
            subprocess.run(["wine", str(program), *args], env=env, cwd=work,
                           capture_output=True, timeout=RUN_TIMEOUT, check=False)
            times.append(time.monotonic() - start)
        return statistics.median(times)

    trivial, present = seconds(windows.trivial), seconds(windows.program, "present", "intro.json")
    print(f"median of 5 runs under Wine: trivial program {trivial * 1000:.0f} ms, "
          f"present {present * 1000:.0f} ms ({present / trivial:.2f}x)")
