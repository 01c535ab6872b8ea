#!/usr/bin/env bash
# Builds the Windows dependency kit, or reuses the one already built: the libraries the console
# needs on Windows, cross-compiled with Debian's mingw-w64 (x86_64, POSIX threads) from Debian's
# own source packages (fetched with apt-get source) into one prefix.
#
# The kit lives outside the clone, in $QUORVEL_WINDOWS_KIT_DIR/<key> (default
# /var/cache/quorvel/windows-kit/<key>). The key is a hash of the source package versions fetched
# and of the recipe files (this script, scripts/windows/kit/, the compiler's version): a changed
# recipe or a new Debian version builds a new kit; an unchanged one is reused in seconds. A kit is
# built in $QUORVEL_WINDOWS_KIT_DIR/.partial and renamed to its key only when complete, so a
# half-built kit is never taken for a finished one; an interrupted build resumes there after the
# last package it finished. Downloads are kept in $QUORVEL_WINDOWS_KIT_DIR/downloads.
#
# Usage: scripts/windows/build_kit.sh [--print-path]
#   Prints progress on standard error and the kit's path as the last line on standard output.
#   --print-path  print the finished kit's path without building (exit status 1 if not built)
# Environment: QUORVEL_WINDOWS_KIT_DIR (cache folder), QUORVEL_WINDOWS_KIT_JOBS (default 2).
# Needs the packages of scripts/setup.sh; run as root the first time (it adds Debian's source
# entries to apt, see enable_debian_sources).
set -euo pipefail
shopt -s inherit_errexit

HERE=$(cd "$(dirname "$0")" && pwd)
KIT=$HERE/kit
ROOT=${QUORVEL_WINDOWS_KIT_DIR:-/var/cache/quorvel/windows-kit}
JOBS=${QUORVEL_WINDOWS_KIT_JOBS:-2}
DOWNLOADS=$ROOT/downloads
WORK=$ROOT/.partial
SOURCES_FILE=/etc/apt/sources.list.d/quorvel-deb-src.sources
HOST_CC=x86_64-w64-mingw32-gcc-posix

# In build order: each is built against those before it.
COMPONENTS=(zlib libffi pcre2 libintl glib openssl libsrtp2 opus gstreamer gst-plugins-base
  gst-plugins-good libnice gst-plugins-bad libjpeg-turbo iconv zbar qrcodegen curl nlohmann-json
  asio)

log() { printf '[windows-kit] %s\n' "$*" >&2; }
die() {
  log "error: $*"
  exit 1
}

print_only=""
case "${1:-}" in
  --print-path) print_only=yes ;;
  "") ;;
  *) die "unknown argument $1 (usage: $0 [--print-path])" ;;
esac

# The build shares the machine: lowest priority for everything it starts.
renice -n 19 -p $$ >/dev/null 2>&1 || true

# deb-src entries for the Debian bookworm suites the machine's own sources name (main only), in
# a file of their own. Reads deb822 .sources files and one-line .list files.
desired_debian_sources() {
  local files=()
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && [ "$f" != "$SOURCES_FILE" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk '
    function emit(types, uris, suites, signed,   n, i, s, keep) {
      if (types !~ /(^| )deb( |$)/ || uris !~ /debian/) return
      n = split(suites, s, " "); keep = ""
      for (i = 1; i <= n; i++) if (s[i] ~ /^bookworm/) keep = keep (keep ? " " : "") s[i]
      if (keep == "") return
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\n", uris, keep
      if (signed != "") printf "Signed-By: %s\n", signed
      printf "\n"
    }
    function flush() { if (t != "") emit(t, u, su, sb); t = u = su = sb = "" }
    FNR == 1 { flush() }
    /^[ \t]*#/ { next }
    FILENAME ~ /\.sources$/ {
      if ($0 ~ /^[ \t]*$/) { flush(); next }
      key = tolower($1); sub(/^[^:]*:[ \t]*/, "")
      if (key == "types:") t = $0; else if (key == "uris:") u = $0
      else if (key == "suites:") su = $0; else if (key == "signed-by:") sb = $0
      next
    }
    /^deb[ \t]/ {
      line = $0; signed = ""
      if (match(line, /\[[^]]*\]/)) {
        opts = substr(line, RSTART + 1, RLENGTH - 2)
        if (match(opts, /signed-by=[^ ]+/)) signed = substr(opts, RSTART + 10, RLENGTH - 10)
        line = substr(line, 1, RSTART - 1) substr(line, RSTART + RLENGTH)
      }
      split(line, w, /[ \t]+/)
      emit("deb", w[2], w[3], signed)
    }
    END { flush() }
  ' "${files[@]}" | cat -s
}

