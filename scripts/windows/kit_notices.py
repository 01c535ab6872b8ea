#!/usr/bin/env python3
"""Writes the third-party notices of a staged Windows package.

For every DLL and plugin in the package folder: the copyright and licence texts of the Debian
package it was built from (debian/copyright, the upstream licence files at the top of the
source, and each licence text in /usr/share/common-licenses that the copyright names), in
third-party-notices/<source>_<version>/, and one index, third-party-notices/INDEX.txt, naming
each file, its source package and version, its licence and where the source is.

The kit's libraries come from the source packages listed in its kit-manifest.txt, taken from the
kit's downloads folder (or fetched again with `apt-get source --download-only` for the exact
version) and unpacked once: the notices are cached beside the kit, keyed by source package,
version and origin. mingw-w64's runtime DLLs come from Debian binary packages of this machine,
whose notices are /usr/share/doc/<package>/copyright.

Also writes SOURCES_ZIP: the corresponding source of the libraries under the LGPL (their Debian
source packages as the kit used them, and the kit's build scripts from this repository), which
is handed out together with the package.

Exits 1, naming the file, when a shipped DLL has no notice.

    kit_notices.py KIT APP_FOLDER SOURCE_REVISION SOURCES_ZIP
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

TRIPLE = "x86_64-w64-mingw32"
PROGRAM = "quorvel-k7-t6v-e-operator2"
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Raised when what is kept in the cache changes, so that older caches are not used.
CACHE_FORMAT = "2"

# Which kit component (kit-manifest.txt, scripts/windows/kit/recipes/<component>.sh) each shipped
# file was built by, by its path in the package folder, and the licence its copyright file gives
# for what is built (the texts themselves are in the notices).
COMPONENTS = {
    "zlib": (["zlib1.dll"], "Zlib"),
    "libffi": (["libffi-*.dll"], "MIT (Expat)"),
    "pcre2": (["libpcre2-*.dll"], "BSD-3-Clause with the PCRE2 exception"),
    "libintl": (["libintl-*.dll"], "LGPL-2.1-or-later"),
    "glib": (["libglib-2.0-*.dll", "libgobject-2.0-*.dll", "libgio-2.0-*.dll",
              "libgmodule-2.0-*.dll", "libgthread-2.0-*.dll", "gspawn-*.exe"],
             "LGPL-2.1-or-later"),
    "iconv": (["iconv.dll"], "public domain (win_iconv, from GLib's source)"),
    "openssl": (["libcrypto-3*.dll", "libssl-3*.dll"], "Apache-2.0"),
    "libsrtp2": (["libsrtp2*.dll"], "BSD-3-Clause"),
    "opus": (["libopus-*.dll"], "BSD-3-Clause"),
    "gstreamer": (["libgstreamer-1.0-*.dll", "libgstbase-1.0-*.dll", "libgstnet-1.0-*.dll",
                   "libgstcontroller-1.0-*.dll", "gstreamer-1.0/libgstcoreelements.dll",
                   "gstreamer-1.0/libgstcoretracers.dll"],
                  "LGPL-2.1-or-later"),
    "gst-plugins-base": ([f"libgst{name}-1.0-*.dll" for name in (
        "audio", "video", "tag", "pbutils", "rtp", "sdp", "app", "allocators", "riff", "fft",
        "rtsp", "gl")] + [f"gstreamer-1.0/libgst{name}.dll" for name in (
            "app", "opus", "audioconvert", "audioresample", "audiotestsrc")],
        "LGPL-2.1-or-later"),
    "gst-plugins-good": ([f"gstreamer-1.0/libgst{name}.dll" for name in (
        "rtp", "rtpmanager", "udp")], "LGPL-2.1-or-later"),
    "libnice": (["libnice-*.dll", "gstreamer-1.0/libgstnice.dll"],
                "LGPL-2.1-only or MPL-1.1 (dual)"),
    "gst-plugins-bad": ([f"libgst{name}-1.0-*.dll" for name in (
        "webrtc", "webrtcnice", "sctp", "codecparsers", "basecamerabinsrc")] + [
        f"gstreamer-1.0/libgst{name}.dll" for name in ("webrtc", "dtls", "srtp", "sctp")],
        "LGPL-2.1-or-later (the bundled usrsctp: BSD-3-Clause)"),
    "libjpeg-turbo": (["libturbojpeg.dll", "libjpeg-*.dll"], "IJG, BSD-3-Clause and Zlib"),
    "zbar": (["libzbar-*.dll"], "LGPL-2.1-or-later"),
    "qrcodegen": (["libqrcodegencpp*.dll"], "MIT"),
    "curl": (["libcurl*.dll"], "curl (MIT-style)"),
}
# Header-only libraries compiled into the console's own files.
COMPILED_IN = {
    "nlohmann-json": "MIT",
    "asio": "BSL-1.0",
}
# mingw-w64's runtime: the Debian binary package of this machine each DLL comes from.
RUNTIME = {
    "libstdc++-6.dll": ("gcc-mingw-w64-x86-64-posix-runtime",
                        "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1"),
    "libgcc_s_seh-1.dll": ("gcc-mingw-w64-x86-64-posix-runtime",
                           "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1"),
    "libwinpthread-1.dll": ("mingw-w64-x86-64-dev", "MIT and BSD-3-Clause (winpthreads)"),
}
# Licence texts named by the LGPL and the GPL; the source must be reachable for these.
SOURCE_OFFER_LICENCES = ("LGPL", "GPL")

# Licence files of code a source package bundles that its debian/copyright leaves out (the kit
# builds gst-plugins-bad with its own copy of usrsctp).
BUNDLED_LICENCE_FILES = {
    "gst-plugins-bad1.0": {"ext/sctp/usrsctp/LICENSE.md": "usrsctp-LICENSE.md"},
}
UPSTREAM_LICENCE_FILE = re.compile(r"^(copying|licen[cs]e|copyright|notice)([._-].*)?$", re.I)
COMMON_LICENCE = re.compile(r"/usr/share/common-licenses/([A-Za-z0-9][A-Za-z0-9.+-]*[A-Za-z0-9+])")
DEP5_LICENCE = re.compile(r"^License:\s*(.+)$", re.M)


def fail(message):
    print(f"[third-party-notices] error: {message}", file=sys.stderr)
    sys.exit(1)


def without_epoch(version):
    return version.split(":", 1)[-1]


def read_manifest(kit):
    """(component, source package, origin, version) of each kit-manifest.txt line."""
    rows = []
    with open(os.path.join(kit, "kit-manifest.txt"), encoding="utf-8") as manifest:
        for line in manifest.read().splitlines()[2:]:
            fields = line.split()
            if len(fields) >= 4:
                rows.append(tuple(fields[:4]))
    if not rows:
        fail(f"{kit}/kit-manifest.txt lists no component")
    return rows


def run(*command, cwd=None):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def copy_licence_texts(copyright_file, destination):
    """Copies each licence text in /usr/share/common-licenses that a copyright file names, by
    path or as a DEP-5 short name (LGPL-2.1+ names LGPL-2.1)."""
    with open(copyright_file, encoding="utf-8", errors="replace") as f:
        text = f.read()
    names = set(COMMON_LICENCE.findall(text))
    for field in DEP5_LICENCE.findall(text):
        for name in re.split(r"\s+(?:or|and)\s+|\s*,\s*", field):
            names.add(name.strip().rstrip("+"))
    for name in sorted(names):
        path = os.path.join("/usr/share/common-licenses", name)
        if name and os.path.isfile(path):
            os.makedirs(os.path.join(destination, "common-licenses"), exist_ok=True)
            shutil.copy(path, os.path.join(destination, "common-licenses", name))


def copy_upstream_licences(source_tree, destination):
    for name in sorted(os.listdir(source_tree)):
        path = os.path.join(source_tree, name)
        if UPSTREAM_LICENCE_FILE.match(name) and os.path.isfile(path):
            os.makedirs(os.path.join(destination, "upstream"), exist_ok=True)
            shutil.copy(path, os.path.join(destination, "upstream", name))


def binary_package_copyright(source, version, work):
    """debian/copyright as shipped in a binary package built from this source version: an
    installed one, or one fetched with apt-get download."""
    listing = subprocess.run(
        ["dpkg-query", "-W", "-f", "${binary:Package} ${source:Package} ${source:Version}\\n"],
        capture_output=True, text=True).stdout
    for line in listing.splitlines():
        package, src, src_version = (line.split() + ["", "", ""])[:3]
        doc = f"/usr/share/doc/{package.split(':')[0]}/copyright"
        if src == source and src_version == version and os.path.isfile(doc):
            return doc
    binaries = subprocess.run(["apt-cache", "showsrc", "--only-source", source],
                              capture_output=True, text=True).stdout
    match = re.search(r"^Binary:\s*([^,\s]+)", binaries, re.M)
    if match:
        run("apt-get", "download", "-q", f"{match.group(1)}={version}", cwd=work)
        for deb in os.listdir(work):
            if deb.endswith(".deb"):
                run("dpkg-deb", "-x", os.path.join(work, deb), os.path.join(work, "deb"))
                return os.path.join(work, "deb/usr/share/doc", match.group(1), "copyright")
    return None


def gather_source_notices(source, origin, version, downloads, destination, work):
    """Fills destination with the notices of one source package version."""
    plain = without_epoch(version)
    if origin == "source":
        dsc = os.path.join(downloads, f"{source}_{plain}.dsc")
        if not os.path.isfile(dsc):
            run("apt-get", "source", "-q", "--download-only", f"{source}={version}", cwd=work)
            dsc = os.path.join(work, f"{source}_{plain}.dsc")
        tree = os.path.join(work, "tree")
        run("dpkg-source", "--no-check", "-x", dsc, tree, cwd=work)
        shutil.copy(os.path.join(tree, "debian/copyright"), os.path.join(destination, "copyright"))
        copy_upstream_licences(tree, destination)
        for path, name in BUNDLED_LICENCE_FILES.get(source, {}).items():
            shutil.copy(os.path.join(tree, path), os.path.join(destination, "upstream", name))
    elif origin == "upstream-tarball":
        upstream = plain.rsplit("-", 1)[0]
        tarballs = [n for n in os.listdir(downloads)
                    if n.startswith(f"{source}_{upstream}.orig.tar.") and not n.endswith(".asc")]
        if not tarballs:
            fail(f"{source} {version}: its upstream tarball is not in {downloads}")
        tree = os.path.join(work, "tree")
        os.makedirs(tree)
        run("tar", "-xf", os.path.join(downloads, tarballs[0]), "--strip-components=1", "-C", tree)
        copy_upstream_licences(tree, destination)
        # The Debian packaging of this version is not on the mirror; its binary packages carry
        # the same debian/copyright.
        copyright_file = binary_package_copyright(source, version, work)
        if not copyright_file or not os.path.isfile(copyright_file):
            fail(f"{source} {version}: no debian/copyright found for it")
        shutil.copy(copyright_file, os.path.join(destination, "copyright"))
    elif origin == "binary":
        debs = [n for n in os.listdir(downloads) if n.endswith(".deb") and
                f"_{plain}_" in n.replace("%3a", ":").replace(version.split(":")[0] + ":", "")]
        found = None
        for deb in debs:
            tree = os.path.join(work, "deb-" + deb)
            run("dpkg-deb", "-x", os.path.join(downloads, deb), tree)
            docs = os.path.join(tree, "usr/share/doc")
            for package in os.listdir(docs) if os.path.isdir(docs) else []:
                candidate = os.path.join(docs, package, "copyright")
                if os.path.isfile(candidate):
                    found = candidate
        if not found:
            fail(f"{source} {version}: no binary package with a copyright file in {downloads}")
        shutil.copy(found, os.path.join(destination, "copyright"))
    else:
        fail(f"{source} {version}: unknown origin {origin}")
    copy_licence_texts(os.path.join(destination, "copyright"), destination)


def cached_source_notices(cache, downloads, source, origin, version):
    """The folder of one source package's notices, gathered on first use."""
    folder = os.path.join(cache, f"{source}_{without_epoch(version)}-{origin}")
    if os.path.isfile(os.path.join(folder, "copyright")):
        return folder
    os.makedirs(cache, exist_ok=True)
    print(f"[third-party-notices] gathering {source} {version} ({origin})", file=sys.stderr)
    with tempfile.TemporaryDirectory(dir=cache, prefix=".partial-") as work:
        staged = os.path.join(work, "notices")
        os.makedirs(staged)
        gather_source_notices(source, origin, version, downloads, staged, work)
        shutil.rmtree(folder, ignore_errors=True)
        os.rename(staged, folder)
    return folder


