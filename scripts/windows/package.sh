#!/bin/sh
# Builds the console for 64-bit Windows in the development configuration and writes one zip at
# build/windows-package/ that runs when unpacked anywhere: the program, its core and module DLLs,
# every DLL they need (the Windows dependency kit's and mingw-w64's runtime, found by walking the
# imports) and GStreamer's plugins in the folder gstreamer-1.0 beside the program, the operator's guide
# and the third-party notices; the LGPL libraries' source goes to corresponding-source/ beside it.
#
# Usage: scripts/windows/package.sh
#   QUORVEL_WINDOWS_KIT=<path>  use this kit instead of the one scripts/windows/build_kit.sh makes
#   QUORVEL_WINDOWS_BUILD_DIR   the build folder (default build/windows-dev)
set -eu

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
cd "$ROOT"
TRIPLE=x86_64-w64-mingw32
PROGRAM=quorvel-k7-t6v-e-operator2
BUILD_DIR=${QUORVEL_WINDOWS_BUILD_DIR:-$ROOT/build/windows-dev}
OUT_DIR=$ROOT/build/windows-package

say() { echo "[windows-package] $*" >&2; }
die() { say "error: $*"; exit 1; }

for tool in cmake ninja "$TRIPLE-objdump" "$TRIPLE-strip" "$TRIPLE-g++-posix" python3; do
  command -v "$tool" >/dev/null || die "$tool is missing: run scripts/setup.sh"
done

# The kit: given, or the cached one, built first when there is none for the current recipes.
if [ -z "${QUORVEL_WINDOWS_KIT:-}" ]; then
  [ -x scripts/windows/build_kit.sh ] || die "scripts/windows/build_kit.sh is missing; set QUORVEL_WINDOWS_KIT"
  if ! QUORVEL_WINDOWS_KIT=$(scripts/windows/build_kit.sh --print-path 2>/dev/null); then
    say "no Windows dependency kit for the current recipes yet: building it"
    scripts/windows/build_kit.sh
    QUORVEL_WINDOWS_KIT=$(scripts/windows/build_kit.sh --print-path)
  fi
fi
[ -d "$QUORVEL_WINDOWS_KIT/lib/pkgconfig" ] || die "$QUORVEL_WINDOWS_KIT is not a Windows dependency kit"
export QUORVEL_WINDOWS_KIT
say "kit: $QUORVEL_WINDOWS_KIT"

start=$(date +%s)
cmake --preset windows-dev -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j"${QUORVEL_JOBS:-2}"
say "console built in $(($(date +%s) - start)) s"

# Where the DLLs the program needs may come from: the kit, then mingw-w64's runtime.
RUNTIME_DIRS="$QUORVEL_WINDOWS_KIT/bin"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found=$("$TRIPLE-g++-posix" -print-file-name=$dll)
  [ -f "$found" ] || die "mingw-w64's $dll was not found"
  RUNTIME_DIRS="$RUNTIME_DIRS $(dirname "$found")"
done

STAGE=$OUT_DIR/stage
APP=$STAGE/$PROGRAM
rm -rf "$OUT_DIR"
mkdir -p "$APP"

# The program and the core it shares with the modules (quorvel-core.dll), then the modules.
cp "$BUILD_DIR/$PROGRAM.exe" "$BUILD_DIR/quorvel-core.dll" "$APP/"
for module in window https scan call; do
  if [ -f "$BUILD_DIR/quorvel-$module.dll" ]; then
    cp "$BUILD_DIR/quorvel-$module.dll" "$APP/"
  else
    say "quorvel-$module.dll was not built: the roles that need it report it missing"
  fi
done
# GStreamer's plugins, for the call: only with the call's module.
if [ -f "$APP/quorvel-call.dll" ]; then
  mkdir -p "$APP/gstreamer-1.0"
  cp "$QUORVEL_WINDOWS_KIT"/lib/gstreamer-1.0/*.dll "$APP/gstreamer-1.0/"
fi

# The DLLs a PE file imports by name.
imports_of() {
  "$TRIPLE-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'
}

# Copies every DLL the staged files import, and theirs in turn, from RUNTIME_DIRS. A name found
# in none of them must be one of Windows's own; that is checked by the system folder of the mingw
# import libraries (lib<name>.a exists for every system DLL the toolchain can link).
pending=$(find "$APP" -name '*.exe' -o -name '*.dll')
while [ -n "$pending" ]; do
  next=""
  for file in $pending; do
    for dll in $(imports_of "$file"); do
      [ -f "$APP/$dll" ] && continue
      source=""
      for dir in $RUNTIME_DIRS; do
        if [ -f "$dir/$dll" ]; then source=$dir/$dll; break; fi
      done
      if [ -n "$source" ]; then
        cp "$source" "$APP/$dll"
        next="$next $APP/$dll"
        continue
      fi
      base=$(echo "$dll" | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
      case "$base" in
        api-ms-win-*) continue ;;
      esac
      [ -f "/usr/$TRIPLE/lib/lib$base.a" ] || die "$file needs $dll, found neither in the kit nor in Windows"
    done
  done
  pending=$next
done

"$TRIPLE-strip" --strip-unneeded "$APP"/*.dll "$APP"/*.exe
[ -d "$APP/gstreamer-1.0" ] && "$TRIPLE-strip" --strip-unneeded "$APP"/gstreamer-1.0/*.dll
cp "$QUORVEL_WINDOWS_KIT/kit-manifest.txt" "$APP/third-party-versions.txt"

version=$(git describe --always --dirty 2>/dev/null || echo unknown)

# --- What ships with the program: the notices of every library and the operator's guide. ---
# mingw-w64's runtime comes from this machine's Debian packages, listed as the kit's are
# (component, source package, origin, version).
{
  echo
  echo "mingw-w64's runtime, from Debian binary packages of the machine that built this package:"
  for package in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
    dpkg-query -W -f '${Package} ${source:Package} debian-binary ${source:Version}\n' "$package"
  done
} >>"$APP/third-party-versions.txt"
# The LGPL libraries' corresponding source goes beside the zip, to be handed out with it.
mkdir -p "$OUT_DIR/corresponding-source"
python3 scripts/windows/kit_notices.py "$QUORVEL_WINDOWS_KIT" "$APP" "$version" \
  "$OUT_DIR/corresponding-source/$PROGRAM-windows-x64-dev-$version-sources.zip" ||
  die "the third-party notices are incomplete (above)"
cp docs/operator-guide.html "$APP/"
mkdir -p "$APP/operator-guide"
cp docs/operator-guide/*.png docs/operator-guide/*.css "$APP/operator-guide/"
# --- end of what ships with the program ---
ZIP=$OUT_DIR/$PROGRAM-windows-x64-dev-$version.zip
python3 - "$STAGE" "$ZIP" <<'EOF'
import os, sys, zipfile
stage, target = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for folder, dirs, files in sorted(os.walk(stage)):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(folder, name)
            archive.write(path, os.path.relpath(path, stage))
EOF
rm -rf "$STAGE"
say "wrote $ZIP ($(du -k "$ZIP" | cut -f1) KiB) in $(($(date +%s) - start)) s"
