#!/usr/bin/env bash
# Restarts the private sound server again and again under a running program
# and checks that the program comes back each time by itself: no crash, no
# file descriptor, thread or server module more than before, and the delay
# from microphone to speaker back within its goal after each restart.
#
#   scripts/server-faults.sh PROGRAM [ARGS...] [--restarts N] [--down S]
#                            [--build DIR] [--max-ms MS]
#
#   PROGRAM     tweetle or harmonette from the build directory (--build, else
#               $VE_BUILD, else build/); ARGS are passed to it
#   --restarts  how many times the server is killed and started again (default 100)
#   --down      seconds the server stays away each time (default 0.5)
#   --max-ms    the delay goal: every click after a restart must come through
#               within MS (default 600, the bound of the delay test)
#
# Runs on the private run server (scripts/sound-server.sh) under a virtual
# display, as scripts/latency.sh does. Each round: the server is killed as a
# crash would and started again on the same socket; then 1.5 s of noise and
# four clicks go into the microphone while the speaker's monitor is
# recorded. Printed per round: when the speaker had sound again, counted from
# the server's answer (this includes the test feed's own connection) and
# from the first sound at the microphone, and the clicks' delays (the
# recording's start is taken just before its recorder connects, so the first
# figure may be a few tens of milliseconds early). At the end:
# the medians and worst cases, the program's descriptors, threads and
# modules before and after, and its processor load before and after.
# Exit status 1 when any round failed one of the checks. A tool for long runs
# (nice -n 19), not part of make test.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  exec "$here/with-runtime-dir.sh" "$0" "$@"
fi

usage() {
  echo "usage: $0 tweetle|harmonette [ARGS...] [--restarts N] [--down S] [--build DIR] [--max-ms MS]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
program=$1
shift
build=${VE_BUILD:-build}
restarts=100
down=0.5
max_ms=600
args=()
number() { case $2 in '' | *[!0-9]*) echo "$0: $1 takes a whole number" >&2; exit 2 ;; esac; }
while [ $# -gt 0 ]; do
  case $1 in
    --restarts) [ $# -ge 2 ] || usage; number "$1" "$2"; restarts=$2; shift 2 ;;
    --down)
      [ $# -ge 2 ] || usage
      case $2 in '' | *[!0-9.]* | *.*.*) echo "$0: --down takes seconds" >&2; exit 2 ;; esac
      down=$2; shift 2 ;;
    --build) [ $# -ge 2 ] || usage; build=$2; shift 2 ;;
    --max-ms) [ $# -ge 2 ] || usage; number "$1" "$2"; max_ms=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
case $program in
  tweetle) exe=$build/voicechanger/tweetle ;;
  harmonette) exe=$build/chorus/harmonette ;;
  *) usage ;;