def runtime_notices(package, destination):
    doc = f"/usr/share/doc/{package}/copyright"
    if not os.path.isfile(doc):
        fail(f"{doc} is missing (is {package} installed?)")
    os.makedirs(destination, exist_ok=True)
    shutil.copy(doc, os.path.join(destination, "copyright"))
    copy_licence_texts(doc, destination)


def dpkg_field(package, field):
    return subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package],
                          capture_output=True, text=True, check=True).stdout.strip()


def component_of(path):
    for component, (patterns, _) in COMPONENTS.items():
        if any(fnmatch.fnmatch(path, pattern) for pattern in patterns):
            return component
    return None


def main():
    if len(sys.argv) != 5:
        fail("usage: kit_notices.py KIT APP_FOLDER SOURCE_REVISION SOURCES_ZIP")
    kit, app, revision, sources_zip = sys.argv[1:]
    kit_root = os.path.dirname(os.path.abspath(kit))
    downloads = os.path.join(kit_root, "downloads")
    cache = os.path.join(kit_root, f"notices-v{CACHE_FORMAT}")
    out = os.path.join(app, "third-party-notices")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    manifest = {row[0]: row for row in read_manifest(kit)}
    shipped = sorted(
        os.path.relpath(os.path.join(folder, name), app).replace(os.sep, "/")
        for folder, _, names in os.walk(app) for name in names
        if name.lower().endswith((".dll", ".exe")))

    rows = []  # file, source package, version, licence, notices folder, where the source is
    used = {}
    for path in shipped:
        name = os.path.basename(path)
        if path == f"{PROGRAM}.exe" or fnmatch.fnmatch(path, "quorvel-*.dll"):
            rows.append((path, "quorvel-k7-t6v-e-operator2", revision,
                         "the console's own code; see NOTICE.txt", "quorvel", "this repository"))
            continue
        if name in RUNTIME and "/" not in path:
            package, licence = RUNTIME[name]
            folder = f"{package}_{dpkg_field(package, 'Version')}"
            runtime_notices(package, os.path.join(out, folder))
            source = dpkg_field(package, "source:Package")
            version = dpkg_field(package, "source:Version")
            rows.append((path, source, version, licence, folder,
                         f"Debian source package {source} {version} (binary package {package})"))
            continue
        component = component_of(path)
        if component is None or component not in manifest:
            fail(f"{path} has no notice: no kit component is known to build it "
                 "(add it to COMPONENTS in scripts/windows/kit_notices.py)")
        used[component] = True
        rows.append(notice_row(path, component, manifest, cache, downloads, out))
    for component, licence in COMPILED_IN.items():
        if component in manifest:
            row = notice_row(f"(compiled into {PROGRAM}.exe and its modules)", component, manifest,
                             cache, downloads, out)
            rows.append(row[:3] + (licence,) + row[4:])

    os.makedirs(os.path.join(out, "quorvel"), exist_ok=True)
    shutil.copy(os.path.join(REPOSITORY, "NOTICE.txt"), os.path.join(out, "quorvel", "NOTICE.txt"))
    for row in rows:
        if not os.path.isfile(os.path.join(out, row[4], "copyright" if row[4] != "quorvel" else "NOTICE.txt")):
            fail(f"{row[0]} has no notice in {row[4]}")
    write_index(out, rows, revision, os.path.basename(sources_zip))
    write_sources(sources_zip, rows, manifest, downloads)


