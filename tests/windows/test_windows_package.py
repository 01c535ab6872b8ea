"""The Windows package as an operator and a distributor receive it: the zip that
scripts/windows/package.sh writes carries the operator's guide (naming every role the console
knows, with its pictures), a notice with a licence text for every DLL and plugin, and an index
whose versions are the ones third-party-versions.txt lists."""
import re
import subprocess
import sys
import zipfile
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
sys.path.insert(0, str(HERE))
from console_runner import CONSOLE, SOURCE_DIR, console_environment  # noqa: E402
from wine_package import PROGRAM, the_package  # noqa: E402

GUIDE_PICTURES = Path(SOURCE_DIR) / "docs" / "operator-guide"
# What a licence's own text says of itself: the text that must be among a library's notices.
LICENCE_TEXTS = {
    "LGPL": r"GNU (LESSER|LIBRARY) GENERAL PUBLIC LICENSE",
    "GPL-3.0": r"GNU GENERAL PUBLIC LICENSE\s+Version 3",
    "Runtime Library Exception": r"GCC RUNTIME LIBRARY EXCEPTION",
    "MPL-1.1": r"MOZILLA PUBLIC LICENSE|Mozilla Public License",
    "Apache-2.0": r"Apache License\s+Version 2\.0",
    "MIT": r"Permission is hereby granted",
    "BSD-3-Clause": r"Redistribution and use in source and binary forms",
    "Zlib": r"This software is provided 'as-is'",
    "curl": r"Permission to use, copy, modify, and distribute this software",
    "IJG": r"Independent JPEG Group",
    "BSL-1.0": r"Boost Software License",
    "public domain": r"public domain",
}


@pytest.fixture(scope="module")
def package():
    with zipfile.ZipFile(the_package()) as archive:
        yield {name: archive.read(name) for name in archive.namelist()
               if not name.endswith("/")}


def app_files(package):
    """The package's files by their path inside the program's folder."""
    prefix = f"{PROGRAM}/"
    assert all(name.startswith(prefix) for name in package), sorted(package)
    return {name[len(prefix):]: data for name, data in package.items()}


def roles_of_the_console():
    """The roles as the console's own usage text lists them."""
    done = subprocess.run([CONSOLE], env=console_environment(), capture_output=True, text=True,
                          timeout=60)
    roles = re.findall(rf"^  {PROGRAM}(?:\.exe)? ([a-z-]+)", done.stderr, re.M)
    assert len(roles) >= 8, done.stderr
    return roles


def test_guide_is_in_the_package_with_its_pictures_and_names_every_role(package):
    files = app_files(package)
    guide = files["operator-guide.html"].decode("utf-8")
    for role in roles_of_the_console():
        assert f"<code>{role}</code>" in guide, f"the guide never names the role {role}"
    for needed in ("QUORVEL_SEAT_ID", "setx", "%LOCALAPPDATA%\\Quorvel"):
        assert needed in guide
    # Every picture and style sheet it links is in the package, as in the repository.
    linked = re.findall(r'(?:src|href)="(operator-guide/[^"]+)"', guide)
    assert {"operator-guide/qr-window.png", "operator-guide/consent-box.png",
            "operator-guide/successful-run.png", "operator-guide/guide.css"} <= set(linked)
    for link in linked:
        assert files.get(link) == (GUIDE_PICTURES.parent / link).read_bytes(), link


def notice_index(files):
    """The index's rows: file, source package, version, licence, notices folder, source."""
    text = files["third-party-notices/INDEX.txt"].decode("utf-8").replace("\r\n", "\n")
    table = text.split("file\tsource-package\tversion\tlicence\tnotices\tsource\n", 1)[1]
    rows = [line.split("\t") for line in table.split("\n\n", 1)[0].splitlines()]
    assert rows and all(len(row) == 6 for row in rows), rows
    return rows, text


def test_every_dll_and_plugin_has_its_notice_and_licence_text(package):
    files = app_files(package)
    rows, _ = notice_index(files)
    listed = {row[0]: row for row in rows}
    shipped = [name for name in files if name.lower().endswith((".dll", ".exe"))]
    assert any(name.startswith("gstreamer-1.0/") for name in shipped)
    for name in shipped:
        assert name in listed, f"{name} is shipped without a line in the notices index"
    for file, source, version, licence, folder, _ in rows:
        notices = "\n".join(data.decode("utf-8", "replace") for path, data in files.items()
                            if path.startswith(f"third-party-notices/{folder}/"))
        assert notices, f"{file}: no notices in third-party-notices/{folder}/"
        if source == PROGRAM:
            continue
        assert f"third-party-notices/{folder}/copyright" in files, file
        named = [key for key in LICENCE_TEXTS if key in licence]
        assert named, f"{file}: no known licence in {licence!r}"
        for key in named:
            assert re.search(LICENCE_TEXTS[key], notices, re.I), \
                f"{file} ({source} {version}): the {key} text is not among its notices"


def test_notices_index_names_the_versions_the_package_lists(package):
    files = app_files(package)
    rows, text = notice_index(files)
    versions = set()
    for line in files["third-party-versions.txt"].decode("utf-8").splitlines():
        fields = line.split()
        # component, source package, origin, version: the kit's lines and the runtime's.
        if len(fields) >= 4 and fields[2] in ("source", "upstream-tarball", "binary",
                                              "debian-binary"):
            versions.add((fields[1], fields[3]))
    assert len(versions) >= 20, versions
    third_party = {(row[1], row[2]) for row in rows if row[1] != PROGRAM}
    assert third_party <= versions, third_party - versions
    assert versions <= third_party, f"listed but without notices: {versions - third_party}"
    # The LGPL libraries' exact source versions are named where the corresponding source is.
    offers = text.split("Corresponding source", 1)[1]
    for file, source, version, licence, _, _ in rows:
        if "LGPL" in licence:
            assert f"  {source} {version}\n" in offers, f"{file}: {source} {version}"
