#!/usr/bin/env bash
# Runs the test suites of the given build directories with a private sound
# server (virtual devices) and the offscreen Qt platform.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  exec "$here/with-runtime-dir.sh" "$0" "$@"
fi
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR...]" >&2; exit 2; }

# shellcheck source=sound-server.sh
eval "$("$here/sound-server.sh" start)"
trap '"$here/sound-server.sh" stop' EXIT

export QT_QPA_PLATFORM=offscreen
status=0
for dir in "$@"; do
  echo "== tests in $dir"
  if ! ctest --test-dir "$dir" --output-on-failure --no-tests=error -j 2 --timeout 300; then
    status=1
  fi
done
exit $status