esac
[ -x "$exe" ] || { echo "$0: $exe is not built" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ve-faults.XXXXXX")
main_pid=
sound_started=
# shellcheck source=virtual-display.bash
. "$here/virtual-display.bash"
cleanup() {
  if [ -n "$main_pid" ]; then kill "$main_pid" 2>/dev/null || true; wait "$main_pid" 2>/dev/null || true; fi
  ve_stop_virtual_display
  [ -z "$sound_started" ] || "$here/sound-server.sh" stop
  if [ -n "${VE_FAULTS_KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

eval "$("$here/sound-server.sh" start run)"
sound_started=1
feed=(--device=ve_speaker --channels=1 --channel-map=aux0 --no-remix)
monitor=(--device=ve_speaker.monitor --channels=2 --channel-map=aux0,mono --no-remix)
# pipewire-pulse does not show the run layout's microphone feed and rig (see
# sound-server.sh): PipeWire's own client plays and records them, as WAV.
native=
[ "${VE_SOUND_SERVER:-}" != pipewire ] || native=1
ve_start_virtual_display "$work"
export HOME=$work/home XDG_CONFIG_HOME=$work/config
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
unset QT_QPA_PLATFORM

# What the server holds without the program: its streams and modules.
modules_alone=$(pactl list short modules | wc -l)
streams() {
  echo "$(pactl list short sink-inputs | wc -l) $(pactl list short source-outputs | wc -l)"
}
streams_alone=$(streams)

"$exe" "${args[@]}" </dev/null >"$work/program.log" 2>&1 &
main_pid=$!
# Running once it plays and records besides the keeper.
read -r s0 r0 <<<"$streams_alone"
running() {
  local s r
  read -r s r <<<"$(streams)"
  [ "$s" -gt "$s0" ] && [ "$r" -gt "$r0" ]
}
for _ in $(seq 300); do
  running && break
  kill -0 "$main_pid" 2>/dev/null || break
  sleep 0.1
done
running || { echo "$0: $program did not start its audio" >&2; cat "$work/program.log" >&2; exit 1; }
if [ "$program" = harmonette ]; then
  # Sing sits at (8, 192), 55 x 25 (see scripts/latency.sh).
  win=$(xdotool search --sync --onlyvisible --name '^Harmonette$' | head -n1)
  xdotool mousemove --window "$win" 35 204 click 1
fi
sleep 2

# The signal of one round: noise, a pause, then four clicks 0.4 s apart.
python3 - "$work/round.raw" <<'PY'
import array, random, sys
rate = 44100
rng = random.Random(11)
out = array.array("h")
noise = int(1.5 * rate)
for i in range(noise):
    gain = min(1.0, (i + 1) / 44, (noise - i) / 44)
    out.append(int(rng.uniform(-1, 1) * 12000 * gain))
out.extend([0] * int(0.5 * rate))
burst = int(0.03 * rate)
for _ in range(4):
    for i in range(burst):
        gain = min(1.0, (i + 1) / 44, (burst - i) / 44)
        out.append(int(rng.uniform(-1, 1) * 16000 * gain))
    out.extend([0] * (int(0.4 * rate) - burst))
out.extend([0] * int(0.3 * rate))
open(sys.argv[1], "wb").write(out.tobytes())
PY
[ -z "$native" ] || sox -t raw -r 44100 -c 1 -e signed -b 16 "$work/round.raw" "$work/round.wav"

cpu_ticks() {
  local stat
  stat=$(cat "/proc/$1/stat")
  stat=${stat##*) }
  read -r -a f <<<"$stat"
  echo $((f[11] + f[12]))
}
counts() {
  local fds threads
  # Not the toolkit's icon cache, which it opens once when it first needs an
  # icon (the loss's box or title), not once per restart.
  fds=$(find "/proc/$main_pid/fd" -mindepth 1 -maxdepth 1 -not -lname '*/icon-theme.cache' | wc -l)
  threads=$(find "/proc/$main_pid/task" -mindepth 1 -maxdepth 1 | wc -l)
  echo "$fds $threads $(($(pactl list short modules | wc -l) - modules_alone))"
}
cpu_percent() {
  local c0 c1 t0 t1 hz
  hz=$(getconf CLK_TCK)
  c0=$(cpu_ticks "$main_pid"); t0=$(date +%s%N)
  sleep "$1"
  c1=$(cpu_ticks "$main_pid"); t1=$(date +%s%N)
  python3 -c "print(f'{($c1 - $c0) / $hz / (($t1 - $t0) / 1e9) * 100:.1f}')"
}

# One round of sound: the speaker's monitor recorded while the signal plays.
# Prints the recording's start (seconds since the epoch).
play_round() {
  local rec=$1 start
  if [ -n "$native" ]; then
    pw-cat --record --target=ve_rig -P '{ stream.capture.sink = true }' --rate=44100 --channels=2 \
      --channel-map=FL,FR --format=s16 "$rec.wav" &
  else
    start=$(date +%s.%N)
    parecord "${monitor[@]}" --rate=44100 --format=s16le --raw "$rec" &
  fi
  local rec_pid=$!
  if [ -n "$native" ]; then
    # The session manager links PipeWire's own recorder a while after it
    # starts; its first sample comes after that (so the figures from this
    # start may be a few milliseconds late rather than early).
    for _ in $(seq 50); do
      pw-link -l 2>/dev/null | grep -A2 -x 've_rig:monitor_FR' | grep -q -- '|->' && break
      sleep 0.05
    done
    start=$(date +%s.%N)
  fi
  sleep 0.3
  if [ -n "$native" ]; then
    pw-cat --playback --target=ve_micfeed --latency=20ms "$work/round.wav"
  else
    pacat --playback "${feed[@]}" --latency-msec=20 --rate=44100 --format=s16le --raw "$work/round.raw"
  fi
  sleep 0.5
  kill "$rec_pid"
  wait "$rec_pid" 2>/dev/null || true
  [ -z "$native" ] || sox "$rec.wav" -t raw -e signed -b 16 "$rec"
  echo "$start"
}

# What one round's recording shows, as JSON: the speaker's first sound from
# the recording's start and from the microphone's, and the clicks' delays.
analyse() {
  python3 - "$@" <<'PY'
import array, json, sys
rec, start, answered = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
rate, frame = 44100, 44  # 1 ms
a = array.array("h")
a.frombytes(open(rec, "rb").read())
mic, spk = a[0::2], a[1::2]
def env(x):
    return [sum(abs(v) for v in x[i:i + frame]) / frame for i in range(0, len(x) - frame, frame)]
em, es = env(mic), env(spk)
def onsets(e, level, quiet_ms=150):
    out, below = [], quiet_ms
    for i, v in enumerate(e):
        if v >= level:
            if below >= quiet_ms:
                out.append(i)
            below = 0
        else:
            below += 1
    return out
mo, so = onsets(em, 1000), onsets(es, 500)
r = {"mic": len(mo), "speaker": len(so)}
if mo and so:
    first = next((s for s in so if s >= mo[0]), None)
    if first is not None:
        r["from_answer_ms"] = start * 1000 + first - answered * 1000
        r["from_mic_ms"] = first - mo[0]
    # The clicks come after the 1.5 s of noise and its 0.5 s pause; a gap in
    # the noise (a feed that ran dry on a busy machine) is no click.
    delays = []
    for m in [m for m in mo if m >= mo[0] + 1900]:
        s = next((s for s in so if m + 20 <= s < m + 390), None)
        if s is not None:
            delays.append(s - m)
    r["clicks"] = delays
print(json.dumps(r))
PY
}

# Before the first restart: the delay and the load that the rounds keep to.
before_counts=$(counts)
descriptors() { find "/proc/$main_pid/fd" -mindepth 1 -maxdepth 1 -printf '%f %l\n' | sed 's/:\[[0-9]*\]$//' | sort; }
descriptors >"$work/fds-before"
before_cpu=$(cpu_percent 10)
base=$(analyse "$work/rec-0.raw" "$(play_round "$work/rec-0.raw")" 0)
echo "before: clicks $(python3 -c 'import json, sys; print(json.loads(sys.argv[1]).get("clicks"))' "$base") ms; descriptors, threads, modules: $before_counts; CPU $before_cpu %"

failed=0
: >"$work/rounds.json"
for round in $(seq "$restarts"); do
  answered=$(VE_SOUND_DOWN_SECONDS=$down "$here/sound-server.sh" restart | tail -n1)
  rec=$work/rec.raw
  result=$(analyse "$rec" "$(play_round "$rec")" "$answered")
  if ! kill -0 "$main_pid" 2>/dev/null; then
    echo "round $round: $program ended" >&2
    cat "$work/program.log" >&2
    main_pid=
    exit 1
  fi
  echo "$result" >>"$work/rounds.json"
  line=$(python3 - "$round" "$result" "$max_ms" <<'PY'
import json, sys
n, r, goal = sys.argv[1], json.loads(sys.argv[2]), float(sys.argv[3])
ok = "from_answer_ms" in r and len(r.get("clicks", [])) >= 3 and all(d <= goal for d in r["clicks"])
line = f"round {n}: "
if "from_answer_ms" in r:
    line += f"sound {r['from_answer_ms']:.0f} ms after the server answered, {r['from_mic_ms']:.0f} ms after the microphone"
else:
    line += "no sound"
line += f"; clicks {r.get('clicks', [])} ms (goal {goal:.0f})"
print(("" if ok else "FAILED ") + line)
PY
)
  echo "$line"
  case $line in FAILED*) failed=1 ;; esac
done

sleep 2
after_counts=$(counts)
descriptors >"$work/fds-after"
after_cpu=$(cpu_percent 10)
echo "after $restarts restarts: descriptors, threads, modules: $after_counts (before: $before_counts); CPU $after_cpu % (before: $before_cpu %)"
python3 - "$work/rounds.json" <<'PY'
import json, statistics, sys
rounds = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
back = [r["from_answer_ms"] for r in rounds if "from_answer_ms" in r]
mic = [r["from_mic_ms"] for r in rounds if "from_mic_ms" in r]
clicks = [d for r in rounds for d in r.get("clicks", [])]
if back:
    print(f"sound again after the server answered: median {statistics.median(back):.0f} ms, worst {max(back):.0f} ms "
          f"({len(back)}/{len(rounds)} rounds); after the microphone's first sound: median {statistics.median(mic):.0f} ms, "
          f"worst {max(mic):.0f} ms")
if clicks:
    print(f"click delays after the restarts: median {statistics.median(clicks):.0f} ms, worst {max(clicks):.0f} ms")
PY
if [ "$after_counts" != "$before_counts" ]; then
  echo "$0: descriptors, threads or modules changed: $before_counts -> $after_counts" >&2
  diff "$work/fds-before" "$work/fds-after" >&2 || true
  failed=1
fi
# The close after all that: the program ends by itself on SIGTERM, within
# 10 s (a box left open must not hold it).
# Running: there and not a zombie waiting for this shell's wait.
runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}
term_at=$(date +%s%N)
kill -TERM "$main_pid"
for _ in $(seq 200); do
  runs "$main_pid" || break
  sleep 0.05
done
if runs "$main_pid"; then
  echo "$0: $program still runs 10 s after SIGTERM" >&2
  failed=1
  kill -KILL "$main_pid" 2>/dev/null || true
fi
status=0
wait "$main_pid" || status=$?
main_pid=
echo "SIGTERM: ended after $((($(date +%s%N) - term_at) / 1000000)) ms with status $status"
if [ "$status" -ne 0 ]; then
  echo "$0: $program ended with status $status on SIGTERM" >&2
  failed=1
fi
modules_end=$(($(pactl list short modules | wc -l) - modules_alone))
[ "$modules_end" -eq 0 ] || { echo "$0: $modules_end modules left after the program ended" >&2; failed=1; }
exit $failed
