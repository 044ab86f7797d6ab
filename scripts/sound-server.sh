#!/usr/bin/env bash
# A private sound server with virtual devices, for the tests (the rig) or for
# running and measuring the programs (run). VE_SOUND_SERVER picks the server:
# pulseaudio (the default) or pipewire (PipeWire with pipewire-pulse and
# WirePlumber). Either runs on its own runtime folder, configuration and
# home, touches nothing of the user's and needs no session bus.
#
#   eval "$(scripts/sound-server.sh start [rig|run])"   # prints the exports for clients
#   scripts/sound-server.sh stop              # uses VE_SOUND_DIR from start
#   scripts/sound-server.sh restart           # killed and started again, same socket
#
# The exports: VE_SOUND_DIR, PULSE_SERVER, VE_SOUND_SERVER, and on PipeWire
# PIPEWIRE_REMOTE for its own tools (pw-link, pw-cat).
#
# rig (the default): microphone and speaker on one clock, for latency
# measurements:
#   ve_micfeed  sink (mono) into which tests play their signal; it is what the
#               microphone hears
#   ve_mic      source (mono, default input)
#   ve_speaker  sink (mono, default output); record it from ve_speaker.monitor
#   ve_rig      stereo sink whose monitor ve_rig.monitor gives microphone (left)
#               and speaker (right) sample by sample
# On PulseAudio all are remapped channels of ve_rig. PipeWire ignores the
# no-remix channel maps, so there ve_mic is a virtual source
# (media.class=Audio/Source/Virtual) fed from ve_micfeed's monitor, and ve_mic
# and ve_speaker's monitor are linked into ve_rig, all with pw-link; linked
# nodes run on one driver, so one clock. A silent low-latency keeper stream
# stops the null sink from rendering seconds ahead, so a new capture stream
# gets data within tens of milliseconds. VE_SOUND_NO_MODULES=1 starts a server
# that refuses to load or unload modules once it runs (PulseAudio only:
# pipewire-pulse has no such switch, and the start fails).
#
# run: one microphone and one speaker and nothing else, so that tweetle starts
# by itself.
# On PulseAudio the speaker is a null sink with two channels: "mono" takes
# what the programs play, and "aux0", which no program reaches because the
# server does not remix channels, feeds the microphone:
#   ve_speaker  sink (default output); play into the microphone with
#               pacat --device=ve_speaker --channels=1 --channel-map=aux0 --no-remix
#   ve_mic      source (mono, default input): the speaker's aux0 channel
# Recording ve_speaker.monitor with --channel-map=aux0,mono --no-remix gives
# microphone (left) and speaker (right) on one clock, as on the rig.
# On PipeWire ve_speaker (mono) and ve_mic (virtual source) are the devices
# the programs see; ve_micfeed and ve_rig are linked as on the rig but of the
# class Audio/Sink/Internal, which pipewire-pulse does not list, so only
# PipeWire's own clients reach them:
#   pw-cat --playback --target=ve_micfeed ...                       the microphone
#   pw-cat --record --target=ve_rig -P '{ stream.capture.sink=true }' --channels=2 ...
set -euo pipefail

pa_rig_script() {
  cat <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=ve_rig rate=44100 channels=2 channel_map=front-left,front-right sink_properties="device.description='Virtual Rig'"
load-module module-remap-sink sink_name=ve_micfeed master=ve_rig channels=1 channel_map=mono master_channel_map=front-left remix=no sink_properties="device.description='Virtual Microphone Feed'"
load-module module-remap-sink sink_name=ve_speaker master=ve_rig channels=1 channel_map=mono master_channel_map=front-right remix=no sink_properties="device.description='Virtual Speaker'"
load-module module-remap-source source_name=ve_mic master=ve_rig.monitor channels=1 channel_map=mono master_channel_map=front-left remix=no source_properties="device.description='Virtual Microphone'"
set-default-sink ve_speaker
set-default-source ve_mic
PA
}

