# Sourced by the run and measuring scripts: a virtual X server of our own.
#
#   ve_start_virtual_display WORK_DIR   # exports DISPLAY and XAUTHORITY
#   ve_stop_virtual_display
#
# It takes a free display number and a cookie of its own, as xvfb-run does,
# and runs in a session of its own, so that a Ctrl-C meant for the program
# does not end the server under the program's feet; -displayfd tells when it
# accepts clients.

ve_xvfb_pid=

ve_start_virtual_display() {
  local work=$1 n i
  export XAUTHORITY=$work/Xauthority
  : >"$XAUTHORITY"
  for n in $(seq 99 199); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    xauth -q -f "$XAUTHORITY" add ":$n" . "$(mcookie)"
    : >"$work/display"
    setsid Xvfb ":$n" -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x800x24 -displayfd 3 \
      3>"$work/display" </dev/null >"$work/xvfb.log" 2>&1 &
    ve_xvfb_pid=$!
    for i in $(seq 200); do
      [ -s "$work/display" ] && break
      kill -0 "$ve_xvfb_pid" 2>/dev/null || break
      sleep 0.05
    done
    if [ -s "$work/display" ]; then
      export DISPLAY=:$n
      unset WAYLAND_DISPLAY
      return 0
    fi
    # Another server took the number first: try the next one.
    ve_stop_virtual_display
  done
  echo "no virtual display could be started" >&2
  cat "$work/xvfb.log" >&2 || true
  return 1
}

ve_stop_virtual_display() {
  [ -n "$ve_xvfb_pid" ] || return 0
  kill "$ve_xvfb_pid" 2>/dev/null || true
  wait "$ve_xvfb_pid" 2>/dev/null || true
  ve_xvfb_pid=
}
