"""The operator's guide's pictures are those of the console: taken again under Wine
(tests/windows/guide_pictures.py) and held against the ones in the repository, so that a change
to the QR window, the consent box or the lines of a run shows in the guide. From the packaged
console when there is a package (scripts/windows/package.sh), else from the Win32 platform
driver, which draws the window and the box with the console's own Win32 code."""
import glob
import json
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE))
from console_runner import SOURCE_DIR  # noqa: E402

GUIDE_PICTURES = Path(SOURCE_DIR) / "docs" / "operator-guide"


def decoded_codes(picture: Path):
    found = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", "-Sqrcode.enable",
                            str(picture)], capture_output=True, timeout=60)
    return found.stdout


def layout(value):
    """A JSON value's shape: its members' names, nested, without their values."""
    if isinstance(value, dict):
        return {key: layout(item) for key, item in value.items()}
    return type(value).__name__


def picture_size(picture: Path):
    return subprocess.run(["identify", "-format", "%wx%h", str(picture)], capture_output=True,
                          text=True, check=True).stdout


def without_times(text: str):
    return re.sub(r"\b\d{9,}\b", "<time>", text)


def test_guide_pictures_are_those_of_the_console(tmp_path):
    from guide_pictures import OPERATOR_SEAT, take_pictures

    root = Path(os.environ.get("QUORVEL_GUIDE_PICTURES_ROOT", tmp_path / "root"))
    taken = tmp_path / "taken"
    package = glob.glob(os.path.join(os.environ.get("QUORVEL_WINDOWS_PACKAGE_DIR", ""), "*.zip"))
    print("taken from", package or "the Win32 platform driver (no package)")
    take_pictures(taken, root, driver=not package)

    # The QR window: the same size, showing a code of the same record layout, for the seat.
    kept, new = GUIDE_PICTURES / "qr-window.png", taken / "qr-window.png"
    assert picture_size(new) == picture_size(kept)
    kept_record, new_record = json.loads(decoded_codes(kept)), json.loads(decoded_codes(new))
    assert layout(new_record) == layout(kept_record)
    assert new_record["introduction"]["from_seat_id"] == OPERATOR_SEAT
    # The consent box: the same fixed introduction, so the same picture to the pixel.
    differing = subprocess.run(["compare", "-metric", "AE", str(taken / "consent-box.png"),
                                str(GUIDE_PICTURES / "consent-box.png"), "null:"],
                               capture_output=True, text=True, timeout=60)
    assert differing.stderr.strip() == "0", \
        f"the consent box differs from the guide's in {differing.stderr} pixels"
    # The successful run: the same lines but for the times.
    assert without_times((taken / "successful-run.txt").read_text()) == \
        without_times((GUIDE_PICTURES / "successful-run.txt").read_text())
    assert "CONTACT_RELATIONSHIP_ESTABLISHED=TRUE" in (taken / "successful-run.txt").read_text()
