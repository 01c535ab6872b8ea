"""The Windows console's package under Wine, for the tests that run it: the zip that
scripts/windows/package.sh writes into build/windows-package/, unpacked; Wine prefixes of the
tests' own; paths as Wine's Z: drive shows them.

A prefix's wineserver makes the sockets and lists the network interfaces of all its programs, so a
prefix serves one network namespace: the one its wineserver was started in (`netns`)."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import x_display  # noqa: E402

PROGRAM = "quorvel-k7-t6v-e-operator2"
PACKAGE_DIR = os.environ.get("QUORVEL_WINDOWS_PACKAGE_DIR", "")

# A DLL that shows it was mapped: tests plant it where a search must never look and check for the
# file it leaves beside itself.
MARKER_DLL_SOURCE = r"""
#include <windows.h>
/* Writes "<this DLL's path>.loaded" when the DLL is mapped into a process. */
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH + 8];
    DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      lstrcatW(path, L".loaded");
      HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  return TRUE;
}
"""


def windows_path(path) -> str:
    """The path as Wine's Z: drive sees it."""
    return "Z:" + str(path).replace("/", "\\")


def run_windows_program(command, env, cwd=None, stdin=subprocess.DEVNULL, timeout=None):
    """Runs a program under Wine until the program itself has exited, its output taken from files.
    Wine starts some of its own processes on demand (explorer.exe /desktop, when something first
    touches the desktop) and they inherit the standard handles of the program that caused it and
    outlive it: a pipe would stay open after the program had ended, and a reader waiting for its
    end would wait until the prefix closes. Past `timeout` the program is killed and
    subprocess.TimeoutExpired raised with what it had printed."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        process = subprocess.Popen(command, env=env, cwd=cwd, stdin=stdin, stdout=out, stderr=err)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            status = None
        out.seek(0)
        err.seek(0)
        printed, errors = out.read(), err.read()
    if status is None:
        raise subprocess.TimeoutExpired(command, timeout, printed, errors)
    return subprocess.CompletedProcess(command, status, printed, errors)


def the_package() -> Path:
    """The one zip in the package folder; the test is skipped when there is none."""
    zips = sorted(glob.glob(os.path.join(PACKAGE_DIR, "*.zip")))
    if not zips:
        pytest.skip(f"no Windows package in {PACKAGE_DIR}: run scripts/windows/package.sh")
    assert len(zips) == 1, f"more than one zip in {PACKAGE_DIR}: {zips}"
    return Path(zips[0])


def unpack(package: Path, root: Path) -> Path:
    """Unpacks the zip under root; returns the program's path."""
    with zipfile.ZipFile(package) as archive:
        archive.extractall(root)
    program = root / PROGRAM / f"{PROGRAM}.exe"
    assert program.is_file(), f"{package} holds no {PROGRAM}/{PROGRAM}.exe"
    return program


class Prefix:
    """A new Wine prefix at root/prefix, its home at root/home, its wineserver kept running (in
    network namespace `netns` when given) until `close`; `launcher` starts a program there. With
    `display`, its programs show their windows on a private X display (Xvfb with openbox, named
    in `display`) until `close`."""

    def __init__(self, root: Path, base_env, netns=None, display=False):
        for tool in ("wine", "wineboot", "wineserver"):
            assert shutil.which(tool), f"{tool} is missing: run scripts/setup.sh"
        shutil.rmtree(root, ignore_errors=True)
        (root / "home").mkdir(parents=True)
        (root / "prefix").mkdir()
        self.env = dict(base_env, WINEPREFIX=str(root / "prefix"), WINEDEBUG="-all",
                        HOME=str(root / "home"), LC_ALL="C.UTF-8",
                        # No Mono or Gecko installers (they would want the network), no menus.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        for proxy in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            self.env.pop(proxy, None)
            self.env.pop(proxy.upper(), None)
        self.launcher = ["ip", "netns", "exec", netns] if netns else []
        self.display, self._display_processes = None, []
        if display:
            self.display, self._display_processes = x_display.start_display(1280, 1024, self.env,
                                                                            60)
            self.env["DISPLAY"] = self.display
        try:
            subprocess.run([*self.launcher, "wineserver", "-p"], env=self.env, check=True,
                           timeout=60)
            subprocess.run([*self.launcher, "wineboot", "--init"], env=self.env, check=True,
                           timeout=600, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            users = [p for p in (root / "prefix" / "drive_c" / "users").iterdir()
                     if p.name != "Public"]
            assert len(users) == 1, users
        except BaseException:
            self.close()
            raise
        # Wine sets LOCALAPPDATA from the prefix's profile, whatever the Unix environment holds.
        self.data_root = users[0] / "AppData" / "Local"
        self.data_root_text = f"C:\\users\\{users[0].name}\\AppData\\Local"

    def close(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60, capture_output=True)
        x_display.stop(reversed(self._display_processes))


def cross_compile_with_console_sources(main_source: str, sources, output: Path, *libraries):
    """Cross-compiles a test's own main (C++ text) with some of the console's source files
    (paths under src/), as the console's Windows build compiles them, into a static program."""
    compiler = "x86_64-w64-mingw32-g++-posix"
    assert shutil.which(compiler), f"{compiler} is missing: run scripts/setup.sh"
    src = Path(__file__).resolve().parents[2] / "src"
    main = output.with_suffix(".main.cpp")
    main.write_text(main_source)
    subprocess.run(
        [compiler, "-std=c++23", "-O1", "-municode", "-static", "-DUNICODE", "-D_UNICODE",
         "-DWIN32_LEAN_AND_MEAN", "-DNOMINMAX", "-D_WIN32_WINNT=0x0A00", f"-I{src}",
         "-o", str(output), str(main), *[str(src / s) for s in sources], *libraries],
        check=True, timeout=600)
    main.unlink()
