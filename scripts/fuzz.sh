#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, address and undefined
# sanitizers) and runs each over its committed corpus for a bounded time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 60, all targets)
# FUZZ_TIMEOUT: seconds one input may take before it counts as a hang
# (default 10; a long run beside other work wants more).
# New inputs found go to build-fuzz/corpus/<target>/, not into the repository;
# a crash leaves its input in build-fuzz/artifacts/<target>/ and fails the run.
# The settings target saves a file (and syncs it) on every input, so the
# targets' temporary files go to /dev/shm where it can be written.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=${1:-60}
build=${FUZZ_BUILD:-$root/build-fuzz}
targets=(pitch chorus settings command_line file_options sound_file remote_command)

case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS_PER_TARGET] [TARGET...]" >&2; exit 2 ;;
esac
if [ $# -gt 1 ]; then
  shift
  for t in "$@"; do
    case " ${targets[*]} " in
      *" $t "*) ;;
      *) echo "fuzz.sh: no target $t (${targets[*]})" >&2; exit 2 ;;
    esac
  done
  targets=("$@")
fi
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is needed" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DVE_FUZZ=ON \
    -DVE_BUILD_TESTS=OFF -DVE_BUILD_BENCH=OFF -DVE_BUILD_APPS=OFF
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/%/_fuzz}"

# Leaks inside system libraries that the project cannot mend.
export LSAN_OPTIONS="suppressions=$root/tests/fuzz/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
status=0
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$work" "$artifacts"
  echo "== $t: $seconds s"
  if ! "$build/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work" "$root/tests/fuzz/corpus/$t" 2>"$build/$t.log"; then
    status=1
    tail -n 40 "$build/$t.log" >&2
  fi
  grep -E '^(stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb)' \
    "$build/$t.log" | sed "s/^/  /" || true
done
exit $status