def notice_row(path, component, manifest, cache, downloads, out):
    _, source, origin, version = manifest[component]
    folder = f"{source}_{without_epoch(version)}"
    if not os.path.isdir(os.path.join(out, folder)):
        shutil.copytree(cached_source_notices(cache, downloads, source, origin, version),
                        os.path.join(out, folder))
    licence = COMPONENTS[component][1] if component in COMPONENTS else COMPILED_IN[component]
    where = f"Debian source package {source} {version}"
    if origin != "source":
        where += f" ({origin} of it used, see the kit's manifest)"
    where += f"; recipe scripts/windows/kit/recipes/{component}.sh"
    return (path, source, version, licence, folder, where)


def needs_source(row):
    """Whether the licence asks that the corresponding source go with the binary: the LGPL
    (sections 4 and 6 of version 2.1)."""
    return "LGPL" in row[3] and row[4] != "quorvel"


def write_index(out, rows, revision, sources_zip):
    lgpl = sorted({(r[1], r[2]) for r in rows if needs_source(r)})
    runtime = sorted({(r[1], r[2]) for r in rows if "Runtime Library Exception" in r[3]})
    built_using = dpkg_field(RUNTIME["libstdc++-6.dll"][0], "Built-Using")
    with open(os.path.join(out, "INDEX.txt"), "w", encoding="utf-8", newline="\r\n") as index:
        index.write(
            "Third-party software in this package\n"
            "====================================\n\n"
            "One line per file, tab-separated: file, Debian source package, version, licence,\n"
            "folder of this one holding its copyright file and licence texts, where its source is.\n"
            "The copyright file of each folder is the Debian package's debian/copyright; upstream/\n"
            "holds the upstream licence files, common-licenses/ the licence texts it names.\n\n")
        index.write("file\tsource-package\tversion\tlicence\tnotices\tsource\n")
        for row in rows:
            index.write("\t".join(row) + "\n")
        index.write(
            "\nCorresponding source\n"
            "--------------------\n\n"
            "The libraries under the LGPL were built from these Debian source packages, with\n"
            "Debian's patches and no others, by the build scripts of the console's repository at\n"
            f"revision {revision} (scripts/windows/build_kit.sh and scripts/windows/kit/). Their\n"
            f"source packages and those scripts are in {sources_zip}, handed out with\n"
            "this package. Each is a separate DLL: you may replace it with one built from a\n"
            "modified source. Debian also keeps every version at\n"
            "https://snapshot.debian.org/package/<source-package>/<version>/ .\n\n")
        for source, version in lgpl:
            index.write(f"  {source} {version}\n")
        index.write(
            "\nmingw-w64's runtime (GPL-3.0-or-later with the GCC Runtime Library Exception) is\n"
            "Debian's build, unmodified; its source is Debian's source packages:\n\n")
        for source, version in runtime:
            index.write(f"  {source} {version} (built using {built_using})\n")
        index.write("\nat https://snapshot.debian.org/package/<source-package>/<version>/ .\n")


