"""The QR window at 100 %, 125 %, 150 % and 200 % display scaling, under Wine: each QR module is
drawn as a whole number of physical pixels, the edges sharp, and the screenshot decodes.

The console's Win32 window code (src/platform/user_interface_win32.cpp) is cross-compiled here
into a small program that carries the console's application manifest (per-monitor DPI aware) and
shows a bitmap as the console's QR window does; Wine's display density is set with its LogPixels
setting (HKCU\\Control Panel\\Desktop) before each run. The bitmap is laid out as the console's
(a quiet zone of 4 modules, 768 // (size + 8) pixels per module) from a QR symbol that qrencode
draws, so the code under test never sees where the modules are.
"""
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import x_display  # noqa: E402
from wine_package import Prefix, cross_compile_with_console_sources, windows_path  # noqa: E402

SOURCE_DIR = Path(__file__).resolve().parents[2]
WINE_ROOT = Path(os.environ.get("QUORVEL_WINE_QR_DPI_ROOT", "/tmp/quorvel-qr-dpi"))
TITLE = "Quorvel - Scan this QR"
TEXT = '{"introduction":"dpi-check","seat":"console-1"}'
RUN_TIMEOUT = 180

PROGRAM_SOURCE = r"""
#include <windows.h>
#include <cstdio>
#include <string>
#include "platform/user_interface.h"
#include "platform/win32_text.h"

// Shows the bitmap argv[1] of side argv[2] until the window is closed.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  const auto ui = quorvel::make_system_user_interface();
  const quorvel::Status shown = ui->show_bitmap_window(argv[1], std::stoi(argv[2]),
      "Quorvel - Scan this QR", [] { std::printf("OPEN %u\n", GetDpiForSystem()); std::fflush(stdout); });
  if (!shown) {
    std::printf("failed: %s\n", shown.error().message.c_str());
    return 1;
  }
  return 0;
}
"""


def qr_modules(text: str):
    """Rows of booleans (dark) of the QR symbol qrencode makes of `text` at level M."""
    drawn = subprocess.run(["qrencode", "-t", "ASCII", "-m", "0", "-l", "M", text],
                           capture_output=True, text=True, check=True).stdout
    return [[row[x] == "#" for x in range(0, len(row), 2)] for row in drawn.splitlines() if row]


def qr_bitmap(modules, path: Path):
    """The console's QR bitmap layout: 24-bit BMP, bottom-up, quiet zone of 4 modules."""
    size = len(modules)
    scale = 768 // (size + 8)
    side = (size + 8) * scale
    row_size = (3 * side + 3) // 4 * 4
    rows = []
    for y in range(side - 1, -1, -1):
        row = bytearray()
        for x in range(side):
            mx, my = x // scale - 4, y // scale - 4
            dark = 0 <= mx < size and 0 <= my < size and modules[my][mx]
            row += b"\x00\x00\x00" if dark else b"\xff\xff\xff"
        rows.append(bytes(row) + bytes(row_size - 3 * side))
    pixels = b"".join(rows)
    header = (b"BM" + (54 + len(pixels)).to_bytes(4, "little") + bytes(4) +
              (54).to_bytes(4, "little") + (40).to_bytes(4, "little") +
              side.to_bytes(4, "little") + side.to_bytes(4, "little") +
              (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(4) +
              len(pixels).to_bytes(4, "little") + (2835).to_bytes(4, "little") * 2 + bytes(8))
    path.write_bytes(header + pixels)
    return side, scale


class Lab:
    def __init__(self, root: Path):
        for tool in ("qrencode", "import", "convert", "zbarimg", "xdotool", "wmctrl",
                     "x86_64-w64-mingw32-windres"):
            assert shutil.which(tool), f"{tool} is missing: run scripts/setup.sh"
        shutil.rmtree(root, ignore_errors=True)
        self.root = root
        root.mkdir(parents=True)
        manifest = (SOURCE_DIR / "resources" / "windows" / "quorvel.manifest").read_text()
        (root / "program.manifest").write_text(manifest.replace("@QUORVEL_VERSION_QUAD@",
                                                                "0.0.0.0"))
        (root / "program.rc").write_text(f'1 24 "{root / "program.manifest"}"\n')
        subprocess.run(["x86_64-w64-mingw32-windres", str(root / "program.rc"), "-O", "coff",
                        "-o", str(root / "program.res.o")], check=True, timeout=120)
        cross_compile_with_console_sources(
            PROGRAM_SOURCE, ["platform/user_interface_win32.cpp", "platform/win32_text.cpp",
                             "common/error.cpp", "common/text.cpp"],
            root / "program.exe", str(root / "program.res.o"), "-luser32", "-lgdi32")
        self.modules = qr_modules(TEXT)
        self.bitmap = root / "qr.bmp"
        self.side, self.scale = qr_bitmap(self.modules, self.bitmap)
        # A screen as large as a 4K monitor's at 200 % holds the doubled window.
        display_env = dict(os.environ)
        display, self.display_processes = x_display.start_display(2400, 2000, display_env, 60)
        try:
            self.prefix = Prefix(root / "wine", dict(os.environ, DISPLAY=display))
        except BaseException:
            x_display.stop(reversed(self.display_processes))
            raise
        self.env = self.prefix.env

    def set_dpi(self, dpi: int):
        subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=self.env, check=True,
                       capture_output=True, timeout=RUN_TIMEOUT)

    def close(self):
        self.prefix.close()
        x_display.stop(reversed(self.display_processes))