pa_run_script() {
  cat <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=ve_speaker rate=44100 channels=2 channel_map=aux0,mono sink_properties="device.description='Virtual Speaker'"
load-module module-remap-source source_name=ve_mic master=ve_speaker.monitor channels=1 channel_map=mono master_channel_map=aux0 remix=no source_properties="device.description='Virtual Microphone'"
set-default-sink ve_speaker
set-default-source ve_mic
PA
}

# Waits up to 10 s for a server to answer pactl.
wait_for_pulse() {
  local i
  for i in $(seq 100); do
    if PULSE_SERVER=$server pactl info >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  PULSE_SERVER=$server pactl info >/dev/null 2>&1
}

start_pulseaudio() {
  "pa_${mode}_script" >"$dir/server.pa"
  if [ "$mode" = run ]; then
    # Without remixing a mono stream reaches only the "mono" channel.
    mkdir -p "$dir/home/.config/pulse"
    echo "enable-remixing = no" >"$dir/home/.config/pulse/daemon.conf"
  fi
  launch_pulseaudio
}

# Starts PulseAudio from the files in $dir and waits until it answers.
launch_pulseaudio() {
  local flags=()
  if [ "${VE_SOUND_NO_MODULES:-}" = 1 ]; then flags+=(--disallow-module-loading); fi
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
    pulseaudio --daemonize=no -n -F "$dir/server.pa" --exit-idle-time=-1 "${flags[@]}" \
      --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  wait_for_pulse || { echo "sound server did not start" >&2; cat "$dir/server.log" >&2 || true; exit 1; }
}

# The daemon, the session manager and the PulseAudio server, each with a
# configuration of our own: only the modules they need (no D-Bus, no ALSA,
# Bluetooth, camera or portal), one rate for the whole graph.
pw_configs() {
  mkdir -p "$dir/conf" "$dir/home/.config/wireplumber/main.lua.d" \
    "$dir/home/.config/wireplumber/bluetooth.lua.d"
  cat >"$dir/conf/pipewire.conf" <<'PW'
context.properties = {
    link.max-buffers = 16
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver
                 priority.driver = 19000 node.group = pipewire.freewheel node.freewheel = true } }
]
PW
  cat >"$dir/conf/pipewire-pulse.conf" <<PW
context.properties = { support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt args = { nice.level = -11 } flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { } }
]
pulse.properties = {
    server.address = [ "unix:$dir/run/native" ]
}
PW
  # Loaded after the packaged settings (50-*) and before they are enabled (90-*).
  cat >"$dir/home/.config/wireplumber/main.lua.d/89-ve-private-server.lua" <<'WP'
alsa_monitor.enabled = false
alsa_monitor.properties["alsa.reserve"] = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
WP
  echo 'bluez_monitor.enabled = false' >"$dir/home/.config/wireplumber/bluetooth.lua.d/89-ve-private-server.lua"
}