def write_sources(target, rows, manifest, downloads):
    """The corresponding source of the LGPL libraries: each source package's .dsc and the files
    it names, and the kit's build scripts."""
    wanted = {(r[1], r[2]) for r in rows if needs_source(r)}
    with zipfile.ZipFile(target, "w", zipfile.ZIP_STORED) as archive:
        for source, origin, version in sorted({row[1:] for row in manifest.values()}):
            if (source, version) not in wanted:
                continue
            if origin != "source":
                fail(f"{source} {version}: the kit did not build it from its whole source package")
            dsc = os.path.join(downloads, f"{source}_{without_epoch(version)}.dsc")
            if not os.path.isfile(dsc):
                fail(f"{dsc} is missing: run scripts/windows/build_kit.sh to fetch it again")
            with open(dsc, encoding="utf-8", errors="replace") as f:
                named = re.findall(r"^ [0-9a-f]{32} \d+ (\S+)$", f.read(), re.M)
            for name in [os.path.basename(dsc), *named]:
                archive.write(os.path.join(downloads, name), f"debian-sources/{name}")
        listed = subprocess.run(["git", "-C", REPOSITORY, "ls-files", "scripts/windows",
                                 "cmake/mingw-w64.cmake"], capture_output=True, text=True,
                                check=True).stdout.split()
        for name in listed:
            archive.write(os.path.join(REPOSITORY, name), f"build-scripts/{name}")


if __name__ == "__main__":
    main()
