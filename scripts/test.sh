#!/usr/bin/env bash
# Builds and tests the system twice, plain and with AddressSanitizer + UndefinedBehaviorSanitizer,
# runs the suites with threads once more under ThreadSanitizer, then every fuzz target for a
# short, bounded time. Installs what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/install-deps.sh
jobs=$(nproc)
# Every build here gets the test key: the tests of the access-point record run only with a key.
source scripts/test-key.sh

# build_and_test DIR "CTEST ARGUMENTS" CMAKE ARGUMENTS...
build_and_test() {
  local dir=$1 ctest_args=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs" 2>&1 | tail -n 40
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  # $ctest_args unquoted: it holds separate words
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 $ctest_args)
}

echo "== layer check"
bash scripts/check-layers.sh || { echo "the layer check failed"; exit 1; }

mkdir -p build
echo "== plain build"
build_and_test build/plain "" -DTIRO_BUILD_BENCHMARKS=ON -DTIRO_WIFI_PROV_PSK=$test_psk
# The sanitizers slow every byte down: the slow cases (a 4 GiB digest) ran in the plain pass.
echo "== sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  build_and_test build/asan "-LE slow" -DTIRO_SANITIZE=ON -DTIRO_WIFI_PROV_PSK=$test_psk

# ThreadSanitizer over the suites with threads (label "threaded"), with the daemon and the
# simulator they start built the same way. Every process writes its reports to a file of its
# own: a report from any of them, a test program or a daemon it started, fails the pass.
echo "== thread sanitizer build"
tsan_reports="$here/build/tsan/reports"
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIRO_TSAN=ON -DTIRO_WIFI_PROV_PSK=$test_psk \
  >build/tsan.configure.log 2>&1 ||
  { cat build/tsan.configure.log; exit 1; }
cmake --build build/tsan -j "$jobs" --target tiro_threaded_tests 2>&1 | tail -n 40
[ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
tsan_status=0
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$tsan_reports/race" \
  ctest --output-on-failure -j "$jobs" --timeout 300 -L threaded -LE slow) || tsan_status=$?
if ls "$tsan_reports"/race.* >/dev/null 2>&1; then
  cat "$tsan_reports"/race.*
  echo "ThreadSanitizer reported a data race"
  exit 1
fi
[ "$tsan_status" -eq 0 ] || { echo "the thread sanitizer pass failed"; exit 1; }

# Every *_fuzz.cpp at any depth under tests/, as CMake finds them; each one's seeds lie beside it
# in fuzz_corpus/<target name>/.
mapfile -t fuzz_srcs < <(find tests -name '*_fuzz.cpp' -type f | sort)
if command -v clang++ >/dev/null 2>&1 && [ "${#fuzz_srcs[@]}" -gt 0 ]; then
  echo "== fuzz targets"
  cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIRO_BUILD_TESTS=OFF -DTIRO_BUILD_FUZZERS=ON \
    >build/fuzz.configure.log 2>&1 || { cat build/fuzz.configure.log; exit 1; }
  cmake --build build/fuzz -j "$jobs" 2>&1 | tail -n 20
  [ "${PIPESTATUS[0]}" -eq 0 ] || exit 1
  for src in "${fuzz_srcs[@]}"; do
    name=$(basename "$src" .cpp)
    corpus_dir="$(dirname "$src")/fuzz_corpus/$name"
    work=$(mktemp -d)
    [ -d "$corpus_dir" ] && cp -r "$corpus_dir"/. "$work"/
    echo "-- $name (60 s)"
    (cd build/fuzz && ./"$name" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 "$work" \
        -artifact_prefix="$here/build/fuzz/${name}-" >"$here/build/fuzz/$name.log" 2>&1) ||
      { tail -n 60 "build/fuzz/$name.log"; echo "fuzz target $name found a crash"; exit 1; }
    tail -n 2 "build/fuzz/$name.log"
    rm -rf "$work"
  done
fi
# Benchmarks print their figures; a target they miss is reported, not a test failure.
for bench in build/plain/*_bench; do
  [ -x "$bench" ] || continue
  echo "== benchmark $(basename "$bench")"
  "$bench" 2>&1 | tail -n 12 || echo "benchmark $(basename "$bench") did not run"
done
echo "all builds and tests passed"
