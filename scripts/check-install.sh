#!/usr/bin/env bash
# Installs a build into a temporary DESTDIR under a prefix of its own and
# checks what a desktop user gets: valid menu entries and AppStream metadata,
# every icon at its size, manuals that render, a Debian package whose
# dependencies were found, and programs that answer --version and open their
# window from the install tree with the build tree moved away.
#   scripts/check-install.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)

programs=(harmonette tweetle)
icon_sizes=(16 22 24 32 48 64 128 256)
prefix=/opt/voice-effects
work=$(mktemp -d "${TMPDIR:-/tmp}/ve-install.XXXXXX")
moved=""
cleanup() {
  if [ -n "$moved" ]; then mv "$moved" "$build"; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "check-install: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "check-install: ok: $*"; }

dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >"$work/install.log"
root=$dest$prefix
stray=$(cd "$dest" && find . -type f ! -path ".$prefix/*")
if [ -n "$stray" ]; then fail "installed outside the prefix: $stray"; else pass "everything under DESTDIR$prefix"; fi

for program in "${programs[@]}"; do
  id=org.example.$program
  desktop=$root/share/applications/$id.desktop
  metainfo=$root/share/metainfo/$id.metainfo.xml
  manual=$root/share/man/man1/$program.1.gz

  [ -x "$root/bin/$program" ] && pass "$program in bin/" || fail "$program missing from bin/"

  if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    pass "$id.desktop is valid"
  else
    fail "$id.desktop: ${out:-missing}"
  fi
  grep -qx "Exec=$program" "$desktop" || fail "$id.desktop does not start $program"
  grep -qx "Icon=$id" "$desktop" || fail "$id.desktop does not name the icon $id"

  if out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1); then
    pass "$id.metainfo.xml is valid"
  else
    fail "$id.metainfo.xml: $out"
  fi
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "$id.metainfo.xml does not launch $id.desktop"
  # Each screenshot named in the metadata is committed, at the size it states.
  while read -r width height name; do
    shot=$source_dir/data/screenshots/$name
    if [ ! -f "$shot" ]; then
      fail "$id.metainfo.xml names $name, which is not in data/screenshots"
    elif ! file -b "$shot" | grep -q "PNG image data, $width x $height,"; then
      fail "$name is not a $width x $height PNG: $(file -b "$shot")"
    else
      pass "screenshot $name is $width x $height"
    fi
  done < <(sed -n 's|.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">https://[^<]*/\([^/<]*\)</image>.*|\1 \2 \3|p' "$metainfo")

  for size in "${icon_sizes[@]}"; do
    icon=$root/share/icons/hicolor/${size}x${size}/apps/$id.png
    if [ ! -f "$icon" ]; then
      fail "no ${size}px icon for $program"
    elif ! file -b "$icon" | grep -q "^PNG image data, $size x $size,"; then
      fail "$icon: $(file -b "$icon")"
    fi
  done
  pass "$program icons at ${icon_sizes[*]} px"

  # groff's warnings go to standard error; a clean manual has none.
  if MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" >"$work/$program.txt" 2>"$work/$program.err" &&
    [ ! -s "$work/$program.err" ] && grep -q "^NAME" "$work/$program.txt" &&
    grep -q "^ *$program - " "$work/$program.txt"; then
    pass "man $program renders"
  else
    fail "man $program: $(cat "$work/$program.err")"
  fi

  # Qt keeps its string literals in UTF-16, ending in a NUL; the name reaches
  # Wayland as app_id. Whatever the linker put before it does not matter.
  perl -0777 -ne 'BEGIN { $id = shift; $re = join "", map { quotemeta($_) . "\\x00" } split //, $id }
      exit(/$re\x00\x00/ ? 0 : 1)' "$id" "$root/bin/$program" ||
    fail "$program does not name its menu entry $id to the desktop"

  if readelf -d "$root/bin/$program" | grep -Eq 'RPATH|RUNPATH'; then
    fail "$program keeps a library search path: $(readelf -d "$root/bin/$program" | grep -E 'RPATH|RUNPATH')"
  fi
done

# The package: every installed file in it, and its dependencies derived from
# the programs' libraries.
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack could not build the package"
}
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n1)
if [ -n "$deb" ]; then
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libqt6widgets6 libpulse0 libasound2 libc6; do
    [[ $depends == *"$library"* ]] || fail "the package does not depend on $library: $depends"
  done
  (cd "$root" && find . -type f | sed 's|^\./|./usr/|' | sort) >"$work/installed.txt"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$work/packaged.txt"
  if diff -u "$work/installed.txt" "$work/packaged.txt" >"$work/package.diff"; then
    pass "$(basename "$deb") holds the installed files and depends on: $depends"
  else
    fail "the package and the install differ: $(cat "$work/package.diff")"
  fi
  # Debian's own checks; warnings are shown, errors fail.
  if lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian finds no error in $(basename "$deb")"
    sed 's/^/  /' "$work/lintian.log"
  else
    fail "lintian: $(cat "$work/lintian.log")"
  fi
fi

# The installed programs must not need the build tree; the sound server and
# a throw-away HOME keep the run away from the user's devices and files.
moved=$build.moved-by-check-install
mv "$build" "$moved"
eval "$("$here/sound-server.sh" start)"
mkdir -p "$work/home"
for program in "${programs[@]}"; do
  # --version needs no display; it must name the release the metadata names.
  release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' \
    "$root/share/metainfo/org.example.$program.metainfo.xml" | head -n1)
  if out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/$program" --version 2>&1) &&
    [ "$out" = "$program $release" ]; then
    pass "installed $program --version says $out without the build tree"
  else
    fail "installed $program --version said '$out', expected '$program $release'"
  fi
  status=0
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config QT_QPA_PLATFORM=offscreen \
    timeout 3 "$root/bin/$program" </dev/null >"$work/$program.out" 2>&1 || status=$?
  # 124: still running when the time was up, so it started.
  if [ "$status" -eq 124 ]; then
    pass "installed $program starts without the build tree"
  else
    fail "installed $program ended with status $status: $(cat "$work/$program.out")"
  fi
done
"$here/sound-server.sh" stop
mv "$moved" "$build"
moved=""

if [ "$failures" -ne 0 ]; then
  echo "check-install: $failures check(s) failed" >&2
  exit 1
fi
echo "check-install: the install is complete"
