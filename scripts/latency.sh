#!/usr/bin/env bash
# Measures a program's microphone-to-speaker delay, its processor load and
# its memory, on the private run server under a virtual display with the
# window shown.
#
#   scripts/latency.sh PROGRAM [ARGS...] [--minutes N] [--seconds S]
#                      [--build DIR] [--max-ms MS] [--stall] [--tone MINUTES]
#                      [--hogs N] [-- PROGRAM-ARGS...]
#
#   PROGRAM   tweetle or harmonette from the build directory (--build, else
#             $VE_BUILD, else build/), or copy: a record stream of the
#             microphone piped into a play stream of the speaker, both at
#             20 ms, as the baseline of the server's own delay; or engine:
#             tweetle's engine alone with an ideal device (bench/engine_delay),
#             its own delay at the pitch in ARGS (default 6; then classic or
#             natural, default classic), with no server
#   ARGS      passed to the program; for harmonette, --voices ticks all four
#             voices (sliders at 80, 90, 110 and 120). Everything after "--"
#             goes to the program as it is, e.g.
#             latency.sh tweetle 6 -- --voice natural
#   --seconds the measuring span for processor load, from the first click
#             (default 60; never shorter than the click train of 24 s)
#   --minutes measure again after N minutes of running (default: only at start)
#   --max-ms  fail when the median delay exceeds MS or half the clicks are lost
#   --stall   harmonette only: the speaker stops for 2.5 s after the 8th click;
#             prints the delay before, each click's delay after it, and how
#             long after the stall the delay was back (no click after that
#             more than 10 ms slower than the slowest before it).
#             Runs on the test rig, where the speaker stops without the
#             microphone.
#   --tone    instead of clicks, MINUTES of a 440 Hz tone into the microphone;
#             prints the gaps at the speaker (scripts/tone-gaps.py) and the
#             program's processor load over the tone
#   --hogs    N processes that only spin, at the program's priority, run
#             beside the program while it is measured (default 0)
#   --virtual-mic
#             tweetle with --tone only: the voice goes to the Tweetle
#             Microphone (and, through the server, to the speaker); the
#             gaps are also counted in what a program recording the Tweetle
#             Microphone hears
# VE_LATENCY_KEEP=1 keeps the recordings and logs in the printed directory.
# VE_SOUND_SERVER=pipewire measures on PipeWire (see sound-server.sh).
#
# The run server shows the programs one microphone and one speaker, so tweetle
# starts by itself; harmonette's Sing button is clicked for it. A train of 24 noise bursts, one a second, goes into the
# microphone; recording the speaker's monitor gives microphone and speaker on
# one clock, and scripts/click-delays.py finds each burst's delay. Load is the
# program's processor time over the span (/proc/PID/stat), memory its RSS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  exec "$here/with-runtime-dir.sh" "$0" "$@"
fi

usage() {
  echo "usage: $0 tweetle|harmonette|copy|engine [ARGS...] [--minutes N] [--seconds S] [--build DIR] [--max-ms MS] [--stall] [--tone MINUTES] [--hogs N] [--virtual-mic]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
program=$1
shift
build=${VE_BUILD:-build}
minutes=0
seconds=60
max_ms=
voices=
stall=
tone=0
hogs=0
virtual_mic=
args=()
number() { case $2 in '' | *[!0-9]*) echo "$0: $1 takes a whole number" >&2; exit 2 ;; esac; }
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) [ $# -ge 2 ] || usage; number "$1" "$2"; minutes=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; number "$1" "$2"; seconds=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --max-ms) [ $# -ge 2 ] || usage; number "$1" "$2"; max_ms=$2; shift 2 ;;
    --voices) voices=1; shift ;;
    --stall) stall=1; shift ;;
    --tone) [ $# -ge 2 ] || usage; number "$1" "$2"; tone=$2; shift 2 ;;
    --hogs) [ $# -ge 2 ] || usage; number "$1" "$2"; hogs=$2; shift 2 ;;
    --virtual-mic) virtual_mic=1; shift ;;
    --) shift; args+=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
