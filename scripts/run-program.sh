#!/usr/bin/env bash
# Starts one of the programs from a build directory. Without a display it
# runs under a virtual X server; without a reachable sound server it starts
# the project's private one (virtual devices), so it works on a bare machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build dir}
program=${2:?program name}
shift 2
exe=$(find "$build" -maxdepth 2 -type f -name "$program" -perm -u+x | head -n1)
if [ -z "$exe" ]; then
  echo "$program is not built yet; running the engine benchmarks instead" >&2
  exec "$here/run-bench.sh" "$build"
fi
if ! pactl info >/dev/null 2>&1; then
  eval "$("$here/sound-server.sh" start)"
  trap '"$here/sound-server.sh" stop' EXIT
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a "$exe" "$@"
else
  "$exe" "$@"
fi