@pytest.fixture(scope="module")
def lab():
    built = Lab(WINE_ROOT)
    yield built
    built.close()


def window_id(env, process):
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        assert process.poll() is None, process.communicate()
        found = subprocess.run(["xdotool", "search", "--name", TITLE], env=env,
                               capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.split():
            return found.stdout.split()[-1]
        time.sleep(0.5)
    pytest.fail("the QR window did not appear")


def grey_pixels(path: Path):
    """(width, height, bytes) of the image as 8-bit grey."""
    size = subprocess.run(["identify", "-format", "%w %h", str(path)], capture_output=True,
                          text=True, check=True).stdout.split()
    grey = subprocess.run(["convert", str(path), "-colorspace", "gray", "-depth", "8", "gray:-"],
                          capture_output=True, check=True).stdout
    return int(size[0]), int(size[1]), grey


@pytest.mark.parametrize("dpi", [96, 120, 144, 192])
def test_each_module_is_a_whole_number_of_pixels_at_every_scaling(lab, tmp_path, dpi):
    lab.set_dpi(dpi)
    process = subprocess.Popen(["wine", str(lab.root / "program.exe"), windows_path(lab.bitmap),
                                str(lab.side)],
                               env=lab.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        window = window_id(lab.env, process)
        time.sleep(2)  # the first paint
        shot = tmp_path / "window.png"
        subprocess.run(["import", "-window", window, str(shot)], env=lab.env, check=True,
                       timeout=60)
    finally:
        process.kill()
        stdout, _ = process.communicate(timeout=60)
    assert f"OPEN {dpi}" in stdout.decode(), stdout

    decoded = subprocess.run(["zbarimg", "--raw", "-q", str(shot)], capture_output=True)
    assert decoded.stdout.decode().rstrip("\n") == TEXT, decoded

    width, height, grey = grey_pixels(shot)
    dark = [(x, y) for y in range(height) for x in range(width) if grey[y * width + x] < 128]
    left, right = min(x for x, _ in dark), max(x for x, _ in dark)
    top, bottom = min(y for _, y in dark), max(y for _, y in dark)
    size = len(lab.modules)
    # The symbol's dark modules span it from the first to the last row and column (finders).
    assert (right - left + 1) % size == 0 and (bottom - top + 1) % size == 0, (left, right)
    pixels_per_module = (right - left + 1) // size
    assert pixels_per_module == (bottom - top + 1) // size
    assert pixels_per_module == lab.scale * max(1, dpi // 96), (dpi, pixels_per_module)
    # Sharp: every pixel of the symbol is black or white, and its module's colour.
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            value = grey[y * width + x]
            expected = 0 if lab.modules[(y - top) // pixels_per_module][
                (x - left) // pixels_per_module] else 255
            assert value == expected, (dpi, x, y, value)
