"""The console's library loader on Windows (src/platform/dynamic_library_win32.cpp), under Wine:
after restrict_library_search a module's own dependency, or a library named without a path, is
found beside the program or in the system folder only, never in the current folder or on the
PATH.

The loader's source is cross-compiled here with mingw-w64 into a small program, with a module DLL
that imports a dependency DLL; the dependency's DllMain writes "<its path>.loaded" when it is
mapped, so a planted copy that gets loaded leaves a mark. A control run loads the same module
with Windows' ordinary search (LOAD_WITH_ALTERED_SEARCH_PATH, no restriction) and must find the
planted copy: the places planted into are ones Windows would otherwise search.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from console_runner import console_environment  # noqa: E402
from wine_package import (  # noqa: E402
    MARKER_DLL_SOURCE, Prefix, cross_compile_with_console_sources, windows_path)

WINE_ROOT = Path(os.environ.get("QUORVEL_WINE_LIBRARY_SEARCH_ROOT", "/tmp/quorvel-library-search"))
TRIPLE = "x86_64-w64-mingw32"
RUN_TIMEOUT = 180

DEPENDENCY_SOURCE = (MARKER_DLL_SOURCE
                     + "__declspec(dllexport) int dependency_value(void) { return 42; }\n")

MODULE_SOURCE = r"""
__declspec(dllimport) int dependency_value(void);
__declspec(dllexport) int module_value(void) { return dependency_value() + 1; }
"""

# mode "module": restrict, then the console's open_dynamic_library and find_dynamic_symbol on a
# full path; "by-name": restrict, then LoadLibraryW of a bare name (as a library that loads a
# plugin or a helper by name does); "ordinary": Windows' search without the restriction.
LOADER_SOURCE = r"""
#include <windows.h>
#include <cstdio>
#include "platform/dynamic_library.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"ordinary") {
    HMODULE library = LoadLibraryExW(argv[2], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    std::printf(library ? "loaded\n" : "failed %lu\n", GetLastError());
    return library ? 0 : 1;
  }
  if (const quorvel::Status restricted = quorvel::restrict_library_search(); !restricted) {
    std::printf("restrict failed: %s\n", restricted.error().message.c_str());
    return 2;
  }
  if (mode == L"by-name") {
    HMODULE library = LoadLibraryW(argv[2]);
    std::printf(library ? "loaded\n" : "failed %lu\n", GetLastError());
    return library ? 0 : 1;
  }
  const auto library = quorvel::open_dynamic_library(argv[2]);
  if (!library) {
    std::printf("failed: %s\n", library.error().message.c_str());
    return 1;
  }
  const auto symbol = quorvel::find_dynamic_symbol(*library, "module_value");
  if (!symbol) return 3;
  std::printf("loaded %d\n", reinterpret_cast<int (*)()>(const_cast<void*>(*symbol))());
  return 0;
}
"""


class Lab:
    """The loader program and module in app/, the dependency built once in tools/, a Wine prefix."""

    def __init__(self, root: Path):
        assert shutil.which(f"{TRIPLE}-gcc-posix"), "mingw-w64 is missing: run scripts/setup.sh"
        shutil.rmtree(root, ignore_errors=True)
        self.tools, self.app = root / "tools", root / "app"
        self.tools.mkdir(parents=True)
        self.app.mkdir()
        self.compile_c(DEPENDENCY_SOURCE, "dependency.dll", "-shared",
                       f"-Wl,--out-implib,{self.tools / 'libdependency.a'}")
        self.compile_c(MODULE_SOURCE, "module.dll", "-shared", f"-L{self.tools}", "-ldependency")
        shutil.move(self.tools / "module.dll", self.app / "module.dll")
        cross_compile_with_console_sources(
            LOADER_SOURCE, ["platform/dynamic_library_win32.cpp", "platform/win32_text.cpp",
                            "common/error.cpp", "common/text.cpp"], self.app / "loader.exe")
        self.prefix = Prefix(root / "wine", console_environment())

    def compile_c(self, source: str, name: str, *flags):
        (self.tools / (name + ".c")).write_text(source)
        subprocess.run([f"{TRIPLE}-gcc-posix", "-O1", "-o", str(self.tools / name),
                        str(self.tools / (name + ".c")), *flags], check=True, timeout=120)

    def run(self, mode: str, target: str, cwd: Path, **variables):
        done = subprocess.run(["wine", str(self.app / "loader.exe"), mode, target],
                              env=dict(self.prefix.env, **variables), cwd=cwd,
                              capture_output=True, timeout=RUN_TIMEOUT)
        return done.returncode, done.stdout.decode("utf-8", "replace").strip()

    def close(self):
        self.prefix.close()


@pytest.fixture(scope="module")
def lab():
    built = Lab(WINE_ROOT)
    yield built
    built.close()


# (name, where the dependency is put: "beside", "current", "path"; mode; whether it loads)
CASES = [
    ("dependency beside the program", "beside", "module", True),
    ("dependency only in the current folder", "current", "module", False),
    ("dependency only on the PATH", "path", "module", False),
    ("library by name, only in the current folder", "current", "by-name", False),
    ("library by name, only on the PATH", "path", "by-name", False),
    ("library by name, beside the program", "beside", "by-name", True),
    # Controls: Windows' ordinary search finds what was planted.
    ("control: ordinary search, current folder", "current", "ordinary", True),
    ("control: ordinary search, PATH", "path", "ordinary", True),
]


@pytest.mark.parametrize("name,where,mode,loads", CASES, ids=[c[0] for c in CASES])
def test_libraries_are_found_beside_the_program_only(lab, tmp_path, name, where, mode, loads):
    current, on_path = tmp_path / "current folder", tmp_path / "folder on the path"
    current.mkdir()
    on_path.mkdir()
    for leftover in lab.app.glob("dependency.dll*"):
        leftover.unlink()
    folder = {"beside": lab.app, "current": current, "path": on_path}[where]
    shutil.copy(lab.tools / "dependency.dll", folder / "dependency.dll")
    target = "dependency.dll" if mode == "by-name" else windows_path(lab.app / "module.dll")
    status, output = lab.run(mode, target, current, WINEPATH=windows_path(on_path))
    marked = (folder / "dependency.dll.loaded").exists()
    if loads:
        assert status == 0 and output.startswith("loaded"), output
        assert marked, f"{name}: loaded, but not the file put {where}"
        if mode == "module":
            assert output == "loaded 43"
    else:
        assert status == 1, output
        # ERROR_MOD_NOT_FOUND, in the loader's text or LoadLibraryW's last error.
        assert "Windows error 126" in output or output == "failed 126", output
        assert not marked, f"{name}: the planted dependency was loaded"
