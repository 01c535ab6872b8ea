"""The Windows package's own files carry their resources, read back from the packaged files with
pefile: version information in the program, its core DLL and every module DLL (product,
description, the project's version and the commit), and in the program its icon and its
application manifest (long paths, per-monitor DPI awareness with the older fallback, common
controls 6, Windows 10/11, run as the invoking user). Read from two sources: a program and a DLL
built here with cmake/WindowsResources.cmake as the console's files are (tests/windows/resources;
no kit needed), and the package's own files, from the zip that scripts/windows/package.sh writes
(skipped without it).
"""
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path

import pefile
import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_package import PROGRAM, the_package  # noqa: E402

SOURCE_DIR = Path(os.environ.get("QUORVEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_ROOT = Path(os.environ.get("QUORVEL_WINDOWS_RESOURCES_ROOT", "/tmp/quorvel-resources"))
PACKAGE_FILES = [f"{PROGRAM}.exe"] + [f"quorvel-{m}.dll"
                                     for m in ("core", "window", "https", "scan", "call")]
BUILT_FILES = [f"{PROGRAM}.exe", "quorvel-window.dll"]
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
VFT_APP, VFT_DLL = 1, 2

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SETTINGS_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
SETTINGS_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def project_version() -> str:
    text = (SOURCE_DIR / "CMakeLists.txt").read_text()
    return re.search(r"project\(quorvel_console VERSION (\d+\.\d+\.\d+)", text).group(1)


def built_here():
    """The test project's files, and the commit the source tree is at."""
    build = BUILD_ROOT / "build"
    shutil.rmtree(BUILD_ROOT, ignore_errors=True)
    subprocess.run(["cmake", "-S", str(SOURCE_DIR / "tests" / "windows" / "resources"),
                    "-B", str(build), "-G", "Ninja",
                    f"-DCMAKE_TOOLCHAIN_FILE={SOURCE_DIR / 'cmake' / 'mingw-w64.cmake'}"],
                   check=True, timeout=300, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build)], check=True, timeout=300,
                   stdout=subprocess.DEVNULL)
    head = subprocess.run(["git", "-C", str(SOURCE_DIR), "rev-parse", "HEAD"],
                          capture_output=True, text=True, check=True).stdout.strip()
    return {name: pefile.PE(str(build / name)) for name in BUILT_FILES}, head


def packaged():
    """The zip's files of ours, and the commit the zip's name gives."""
    zip_path = the_package()
    commit = re.search(r"-dev-(?:.*-g)?([0-9a-f]{7,}|unknown)(-dirty)?\.zip$", zip_path.name)
    assert commit, zip_path.name
    with zipfile.ZipFile(zip_path) as archive:
        files = {name: pefile.PE(data=archive.read(f"{PROGRAM}/{name}"))
                 for name in PACKAGE_FILES}
    return files, commit.group(1)


@pytest.fixture(scope="module", params=["built here", "packaged"])
def package(request):
    """{file name: parsed file}, and the commit they must name."""
    files, commit = built_here() if request.param == "built here" else packaged()
    yield files, commit
    for pe in files.values():
        pe.close()


def resources(pe, kind):
    """{(id, language): bytes} of the resource type `kind`."""
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries:
        if entry.id != kind:
            continue
        for named in entry.directory.entries:
            for language in named.directory.entries:
                data = language.data.struct
                found[(named.id, language.id)] = pe.get_data(data.OffsetToData, data.Size)
    return found


def version_strings(pe):
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def test_each_file_carries_its_version_information(package):
    files, commit = package
    for name, pe in files.items():
        check_version_information(name, pe, commit)


def check_version_information(name, pe, commit):
    assert len(resources(pe, RT_VERSION)) == 1
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch = (int(part) for part in project_version().split("."))
    assert (fixed.FileVersionMS, fixed.FileVersionLS) == (major << 16 | minor, patch << 16)
    assert (fixed.ProductVersionMS, fixed.ProductVersionLS) == (major << 16 | minor, patch << 16)
    assert fixed.FileType == (VFT_APP if name.endswith(".exe") else VFT_DLL)
    strings = version_strings(pe)
    assert strings["ProductName"] == "Quorvel operator console"
    assert strings["OriginalFilename"] == name
    assert strings["InternalName"] == name.rsplit(".", 1)[0]
    description = strings["FileDescription"]
    if name.endswith(".exe"):
        assert description == "Quorvel operator console"
    else:
        assert description.startswith("Quorvel operator console: ") and len(description) > 27
    # "0.1.0 (<commit>)": the commit the files were built from.
    version = re.fullmatch(r"(\d+\.\d+\.\d+) \(([0-9a-f]{12}|unknown)(-dirty)?\)",
                           strings["FileVersion"])
    assert version, strings["FileVersion"]
    assert version.group(1) == project_version()
    assert version.group(2)[:7] == commit[:7], (strings["FileVersion"], commit)
    assert strings["ProductVersion"] == strings["FileVersion"]