enable_debian_sources() {
  local desired
  desired=$(desired_debian_sources)
  if [ -z "$desired" ]; then
    desired=$(printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg')
  fi
  desired="# Debian's source packages, for the console's Windows dependency kit (scripts/windows/build_kit.sh)
$desired"
  if [ -f "$SOURCES_FILE" ] && [ "$(cat "$SOURCES_FILE")" = "$desired" ]; then
    return 0
  fi
  [ "$(id -u)" -eq 0 ] || die "Debian's source packages are not enabled; run this once as root"
  log "adding $SOURCES_FILE and updating apt's lists"
  printf '%s\n' "$desired" >"$SOURCES_FILE"
  apt-get update -q >&2 || die "apt-get update failed"
}

# Versions of a source package apt knows, newest first.
source_versions() {
  local versions=() v i j
  mapfile -t versions < <(apt-cache showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  for ((i = 1; i < ${#versions[@]}; i++)); do
    v=${versions[i]}
    for ((j = i - 1; j >= 0; j--)); do
      dpkg --compare-versions "${versions[j]}" lt "$v" || break
      versions[j + 1]=${versions[j]}
    done
    versions[j + 1]=$v
  done
  printf '%s\n' "${versions[@]}"
}

# The SHA-256 apt's source index gives for one file of one version of a source package.
indexed_sha256() {
  apt-cache showsrc --only-source "$1" | awk -v ver="$2" -v file="$3" '
    /^Package:/ { inver = 0 } /^Version:/ { inver = ($2 == ver) }
    /^[^ ]/ { insums = ($1 == "Checksums-Sha256:") }
    inver && insums && $3 == file && !found { print $1; found = 1 }'
}

# Fetches a source package into DOWNLOADS and prints "<origin> <version> <file>": the newest
# version whose files the mirror has ("source", its .dsc). When no version is complete on the
# mirror, the newest version's upstream tarball alone if apt fetched it intact
# ("upstream-tarball"), else the binary package named as fallback ("binary").
fetch_component_source() {
  local src=$1 fallback=$2 versions v newest upstream orig sum deb
  mapfile -t versions < <(source_versions "$src")
  [ ${#versions[@]} -gt 0 ] && [ -n "${versions[0]}" ] || die "apt knows no source package $src"
  for v in "${versions[@]}"; do
    if (cd "$DOWNLOADS" && apt-get source -q --download-only "$src=$v" >>"$DOWNLOADS/fetch.log" 2>&1); then
      printf 'source %s %s\n' "$v" "$DOWNLOADS/${src}_${v#*:}.dsc"
      return 0
    fi
    log "$src $v: not complete on the mirror (see $DOWNLOADS/fetch.log)"
  done
  newest=${versions[0]}
  upstream=${newest#*:}
  upstream=${upstream%-*}
  for orig in "$DOWNLOADS/${src}_${upstream}".orig.tar.*; do
    case "$orig" in *.asc) continue ;; esac
    [ -f "$orig" ] || continue
    sum=$(indexed_sha256 "$src" "$newest" "$(basename "$orig")")
    if [ -n "$sum" ] && [ "$(sha256sum "$orig" | cut -d' ' -f1)" = "$sum" ]; then
      printf 'upstream-tarball %s %s\n' "$newest" "$orig"
      return 0
    fi
  done
  if [ -n "$fallback" ]; then
    (cd "$DOWNLOADS" && apt-get download -q "$fallback" >>"$DOWNLOADS/fetch.log" 2>&1) ||
      die "$src: neither the source package nor $fallback could be fetched"
    deb=$(ls -t "$DOWNLOADS/${fallback}_"*.deb | head -1)
    printf 'binary %s %s\n' "$(dpkg-deb -f "$deb" Version)" "$deb"
    return 0
  fi
  die "$src: no version could be fetched from the mirror"
}

# What fetch_component_source found is remembered for the state of apt's source lists, so that
# a run with the same lists (the usual case: the kit is already built) does not ask the mirror
# again; an apt-get update that changes the lists resolves afresh.
resolved_memo() {
  local lists
  lists=$(find /var/lib/apt/lists -maxdepth 1 -name '*Sources*' -printf '%f %s %T@\n' | sort | sha)
  printf '%s/resolved-%s\n' "$DOWNLOADS" "${lists:0:16}"
}

resolve_component_source() { # source fallback memo
  local line
  line=$(awk -v src="$1" '$1 == src {print $2, $3, $4; exit}' "$3" 2>/dev/null || true)
  if [ -n "$line" ] && [ -f "${line##* }" ]; then
    printf '%s\n' "$line"
    return 0
  fi
  line=$(fetch_component_source "$1" "$2")
  printf '%s %s\n' "$1" "$line" >>"$3"
  printf '%s\n' "$line"
}

recipe_value() { sed -n "s/^$2=//p" "$KIT/recipes/$1.sh" | head -1; }

sha() { sha256sum | cut -c1-64; }

# Files every recipe depends on (besides its own).
common_inputs() {
  cat "$KIT/common.sh" "$KIT/mingw-w64.meson" "$KIT/toolchain.cmake" \
    "$HERE/../../cmake/mingw-w64.cmake"
  "$HOST_CC" --version | head -1
}

unpack() { # origin file destination
  rm -rf "$3"
  case "$1" in
    # apt checked the files against its signed index; dpkg-source's own signature check of the
    # .dsc needs Debian's keyring, which the machine need not have, so its notes go to the log.
    source) dpkg-source -x "$2" "$3" >>"$WORK/logs/unpack.log" 2>&1 ;;
    upstream-tarball) mkdir -p "$3" && tar -xf "$2" --strip-components=1 -C "$3" ;;
    binary) dpkg-deb -x "$2" "$3" ;;
  esac
}

build_component() { # name origin file chain
  local name=$1 src_dir=$WORK/src/$1 start secs
  unpack "$2" "$3" "$src_dir"
  rm -rf "$WORK/build/$name"
  mkdir -p "$WORK/build/$name" "$PREFIX"
  start=$(date +%s)
  # A separate bash so that errexit holds inside the recipe.
  if ! PREFIX=$PREFIX BUILD=$WORK/build/$name JOBS=$JOBS KIT=$KIT \
    PREFIX_CROSS_FILE=$WORK/prefix.meson \
    bash -euo pipefail -c 'cd "$1" && source "$2" && source "$3" && kit_build' _ \
    "$src_dir" "$KIT/common.sh" "$KIT/recipes/$name.sh" >"$WORK/logs/$name.log" 2>&1; then
    tail -n 40 "$WORK/logs/$name.log" >&2
    die "$name failed after $(($(date +%s) - start)) s; full log: $WORK/logs/$name.log"
  fi
  secs=$(($(date +%s) - start))
  printf '%s\n%s\n' "$4" "$secs" >"$WORK/stamps/$name"
  rm -rf "$src_dir" "$WORK/build/$name"
  log "$name: built in $secs s"
}

# The kit's key: the fetched versions and every file of the recipe.
kit_key() {
  {
    printf '%s\n' "$@"
    cat "$HERE/build_kit.sh" "$KIT"/recipes/*
    common_inputs
  } | sha | cut -c1-16
}

# Replaces the build-time prefix with the final one in the kit's text files (pkg-config, CMake
# and libtool files, scripts); compiled libraries do not depend on it.
relocate() {
  grep -rlIF "$1" "$PREFIX" | while IFS= read -r f; do sed -i "s|$1|$2|g" "$f"; done
}

main() {
  mkdir -p "$ROOT" "$DOWNLOADS" 2>/dev/null || die "cannot create $ROOT (set QUORVEL_WINDOWS_KIT_DIR)"
  command -v "$HOST_CC" >/dev/null || die "$HOST_CC missing: run scripts/setup.sh"
  if [ -z "$print_only" ]; then enable_debian_sources; fi

  # Resolve and fetch every source package; the versions make the key.
  local name src fallback fetched origin version file lines=() files=() memo
  memo=$(resolved_memo)
  for name in "${COMPONENTS[@]}"; do
    src=$(recipe_value "$name" KIT_SOURCE)
    fallback=$(recipe_value "$name" KIT_BINARY_FALLBACK)
    fetched=$(resolve_component_source "$src" "$fallback" "$memo")
    read -r origin version file <<<"$fetched"
    lines+=("$name $src $origin $version")
    files+=("$file")
  done
  local key
  key=$(kit_key "${lines[@]}")
  local final=$ROOT/$key
  if [ -f "$final/kit-manifest.txt" ]; then
    log "reusing the kit built earlier"
    printf '%s\n' "$final"
    return 0
  fi
  [ -z "$print_only" ] || die "no kit built yet for these sources and recipes (key $key)"

  exec 9>"$ROOT/.lock"
  flock 9
  if [ -f "$final/kit-manifest.txt" ]; then
    printf '%s\n' "$final"
    return 0
  fi
  PREFIX=$WORK/prefix
  mkdir -p "$WORK/stamps" "$WORK/logs" "$WORK/src" "$WORK/build" "$PREFIX"
  # Meson finds kit libraries that have no pkg-config file (gettext's libintl) by the compiler's
  # search paths.
  cat >"$WORK/prefix.meson" <<EOF
[properties]
pkg_config_libdir = '$PREFIX/lib/pkgconfig'

[built-in options]
c_args = ['-I$PREFIX/include']
cpp_args = ['-I$PREFIX/include']
c_link_args = ['-L$PREFIX/lib']
cpp_link_args = ['-L$PREFIX/lib']
EOF

  local common chain="" i total_start
  common=$(common_inputs | sha)
  total_start=$(date +%s)
  log "building kit $key in $WORK (logs in $WORK/logs)"
  for i in "${!COMPONENTS[@]}"; do
    name=${COMPONENTS[i]}
    # A package's recipe is recipes/<name>.sh and any file of its own beside it (<name>.*).
    chain=$(printf '%s\n%s\n%s\n' "$chain" "${lines[i]}" "$common" | cat - "$KIT/recipes/$name".* | sha)
    if [ "$(head -1 "$WORK/stamps/$name" 2>/dev/null)" = "$chain" ]; then
      log "$name: built earlier in this kit ($(sed -n 2p "$WORK/stamps/$name") s)"
      continue
    fi
    log "$name: building ${lines[i]#* }"
    read -r origin version file <<<"${lines[i]#* * }"
    build_component "$name" "$origin" "${files[i]}" "$chain"
  done

  # A recipe edited while this build ran: the next run rebuilds what changed.
  if [ "$(kit_key "${lines[@]}")" != "$key" ]; then
    die "the recipe changed during the build; run again to finish the kit"
  fi

  # Only what a program links and loads: no libtool archives, manuals or documentation, and none
  # of the command-line programs some packages build without an option to leave them out
  # (glib's gspawn helpers stay: glib runs them to start processes on Windows).
  find "$PREFIX" -name '*.la' -delete
  find "$PREFIX/bin" -name '*.exe' ! -name 'gspawn-*' -delete
  rm -rf "$PREFIX/share/doc" "$PREFIX/share/man" "$PREFIX/share/gtk-doc" "$PREFIX/share/info"
  {
    printf 'Windows dependency kit %s, built %s with %s\n' "$key" "$(date -u +%FT%TZ)" \
      "$("$HOST_CC" --version | head -1)"
    printf '%-18s %-20s %-17s %-28s %s\n' component source-package origin version seconds
    for i in "${!COMPONENTS[@]}"; do
      read -r name src origin version <<<"${lines[i]}"
      printf '%-18s %-20s %-17s %-28s %s\n' "$name" "$src" "$origin" "$version" \
        "$(sed -n 2p "$WORK/stamps/$name")"
    done
  } >"$PREFIX/kit-manifest.txt"
  relocate "$PREFIX" "$final"
  mv -T "$PREFIX" "$final"
  rm -rf "$WORK"
  log "kit finished in $(($(date +%s) - total_start)) s this run; $(du -sh "$final" | cut -f1); manifest: $final/kit-manifest.txt"
  printf '%s\n' "$final"
}

main
