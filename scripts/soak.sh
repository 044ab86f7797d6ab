#!/usr/bin/env bash
# Builds the soak program in the sanitizer build and pushes the given audio
# time through tweetle's pitch engine and harmonette's chorus block, sampling
# memory after warm-up. Fails when memory grew after warm-up or a sanitizer
# reported anything.
#   scripts/soak.sh [AUDIO_MINUTES] [soak options...]   (default 60)
#   e.g. scripts/soak.sh 60 --schedule steady --wall-minutes 10
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
minutes=${1:-60}
shift $(( $# > 0 ? 1 : 0 ))
build=${SOAK_BUILD:-$root/build-asan}

case "$minutes" in
  ''|*[!0-9.]*) echo "usage: $0 [AUDIO_MINUTES] [soak options...]" >&2; exit 2 ;;
esac

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVE_WERROR=ON \
    -DVE_SANITIZE=ON -DVE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g"
fi
cmake --build "$build" -j "$(nproc)" --target soak

# Leaks are reported at exit; any report fails the run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
exec "$build/tests/soak/soak" --audio-minutes "$minutes" "$@"