case $program in
  tweetle) exe=$build/voicechanger/tweetle ;;
  harmonette) exe=$build/chorus/harmonette ;;
  copy) exe= ;;
  engine) exe=$build/bench/engine_delay ;;
  *) usage ;;
esac
if [ -n "$exe" ] && [ ! -x "$exe" ]; then
  echo "$0: $exe is not built" >&2
  exit 1
fi
if [ -n "$voices$stall" ] && [ "$program" != harmonette ]; then
  echo "$0: --voices and --stall are for harmonette" >&2
  exit 2
fi
if [ -n "$virtual_mic" ] && { [ "$program" != tweetle ] || [ "$tone" = 0 ]; }; then
  echo "$0: --virtual-mic is for tweetle with --tone" >&2
  exit 2
fi
# With the Tweetle Microphone, the loopback that lets the user hear it adds
# streams of its own: at least one play and two record streams.
[ -z "$virtual_mic" ] || args+=(--virtual-mic --hear-myself)

clicks=24
if [ "$program" = engine ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/ve-latency.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  pitch=${args[0]:-6}
  python3 "$here/click-delays.py" make "$work/clicks.raw" --clicks "$clicks"
  "$exe" "$pitch" ${args[1]:+"${args[1]}"} <"$work/clicks.raw" >"$work/rec.raw"
  result=$(python3 "$here/click-delays.py" measure "$work/rec.raw" --clicks "$clicks")
  python3 - "$pitch" "$result" "${args[1]:-classic}" <<'PY'
import json, sys
r = json.loads(sys.argv[2])
print(f"engine {sys.argv[1]} {sys.argv[3]}: delay median {r['median']:.0f} ms, p10 {r['p10']:.0f}, p90 {r['p90']:.0f} "
      f"({r['found']}/{r['clicks']} clicks)")
PY
  exit
fi
train_seconds=$((clicks + 1))
[ "$seconds" -ge "$train_seconds" ] || seconds=$train_seconds

work=$(mktemp -d "${TMPDIR:-/tmp}/ve-latency.XXXXXX")
pids=()
hog_pids=()  # the spinning processes of --hogs
sound_started=
# shellcheck source=virtual-display.bash
. "$here/virtual-display.bash"
cleanup() {
  local pid
  for pid in "${pids[@]}" "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ve_stop_virtual_display
  [ -z "$sound_started" ] || "$here/sound-server.sh" stop
  if [ -n "${VE_LATENCY_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The run server gives the one microphone and speaker that tweetle starts
# with by itself, but its microphone is the speaker's monitor, so a stalled
# speaker would stall it too; the stall runs on the rig (see sound-server.sh).
if [ -n "$stall" ]; then
  eval "$("$here/sound-server.sh" start rig)"
  feed=(--device=ve_micfeed --channels=1)
  monitor=(--device=ve_rig.monitor --channels=2 --channel-map=front-left,front-right)
else
  eval "$("$here/sound-server.sh" start run)"
  feed=(--device=ve_speaker --channels=1 --channel-map=aux0 --no-remix)
  monitor=(--device=ve_speaker.monitor --channels=2 --channel-map=aux0,mono --no-remix)
fi
# pipewire-pulse does not show the run layout's microphone feed and rig (see
# sound-server.sh): PipeWire's own client plays and records them, as WAV.
native=
if [ "$VE_SOUND_SERVER" = pipewire ] && [ -z "$stall" ]; then native=1; fi
sound_started=1
ve_start_virtual_display "$work"
# The programs keep their settings and recordings here, not in the user's home.
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME/veldrin"
unset QT_QPA_PLATFORM

if [ -n "$voices" ]; then
  cat >"$XDG_CONFIG_HOME/veldrin/registry.reg" <<'REG'
[HKEY_LOCAL_MACHINE\SOFTWARE\VELDRIN\FREEWARE]
"1"="80"
"2"="90"
"3"="110"
"4"="120"
REG
fi

# Play and record streams besides those of the server's own devices and keeper.
sink_inputs0=$(pactl list short sink-inputs | wc -l)
source_outputs0=$(pactl list short source-outputs | wc -l)
streams() {
  local sinks sources
  sinks=$(pactl list short sink-inputs | wc -l)
  sources=$(pactl list short source-outputs | wc -l)
  echo "$((sinks - sink_inputs0)) $((sources - source_outputs0))"
}

if [ "$program" = copy ]; then
  # The play stream runs before the record stream starts, so that no sound
  # recorded while it connects waits in the pipe for the whole run.
  mkfifo "$work/copy"
  exec 3<>"$work/copy"
  pacat --playback --device=ve_speaker --latency-msec=20 --rate=44100 --channels=1 --format=s16le --raw \
    <&3 2>"$work/program.log" &
  pids+=($!)
  for _ in $(seq 100); do
    [ "$(pactl list short sink-inputs | wc -l)" -lt 2 ] || break
    sleep 0.1
  done
  sleep 1
  pacat --record --device=ve_mic --latency-msec=20 --rate=44100 --channels=1 --format=s16le --raw \
    >&3 2>>"$work/program.log" &
  pids+=($!)
  exec 3>&-
else
  "$exe" "${args[@]}" </dev/null >"$work/program.log" 2>&1 &
  pids+=($!)
fi
main_pid=${pids[0]:-}

# The program has started its audio loop when it plays and records.
started=
for _ in $(seq 300); do
  read -r sinks sources <<<"$(streams)"
  if [ "$sinks $sources" = "1 1" ] || { [ -n "$virtual_mic" ] && [ "$sinks" -ge 1 ] && [ "$sources" -ge 2 ]; }; then
    started=1
    break
  fi
  [ -z "$main_pid" ] || kill -0 "$main_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$started" ]; then
  echo "$0: $program did not start its audio by itself (streams: $(streams))" >&2
  cat "$work/program.log" >&2 || true
  exit 1
fi

if [ "$program" = harmonette ]; then
  # harmonette opens its devices at start but sings from the Sing button on;
  # the four voice check boxes sit 40 pixels apart at (9, 168), Sing at (8, 192).
  win=$(xdotool search --sync --onlyvisible --name '^Harmonette$' | head -n1)
  if [ -n "$voices" ]; then
    for x in 16 56 96 136; do
      xdotool mousemove --window "$win" "$x" 176 click 1
    done
  fi
  xdotool mousemove --window "$win" 35 204 click 1
fi
sleep 2

# Processor time of the measured processes, in clock ticks.
cpu_ticks() {
  local total=0 pid stat
  for pid in "$@"; do
    stat=$(cat "/proc/$pid/stat")
    stat=${stat##*) }
    # Fields after the command: utime and stime are the 12th and 13th.
    read -r -a f <<<"$stat"
    total=$((total + f[11] + f[12]))
  done
  echo "$total"
}
rss_kib() {
  local total=0 pid kib
  for pid in "$@"; do
    kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
    total=$((total + kib))
  done
  echo "$total"
}

python3 "$here/click-delays.py" make "$work/clicks.raw" --clicks "$clicks"
hz=$(getconf CLK_TCK)
failed=0

start_hogs() {
  local _
  for _ in $(seq "$hogs"); do
    sh -c 'while :; do :; done' &
    hog_pids+=($!)
  done
}
stop_hogs() {
  local pid
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hog_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  hog_pids=()
}

start_recorder() {
  local rec=$1
  if [ -n "$native" ]; then
    pw-cat --record --target=ve_rig -P '{ stream.capture.sink = true }' --rate=44100 --channels=2 \
      --channel-map=FL,FR --format=s16 "$rec.wav" &
  else
    parecord "${monitor[@]}" --rate=44100 --format=s16le --raw "$rec" &
  fi
  rec_pid=$!
  if [ -n "$native" ]; then
    # The session manager links PipeWire's own recorder a while after it
    # starts; the first sound must not come before.
    for _ in $(seq 50); do
      pw-link -l 2>/dev/null | grep -A2 -x 've_rig:monitor_FR' | grep -q -- '|->' && break
      sleep 0.1
    done
  fi
  sleep 0.5
}
stop_recorder() {
  local rec=$1
  kill "$rec_pid"
  wait "$rec_pid" 2>/dev/null || true
  [ -z "$native" ] || sox "$rec.wav" -t raw -e signed -b 16 "$rec"
}
# Plays a raw mono 44100 Hz file into the microphone with a play buffer of
# MS milliseconds. For delays a short one: a long one lets the server rewind
# and re-render the sink, and the speaker then lags the microphone by more
# than the program. For gaps a long one, so that the feed itself never runs dry.
play_into_microphone() {
  local raw=$1 ms=$2
  if [ -n "$native" ]; then
    sox -t raw -r 44100 -c 1 -e signed -b 16 "$raw" "$raw.wav"
    pw-cat --playback --target=ve_micfeed --latency="${ms}ms" "$raw.wav"
  else
    pacat --playback "${feed[@]}" --latency-msec="$ms" --rate=44100 --format=s16le --raw "$raw"
  fi
}

measure_tone() {
  local rec=$work/rec-tone.raw
  local -a who=("${pids[@]}")
  /usr/bin/python3 "$here/tone-gaps.py" make "$work/tone.raw" --seconds "$((tone * 60))"
  start_recorder "$rec"
  local vmic_pid=
  if [ -n "$virtual_mic" ]; then
    parecord --device=tweetle_mic --channels=1 --rate=44100 --format=s16le --raw "$work/vmic.raw" &
    vmic_pid=$!
    sleep 0.5
  fi
  start_hogs
  local t0 c0 t1 c1
  t0=$(date +%s%N)
  c0=$(cpu_ticks "${who[@]}")
  play_into_microphone "$work/tone.raw" 250
  c1=$(cpu_ticks "${who[@]}")
  t1=$(date +%s%N)
  stop_hogs
  sleep 1
  stop_recorder "$rec"
  if [ -n "$vmic_pid" ]; then
    kill "$vmic_pid"
    wait "$vmic_pid" 2>/dev/null || true
    # The same mono recording on both sides: the tone's span, then its gaps.
    /usr/bin/python3 -c 'import sys, numpy as np
m = np.fromfile(sys.argv[1], "<i2"); s = np.empty(2 * len(m), "<i2"); s[0::2] = m; s[1::2] = m
s.tofile(sys.argv[2])' "$work/vmic.raw" "$work/vmic-both.raw"
    /usr/bin/python3 "$here/tone-gaps.py" measure "$work/vmic-both.raw" | /usr/bin/python3 -c 'import json, sys
r = json.load(sys.stdin)
if "error" in r:
    sys.exit("Tweetle Microphone: " + r["error"])
n, g, times = r["speaker_gaps"], r["speaker_gap_ms"], r["speaker_gap_times_s"]
total, longest = g["total"], g["longest"]
print(f"  Tweetle Microphone: {n} gaps ({total} ms in all, longest {longest} ms)")
if times:
    print("  its gaps at (s into its recording): " + ", ".join(str(t) for t in times))' || failed=1
  fi
  local result
  result=$(/usr/bin/python3 "$here/tone-gaps.py" measure "$rec") || failed=1
  python3 - "$program ${args[*]}${voices:+ --voices}" "$result" "$c0" "$c1" "$hz" "$t0" "$t1" "$hogs" <<'PY' || failed=1
import json, sys
name, result, c0, c1, hz, t0, t1, hogs = sys.argv[1:]
r = json.loads(result)
if "error" in r:
    print(f"{name.strip()}: {r['error']}", file=sys.stderr)
    sys.exit(1)
cpu = (int(c1) - int(c0)) / int(hz) / ((int(t1) - int(t0)) / 1e9) * 100
g = r["speaker_gap_ms"]
print(f"{name.strip()}, {r['seconds']:.0f} s of tone beside {hogs} spinning processes: "
      f"{r['speaker_gaps']} gaps at the speaker ({g['total']} ms in all, longest {g['longest']} ms), "
      f"{r['microphone_gaps']} in the feed; CPU {cpu:.1f} %")
if r["speaker_gap_times_s"]:
    print("  gaps at (s into the recording): " + ", ".join(str(t) for t in r["speaker_gap_times_s"]))
PY
}

measure() {
  local label=$1 rec=$work/rec-$1.raw
  local -a who=("${pids[@]}")
  start_recorder "$rec"
  start_hogs
  local t0 c0 t1 c1
  t0=$(date +%s%N)
  c0=$(cpu_ticks "${who[@]}")
  local stall_pid=
  if [ -n "$stall" ]; then
    # The 8th click starts 7.5 s into the train (half a second of lead).
    (sleep 8.2; pactl suspend-sink ve_speaker 1; sleep 2.5; pactl suspend-sink ve_speaker 0) &
    stall_pid=$!
  fi
  play_into_microphone "$work/clicks.raw" 20
  [ -z "$stall_pid" ] || wait "$stall_pid"
  sleep 1
  stop_recorder "$rec"
  local rest
  rest=$(((t0 + seconds * 1000000000 - $(date +%s%N)) / 1000000))
  [ "$rest" -le 0 ] || sleep "$((rest / 1000)).$(printf '%03d' $((rest % 1000)))"
  c1=$(cpu_ticks "${who[@]}")
  t1=$(date +%s%N)
  stop_hogs
  local rss
  rss=$(rss_kib "${who[@]}")
  local result
  result=$(python3 "$here/click-delays.py" measure "$rec" --clicks "$clicks") || failed=1
  python3 - "$program ${args[*]}${voices:+ --voices}" "$label" "$result" "$c0" "$c1" "$hz" "$t0" "$t1" "$rss" "$max_ms" "$stall" <<'PY' || failed=1
import json, statistics, sys
name, label, result, c0, c1, hz, t0, t1, rss, max_ms, stall = sys.argv[1:]
r = json.loads(result)
cpu = (int(c1) - int(c0)) / int(hz) / ((int(t1) - int(t0)) / 1e9) * 100 if int(rss) else None
line = f"{name.strip()} at {label}: "
if "median" in r:
    line += f"delay median {r['median']:.0f} ms, p10 {r['p10']:.0f}, p90 {r['p90']:.0f}"
    # A delay that only grows tells of play underruns that the program never makes up.
    line += f", first {r['delays'][0]:.0f}, last {r['delays'][-1]:.0f}"
else:
    line += "no delay found"
line += f" ({r['found']}/{r['clicks']} clicks)"
if cpu is not None:
    line += f"; CPU {cpu:.1f} %; RSS {int(rss) / 1024:.1f} MiB"
print(line)
if stall and r.get("times"):
    # Times from the first click (7 s before the 8th); the speaker stops
    # 8.2 s into the train, 7.7 s after the first click, for 2.5 s.
    first = r["times"][0]
    before = [d for t, d in zip(r["times"], r["delays"]) if t - first < 7.5]
    after = [(t - first - 10.2, d) for t, d in zip(r["times"], r["delays"]) if t - first > 9.5]
    if before and after:
        # Back once no later click is slower than the slowest before, give or
        # take the 10 ms of silence a play stream resumes behind: harmonette
        # wins back whole blocks only, so that much may stay.
        level = max(before)
        back = next((t for i, (t, _) in enumerate(after) if all(d <= level + 10 for _, d in after[i:])), None)
        print(f"  stall: before {statistics.median(before):.0f} ms (at most {level:.0f}); after the speaker resumed: "
              + ", ".join(f"{t:+.1f} s {d:.0f} ms" for t, d in after))
        print("  back " + (f"{max(back, 0.0):.1f} s after resuming" if back is not None else "not during the train"))
ok = "error" not in r
if "error" in r:
    print("  " + r["error"], file=sys.stderr)
if max_ms:
    # A lost click or two is the machine's load, not a fault; most must come through.
    if "median" not in r or r["median"] > float(max_ms) or 2 * r["found"] < r["clicks"]:
        print(f"  over the bound: the median delay must stay below {max_ms} ms, with most clicks found", file=sys.stderr)
        ok = False
sys.exit(0 if ok else 1)
PY
}

if [ "$tone" -gt 0 ]; then
  measure_tone
else
  measure start
fi
if [ "$tone" -eq 0 ] && [ "$minutes" -gt 0 ]; then
  sleep $((minutes * 60))
  measure "$minutes min"
fi
if [ -n "$main_pid" ] && ! kill -0 "$main_pid" 2>/dev/null; then
  echo "$0: $program ended during the measurement" >&2
  cat "$work/program.log" >&2 || true
  failed=1
fi
exit $failed
