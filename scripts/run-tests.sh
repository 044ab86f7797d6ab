#!/usr/bin/env bash
# Runs the test suites of the given build directories with the offscreen Qt
# platform, each suite on a private sound server (virtual devices) of its own
# and with a home and runtime folder of its own. Several suites run side by
# side: most of a suite's time is spent waiting on the sound server, so two
# suites on two servers take little longer than one.
#   scripts/run-tests.sh SUITE [SUITE...]
# A SUITE is a build directory, whose tests run on PulseAudio, or
# pipewire:BUILD_DIR, which runs only that build's tests whose outcome can
# differ by sound server (label "server-pipewire") on PipeWire with pipewire-pulse.
# A build configured with -DVE_SANITIZE=ON leaves out the tests labelled
# "once": they start real programs or run long and are wall-clock bound, so
# the normal build runs them alone (see the README, "What runs where").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ve-tests.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One suite: its own server, home and runtime folder; output into its log.
suite() {
  local dir=$1 top=$2
  local -a only=()
  export VE_SOUND_SERVER=pulseaudio
  case $dir in
    pipewire:*) dir=${dir#pipewire:}; VE_SOUND_SERVER=pipewire; only=(-L pipewire) ;;
  esac
  mkdir -m 700 "$top/home" "$top/run"
  export HOME="$top/home" XDG_RUNTIME_DIR="$top/run" QT_QPA_PLATFORM=offscreen
  # Nothing of the desktop's: not its session bus either, where the programs
  # under test would offer their remote control beside a running tweetle.
  unset XDG_CONFIG_HOME PIPEWIRE_REMOTE DBUS_SESSION_BUS_ADDRESS
  eval "$("$here/sound-server.sh" start)"
  # shellcheck disable=SC2064  # the server's folder is known now
  trap "VE_SOUND_DIR='$VE_SOUND_DIR' '$here/sound-server.sh' stop" EXIT
  local exclude=()
  if grep -q '^VE_SANITIZE:BOOL=ON' "$dir/CMakeCache.txt" 2>/dev/null; then
    exclude=(-LE once)
  fi
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j 2 --timeout 300 "${only[@]}" "${exclude[@]}"
}

n=0
for dir in "$@"; do
  n=$((n + 1))
  mkdir -p "$work/$n"
  (suite "$dir" "$work/$n") >"$work/$n.log" 2>&1 &
  pids+=($!)
done

status=0
n=0
for dir in "$@"; do
  n=$((n + 1))
  if wait "${pids[$((n - 1))]}"; then result=passed; else result=FAILED; status=1; fi
  case $dir in
    pipewire:*) echo "== tests on the sound server in ${dir#pipewire:}, on PipeWire: $result" ;;
    *) echo "== tests in $dir: $result" ;;
  esac
  cat "$work/$n.log"
done
pids=()
exit $status