def test_only_the_program_carries_an_icon_and_a_manifest(package):
    files, _ = package
    for name, pe in files.items():
        has_program_resources = name.endswith(".exe")
        assert bool(resources(pe, RT_MANIFEST)) == has_program_resources, name
        assert bool(resources(pe, RT_GROUP_ICON)) == has_program_resources, name


def test_the_program_icon_holds_whole_images_of_the_usual_sizes(package):
    pe = package[0][f"{PROGRAM}.exe"]
    groups = resources(pe, RT_GROUP_ICON)
    assert [key[0] for key in groups] == [1], groups.keys()
    group = next(iter(groups.values()))
    reserved, kind, count = struct.unpack_from("<HHH", group)
    assert (reserved, kind) == (0, 1) and count >= 3
    images = {key[0]: data for key, data in resources(pe, RT_ICON).items()}
    sizes = set()
    for index in range(count):
        width, height, _, _, planes, bits, length, image_id = struct.unpack_from(
            "<BBBBHHIH", group, 6 + 14 * index)
        size = width or 256
        image = images[image_id]
        assert len(image) == length and (width, height, planes, bits) == (size, size, 1, 32)
        # A BITMAPINFOHEADER with the height doubled for the AND mask, then pixels and mask.
        header_size, bitmap_width, bitmap_height = struct.unpack_from("<Iii", image)
        assert (header_size, bitmap_width, bitmap_height) == (40, size, 2 * size)
        assert length == 40 + 4 * size * size + ((size + 31) // 32) * 4 * size
        sizes.add(size)
    assert {16, 32, 48} <= sizes, sizes


def test_the_program_manifest_says_how_windows_must_run_it(package):
    pe = package[0][f"{PROGRAM}.exe"]
    manifests = resources(pe, RT_MANIFEST)
    # Resource 1 is the manifest Windows reads when it starts a program.
    assert [key[0] for key in manifests] == [1], manifests.keys()
    root = ElementTree.parse(io.BytesIO(next(iter(manifests.values())))).getroot()
    assert root.tag == f"{{{ASM_V1}}}assembly" and root.get("manifestVersion") == "1.0"

    levels = root.findall(f".//{{{ASM_V3}}}requestedExecutionLevel")
    assert [(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")]

    systems = root.findall(f"{{{COMPATIBILITY}}}compatibility/{{{COMPATIBILITY}}}application/"
                           f"{{{COMPATIBILITY}}}supportedOS")
    assert [e.get("Id") for e in systems] == [WINDOWS_10_AND_11]

    settings = root.findall(f"{{{ASM_V3}}}application/{{{ASM_V3}}}windowsSettings")
    assert len(settings) == 1

    def setting(namespace, tag):
        found = settings[0].findall(f"{{{namespace}}}{tag}")
        assert len(found) == 1, tag
        return found[0].text.strip()

    awareness = [part.strip() for part in setting(SETTINGS_2016, "dpiAwareness").split(",")]
    assert awareness[0] == "PerMonitorV2", awareness
    # Windows before 10 1607 read only the older element: per monitor there too.
    assert setting(SETTINGS_2005, "dpiAware").lower() == "true/pm"
    assert setting(SETTINGS_2016, "longPathAware") == "true"

    dependencies = root.findall(f"{{{ASM_V1}}}dependency/{{{ASM_V1}}}dependentAssembly/"
                                f"{{{ASM_V1}}}assemblyIdentity")
    assert [(e.get("name"), e.get("version"), e.get("publicKeyToken"), e.get("type"))
            for e in dependencies] == [
        ("Microsoft.Windows.Common-Controls", "6.0.0.0", "6595b64144ccf1df", "win32")]
    identity = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    assert identity.get("version") == project_version() + ".0"
