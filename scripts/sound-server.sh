#!/usr/bin/env bash
# A private PulseAudio server with virtual devices, for the tests (the rig)
# or for running and measuring the programs (run).
#
#   eval "$(scripts/sound-server.sh start [rig|run])"   # prints the exports for clients
#   scripts/sound-server.sh stop              # uses VE_SOUND_DIR from start
#
# rig (the default): devices all on one stereo null sink "ve_rig" so that both
# sides share a clock:
#   ve_micfeed  sink (mono) into which tests play their signal; it lands on the
#               rig's left channel
#   ve_mic      source (mono, default input): the rig's left channel
#   ve_speaker  sink (mono, default output): the rig's right channel; record
#               it from ve_speaker.monitor
# Recording ve_rig.monitor gives microphone (left) and speaker (right) sample
# by sample, for latency measurements. A silent low-latency keeper stream stops
# the null sink from rendering seconds ahead, so a new capture stream gets data
# within tens of milliseconds. VE_SOUND_NO_MODULES=1 starts a server that
# refuses to load or unload modules once it runs.
#
# run: one microphone and one speaker and nothing else, so that tweetle starts
# by itself. The speaker is a null sink with two channels: "mono" takes what
# the programs play, and "aux0", which no program reaches because the server
# does not remix channels, feeds the microphone:
#   ve_speaker  sink (default output); play into the microphone with
#               pacat --device=ve_speaker --channels=1 --channel-map=aux0 --no-remix
#   ve_mic      source (mono, default input): the speaker's aux0 channel
# Recording ve_speaker.monitor with --channel-map=aux0,mono --no-remix gives
# microphone (left) and speaker (right) on one clock, as on the rig.
set -euo pipefail

rig_script() {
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

run_script() {
  cat <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/run/native
load-module module-null-sink sink_name=ve_speaker rate=44100 channels=2 channel_map=aux0,mono sink_properties="device.description='Virtual Speaker'"
load-module module-remap-source source_name=ve_mic master=ve_speaker.monitor channels=1 channel_map=mono master_channel_map=aux0 remix=no source_properties="device.description='Virtual Microphone'"
set-default-sink ve_speaker
set-default-source ve_mic
PA
}

start() {
  local mode=${1:-rig} dir keeper
  case $mode in
    rig) keeper=ve_rig ;;
    run) keeper=ve_speaker ;;
    *) echo "usage: $0 start [rig|run]" >&2; exit 2 ;;
  esac
  dir=$(mktemp -d "${TMPDIR:-/tmp}/ve-snd.XXXXXX")
  chmod 700 "$dir"
  mkdir -m 700 "$dir/home" "$dir/run"
  "${mode}_script" >"$dir/server.pa"
  if [ "$mode" = run ]; then
    # Without remixing a mono stream reaches only the "mono" channel.
    mkdir -p "$dir/home/.config/pulse"
    echo "enable-remixing = no" >"$dir/home/.config/pulse/daemon.conf"
  fi
  local flags=()
  if [ "${VE_SOUND_NO_MODULES:-}" = 1 ]; then flags+=(--disallow-module-loading); fi
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
    pulseaudio --daemonize=no -n -F "$dir/server.pa" --exit-idle-time=-1 "${flags[@]}" \
      --log-target=file:"$dir/server.log" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/server.pid"
  local server="unix:$dir/run/native"
  local i
  for i in $(seq 100); do
    if PULSE_SERVER=$server pactl info >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  PULSE_SERVER=$server pactl info >/dev/null 2>&1 || { echo "sound server did not start" >&2; cat "$dir/server.log" >&2 || true; exit 1; }
  PULSE_SERVER=$server pacat --playback --device=$keeper --latency-msec=20 \
    --rate=44100 --channels=1 --format=s16le /dev/zero </dev/null >/dev/null 2>&1 &
  echo $! >>"$dir/keepers.pid"
  sleep 2.5
  echo "export VE_SOUND_DIR='$dir'; export PULSE_SERVER='$server'"
}

stop() {
  local dir=${VE_SOUND_DIR:-}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  local pid
  for pid in $(cat "$dir/keepers.pid" 2>/dev/null) $(cat "$dir/server.pid" 2>/dev/null); do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $(cat "$dir/server.pid" 2>/dev/null); do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  [ -n "${VE_SOUND_KEEP:-}" ] || rm -rf "$dir"
}

case ${1:-} in
  start) start "${2:-rig}" ;;
  stop) stop ;;
  *) echo "usage: $0 start [rig|run] | stop" >&2; exit 2 ;;
esac