start_pipewire() {
  if [ "${VE_SOUND_NO_MODULES:-}" = 1 ]; then
    echo "pipewire-pulse cannot refuse modules (VE_SOUND_NO_MODULES=1)" >&2
    exit 1
  fi
  pw_configs
  # Own runtime folder, configuration and state; never the user's session bus.
  local -a env=(env -u DBUS_SESSION_BUS_ADDRESS -u PIPEWIRE_REMOTE -u PULSE_SERVER
    HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PIPEWIRE_RUNTIME_DIR="$dir/run"
    XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state"
    XDG_DATA_HOME="$dir/home/.local/share" DISPLAY= WAYLAND_DISPLAY=)
  "${env[@]}" pipewire -c "$dir/conf/pipewire.conf" </dev/null >"$dir/pipewire.log" 2>&1 &
  echo $! >"$dir/daemon.pid"
  local i
  for i in $(seq 100); do
    [ -S "$dir/run/pipewire-0" ] && break
    sleep 0.05
  done
  "${env[@]}" wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
  echo $! >>"$dir/daemon.pid"
  "${env[@]}" pipewire -c "$dir/conf/pipewire-pulse.conf" </dev/null >"$dir/server.log" 2>&1 &
  echo $! >"$dir/server.pid"
  wait_for_pulse || {
    echo "sound server did not start" >&2
    cat "$dir/pipewire.log" "$dir/wireplumber.log" "$dir/server.log" >&2 || true
    exit 1
  }
  local feed_class=Audio/Sink
  [ "$mode" = rig ] || feed_class=Audio/Sink/Internal
  local mono=(rate=44100 channels=1 channel_map=mono)
  {
    pa load-module module-null-sink sink_name=ve_micfeed "${mono[@]}" media.class="$feed_class" \
      sink_properties="\"device.description='Virtual Microphone Feed'\""
    pa load-module module-null-sink sink_name=ve_mic "${mono[@]}" media.class=Audio/Source/Virtual \
      sink_properties="\"device.description='Virtual Microphone'\""
    pa load-module module-null-sink sink_name=ve_speaker "${mono[@]}" media.class=Audio/Sink \
      sink_properties="\"device.description='Virtual Speaker'\""
    pa load-module module-null-sink sink_name=ve_rig rate=44100 channels=2 channel_map=front-left,front-right \
      media.class="$feed_class" sink_properties="\"device.description='Virtual Rig' priority.driver=30000\""
  } >/dev/null
  # ve_rig drives the graph (priority.driver): a suspended microphone or
  # speaker then stops alone, as on PulseAudio, and the rest keeps its clock.
  # WirePlumber gives the nodes their ports; link them once they are there.
  local -a links=(ve_micfeed:monitor_MONO ve_mic:input_MONO
    ve_mic:capture_MONO ve_rig:playback_FL
    ve_speaker:monitor_MONO ve_rig:playback_FR)
  local ports
  for i in $(seq 100); do
    ports=$(PIPEWIRE_REMOTE=$dir/run/pipewire-0 pw-link -io 2>/dev/null || true)
    local missing=0 port
    for port in "${links[@]}"; do
      grep -qx "$port" <<<"$ports" || missing=1
    done
    [ "$missing" = 1 ] || break
    sleep 0.1
  done
  for ((i = 0; i < ${#links[@]}; i += 2)); do
    PIPEWIRE_REMOTE=$dir/run/pipewire-0 pw-link "${links[i]}" "${links[i + 1]}" || {
      echo "could not link ${links[i]} to ${links[i + 1]}" >&2
      exit 1
    }
  done
  pa set-default-sink ve_speaker
  pa set-default-source ve_mic
}

pa() { PULSE_SERVER=$server pactl "$@"; }

# Whether `pid` still runs as a process this script started for $dir (each
# gets the folder in its environment): a number in a pid file may belong to
# another process by now, which is never signalled.
ours() {
  local state
  state=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  state=${state##*) }
  [ "${state%% *}" != Z ] || return 1
  grep -qzF "$dir/run" "/proc/$1/environ" 2>/dev/null
}

start() {
  local keeper
  mode=${1:-rig}
  case $mode in
    rig) keeper=ve_rig ;;
    run) keeper=ve_speaker ;;
    *) echo "usage: $0 start [rig|run]" >&2; exit 2 ;;
  esac
  local kind=${VE_SOUND_SERVER:-pulseaudio}
  case $kind in
    pulseaudio | pipewire) ;;
    *) echo "$0: VE_SOUND_SERVER is pulseaudio or pipewire, not '$kind'" >&2; exit 2 ;;
  esac
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ve-snd.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/home" "$dir/run"
  server="unix:$dir/run/native"
  # A start that fails half-way leaves nothing running.
  trap 'VE_SOUND_DIR=$dir stop' ERR
  "start_$kind"
  # A layout that did not load fully is no server to test on.
  local want
  for want in sinks:ve_speaker sources:ve_mic; do
    if ! pa list short "${want%%:*}" | cut -f2 | grep -qx "${want#*:}"; then
      echo "sound server without ${want#*:}:" >&2
      cat "$dir"/*.log >&2 || true
      VE_SOUND_DIR=$dir stop
      exit 1
    fi
  done
  # On PipeWire the keeper plays into the speaker: ve_rig of the run layout
  # is not a sink that pipewire-pulse shows.
  [ "$kind" = pulseaudio ] || keeper=ve_speaker
  echo "$kind $mode $keeper" >"$dir/layout"
  start_keeper
  trap - ERR
  sleep 2.5
  local exports="export VE_SOUND_DIR='$dir'; export PULSE_SERVER='$server'; export VE_SOUND_SERVER='$kind'"
  [ "$kind" = pulseaudio ] || exports+="; export PIPEWIRE_REMOTE='$dir/run/pipewire-0'"
  echo "$exports"
}

start_keeper() {
  PULSE_SERVER=$server pacat --playback --device="$keeper" --latency-msec=20 \
    --rate=44100 --channels=1 --format=s16le /dev/zero </dev/null >/dev/null 2>&1 &
  echo $! >>"$dir/keepers.pid"
}

# Kills the server of VE_SOUND_DIR as a crash would (on PipeWire the daemon
# and session manager too), waits until it is gone, and after
# VE_SOUND_DOWN_SECONDS (default 0) starts it again on the same socket with
# the same layout. Prints the time it answered again (seconds since the
# epoch, with nanoseconds).
restart() {
  dir=${VE_SOUND_DIR:-}
  [ -n "$dir" ] && [ -f "$dir/layout" ] || { echo "VE_SOUND_DIR is not a server's folder" >&2; exit 2; }
  local kind keeper pid
  read -r kind mode keeper <"$dir/layout"
  server="unix:$dir/run/native"
  for pid in $(cat "$dir/server.pid" "$dir/daemon.pid" 2>/dev/null || true); do
    ours "$pid" || continue
    kill -9 "$pid" 2>/dev/null || true
    for _ in $(seq 100); do ours "$pid" || break; sleep 0.05; done
    ! ours "$pid" || { echo "$0: process $pid did not end" >&2; exit 1; }
  done
  # The killed PulseAudio's pid file: its number, once another process has
  # it, would make the new server refuse to start.
  rm -f "$dir/run/pulse/pid"
  for pid in $(cat "$dir/keepers.pid" 2>/dev/null || true); do
    ! ours "$pid" || kill "$pid" 2>/dev/null || true
  done
  : >"$dir/keepers.pid"
  sleep "${VE_SOUND_DOWN_SECONDS:-0}"
  case $kind in
    pulseaudio) launch_pulseaudio ;;
    pipewire)
      # The daemon's socket is left behind by the kill; the wait for the new
      # one must not find it.
      rm -f "$dir/run/pipewire-0" "$dir/run/pipewire-0-manager"
      start_pipewire
      ;;
  esac
  start_keeper
  date +%s.%N
}

stop() {
  local dir=${VE_SOUND_DIR:-}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  local pid pids
  # Clients first, then the PulseAudio server, then PipeWire's session
  # manager and daemon.
  pids="$(cat "$dir/keepers.pid" "$dir/server.pid" "$dir/daemon.pid" 2>/dev/null || true)"
  for pid in $pids; do
    ! ours "$pid" || kill "$pid" 2>/dev/null || true
  done
  for pid in $pids; do
    for _ in $(seq 50); do ours "$pid" || break; sleep 0.1; done
    ! ours "$pid" || kill -9 "$pid" 2>/dev/null || true
  done
  [ -n "${VE_SOUND_KEEP:-}" ] || rm -rf "$dir"
}

case ${1:-} in
  start) start "${2:-rig}" ;;
  stop) stop ;;
  restart) restart ;;
  *) echo "usage: $0 start [rig|run] | stop | restart" >&2; exit 2 ;;
esac
