#!/usr/bin/env bash
# Runs a command with XDG_RUNTIME_DIR set. Where the session has none (a bare
# machine, CI, an SSH session without a login manager), Qt would warn in every
# program and test; this gives them a private 0700 directory for the run and
# removes it afterwards.
#   scripts/with-runtime-dir.sh COMMAND [ARGS...]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 COMMAND [ARGS...]" >&2; exit 2; }
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ]; then
  exec "$@"
fi
XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/ve-runtime.XXXXXX")
chmod 700 "$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
status=0
"$@" || status=$?
exit $status
