"""Where GStreamer would look for plugins, a registry and a plugin scanner after the call's module
has set the process environment on Windows (src/platform/media_plugins_win32.cpp), under Wine.

The console's source is cross-compiled here into a small program that plants every variable
through which GStreamer 1.22 can be pointed at other plugin files (each name with and without
its _1_0 suffix), runs use_program_media_plugins and prints what the process environment then
holds. The test reads it as GStreamer does (gst/gstregistry.c and gst/gstpluginloader.c of 1.22:
the _1_0 name first, the plain name only when that is unset; no scanner process with
GST_REGISTRY_FORK=no; a cached registry trusted without a rescan with GST_REGISTRY_UPDATE=no):
only the folder beside the program may remain.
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
from wine_package import Prefix, cross_compile_with_console_sources, windows_path  # noqa: E402

WINE_ROOT = Path(os.environ.get("QUORVEL_WINE_MEDIA_PLUGINS_ROOT", "/tmp/quorvel-media-plugins"))

NAMES = ["GST_PLUGIN_PATH", "GST_PLUGIN_SYSTEM_PATH", "GST_REGISTRY", "GST_PLUGIN_SCANNER"]
SINGLE_NAMES = ["GST_REGISTRY_FORK", "GST_REGISTRY_UPDATE"]

PROGRAM_SOURCE = r"""
#include <windows.h>
#include <cstdio>
#include <string>
#include "platform/environment.h"
#include "platform/media_plugins.h"
#include "platform/win32_text.h"

// Prints NAME=value, or NAME unset, for each name given after the first argument.
int wmain(int argc, wchar_t** argv) {
  if (const quorvel::Status set = quorvel::use_program_media_plugins(quorvel::process_environment());
      !set) {
    std::printf("failed: %s\n", set.error().message.c_str());
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string name = quorvel::win32::to_utf8(argv[i]);
    const std::optional<std::string> value = quorvel::process_environment().get(name);
    if (value) std::printf("%s=%s\n", name.c_str(), value->c_str());
    else std::printf("%s unset\n", name.c_str());
  }
  return 0;
}
"""


class Lab:
    def __init__(self, root: Path):
        shutil.rmtree(root, ignore_errors=True)
        self.app = root / "app folder"
        self.app.mkdir(parents=True)
        cross_compile_with_console_sources(
            PROGRAM_SOURCE, ["platform/media_plugins_win32.cpp", "platform/environment.cpp",
                             "platform/environment_win32.cpp", "platform/dynamic_library_win32.cpp",
                             "platform/windows_path.cpp", "platform/win32_text.cpp",
                             "common/error.cpp", "common/text.cpp"],
            self.app / "program.exe", "-lshell32", "-lws2_32")
        self.prefix = Prefix(root / "wine", console_environment())

    def environment_after(self, planted: dict):
        every = [n for name in NAMES for n in (name + "_1_0", name)] + SINGLE_NAMES + [
            "LOCALAPPDATA"]
        done = subprocess.run(["wine", str(self.app / "program.exe"), *every],
                              env=dict(self.prefix.env, **planted), capture_output=True,
                              timeout=180)
        assert done.returncode == 0, done
        values = {}
        for line in done.stdout.decode("utf-8").splitlines():
            if "=" in line:
                name, value = line.split("=", 1)
                values[name] = value
        return values

    def close(self):
        self.prefix.close()


@pytest.fixture(scope="module")
def lab():
    built = Lab(WINE_ROOT)
    yield built
    built.close()


def as_gstreamer_reads(values, name):
    """GStreamer 1.22's value of a setting: the _1_0 name, else the plain one, else None."""
    return values.get(name + "_1_0", values.get(name))


# Which of each pair is planted: both names, only the suffixed one, only the plain one.
@pytest.mark.parametrize("planted_names", ["both", "suffixed", "plain"])
def test_gstreamer_sees_only_the_program_plugin_folder_and_registry(lab, tmp_path, planted_names):
    planted = windows_path(tmp_path / "planted")
    variables = {}
    for name in NAMES:
        if planted_names in ("both", "suffixed"):
            variables[name + "_1_0"] = planted + "\\" + name.lower()
        if planted_names in ("both", "plain"):
            variables[name] = planted + "\\" + name.lower()
    variables.update(GST_REGISTRY_FORK="yes", GST_REGISTRY_UPDATE="no")
    values = lab.environment_after(variables)

    assert as_gstreamer_reads(values, "GST_PLUGIN_PATH") is None, values
    assert as_gstreamer_reads(values, "GST_PLUGIN_SYSTEM_PATH") == \
        windows_path(lab.app / "gstreamer-1.0"), values
    assert as_gstreamer_reads(values, "GST_REGISTRY") == \
        values["LOCALAPPDATA"] + "\\Quorvel\\gstreamer-1.0-registry.bin", values
    assert as_gstreamer_reads(values, "GST_PLUGIN_SCANNER") is None, values
    assert values.get("GST_REGISTRY_FORK") == "no", values
    assert "GST_REGISTRY_UPDATE" not in values, values
    assert not any("planted" in value for value in values.values()), values
