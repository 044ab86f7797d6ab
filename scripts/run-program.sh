#!/usr/bin/env bash
# Starts one of the programs from a build directory and says in one line what
# it runs on and how to stop it.
#   scripts/run-program.sh BUILD_DIR tweetle|harmonette [ARGS...]
#
# Display: the desktop's (DISPLAY or WAYLAND_DISPLAY). VE_VIRTUAL_DISPLAY=1
# runs the window on a virtual X server (Xvfb) started here instead.
# Without any display a window nobody sees is of no use: the program then
# works in file mode on a short speech sample that it makes (espeak-ng) in
# BUILD_DIR/sample, and the line names both files.
# Sound: the desktop's server when one answers, else the private run server
# (scripts/sound-server.sh start run: one virtual microphone, one speaker).
#
# Ctrl-C reaches only the program, which closes the way its close button
# does; then the helpers started here stop, in that order, and the exit
# status is 0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  exec "$here/with-runtime-dir.sh" "$0" "$@"
fi
[ $# -ge 2 ] || { echo "usage: $0 BUILD_DIR tweetle|harmonette [ARGS...]" >&2; exit 2; }
build=$1
program=$2
shift 2
case $program in
  tweetle) exe=$build/voicechanger/tweetle ;;
  harmonette) exe=$build/chorus/harmonette ;;
  *) echo "$0: unknown program $program" >&2; exit 2 ;;
esac
[ -x "$exe" ] || { echo "$0: $exe is not built" >&2; exit 1; }

# File mode: speech in, the changed speech beside it.
run_on_files() {
  local dir=$build/sample
  local speech=$dir/speech.wav out=$dir/speech-$program.wav what
  mkdir -p "$dir"
  espeak-ng -w "$speech" "Hello. This is a short sample of speech for $program. \
Listen to how it sounds now." >/dev/null
  local -a options
  if [ "$program" = tweetle ]; then
    # The pitch of the window's command line, else its default.
    local pitch=6
    if [ $# -ge 1 ] && [[ $1 =~ ^[-+]?[0-9]+$ ]]; then pitch=$1; fi
    options=(--pitch "$pitch")
    what="shifts a spoken sample by $pitch semitones"
  else
    # Four voices a fourth and a tone above and below: a choir one hears at
    # once, where unset sliders (all at 100) would give back the speech.
    options=(--voices 75,89,112,133)
    what="sings a spoken sample with four voices (sliders 75, 89, 112, 133)"
  fi
  echo "$program: no display (DISPLAY and WAYLAND_DISPLAY are unset), so instead of a window it" \
    "$what: $speech -> $out (make run VIRTUAL=1 opens the window on a virtual display)."
  "$exe" --input "$speech" --output "$out" "${options[@]}"
}

if [ "${VE_VIRTUAL_DISPLAY:-0}" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  run_on_files "$@"
  exit
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/ve-run.XXXXXX")
sound_started=
# shellcheck source=virtual-display.bash
. "$here/virtual-display.bash"
cleanup() {
  ve_stop_virtual_display
  if [ -n "$sound_started" ]; then
    "$here/sound-server.sh" stop
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ "${VE_VIRTUAL_DISPLAY:-0}" = 0 ]; then
  display_text="on your display"
  how_to_stop="close its window or press Ctrl-C to stop it"
else
  ve_start_virtual_display "$work"
  display_text="on a virtual display ($DISPLAY, nothing is shown)"
  how_to_stop="Ctrl-C stops it"
fi

if pactl info >/dev/null 2>&1; then
  sound_text="your sound server"
else
  eval "$("$here/sound-server.sh" start run)"
  sound_started=1
  sound_text="the project's private sound server (virtual microphone and speaker, silent)"
fi

echo "$program: $display_text, with $sound_text; $how_to_stop."

status=0
if [ -t 0 ]; then
  # A foreground job of its own gets the terminal, so Ctrl-C goes to the
  # program alone and neither to make nor to this script. The trap keeps
  # bash from taking the program's death by SIGINT as its own.
  trap : INT
  set -m
  "$exe" "$@" || status=$?
  set +m
else
  "$exe" "$@" &
  pid=$!
  trap 'kill -TERM "$pid" 2>/dev/null || true' INT TERM HUP
  while :; do
    wait "$pid" && status=0 || status=$?
    kill -0 "$pid" 2>/dev/null || break
  done
  trap - INT TERM HUP
fi
# Ended by the Ctrl-C it was asked to end with.
[ "$status" -eq 130 ] && status=0
exit "$status"
