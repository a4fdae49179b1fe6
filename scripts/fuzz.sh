#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer with the address
# and undefined-behaviour sanitizers) in build-fuzz, then runs each for a
# bounded time starting from the seed corpus in the tree. New inputs go to
# build-fuzz/corpus, this run's findings to build-fuzz/findings; the tree is
# not changed.
#   scripts/fuzz.sh           every target, 25 s each
#   scripts/fuzz.sh SECONDS   every target, SECONDS each
# Exit status 1 when a target found a fault or failed to run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-25}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac
targets=(header_words part_writers body_qp reply_stream)

for tool in clang-14 clang++-14; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

# Coverage for libFuzzer in every library the targets link; the runtime
# itself only in the targets.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKRIVO_SANITIZE=ON -DSKRIVO_FUZZ=ON \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j6 --target "${targets[@]/#/fuzz_}"

export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
summary=()
failed=0
for t in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$t
  findings=build-fuzz/findings/$t
  log=build-fuzz/fuzz-$t.log
  # Findings are this run's; the corpus grows from run to run.
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -print_final_stats=1 -max_len=8192 -timeout=10 -rss_limit_mb=2048
        -artifact_prefix="$findings/")
  if [ -f "tests/fuzz/$t.dict" ]; then
    args+=(-dict="tests/fuzz/$t.dict")
  fi
  echo "== fuzz_$t for ${seconds} s"
  status=0
  "build-fuzz/bin/fuzz_$t" "${args[@]}" "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  found=$(find "$findings" -type f | wc -l)
  if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    grep -A30 -m1 -E '=== fuzz finding|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$log" >&2 || tail -30 "$log" >&2
  fi
  summary+=("fuzz_$t: ${runs:-?} executions, exit $status, $found finding(s) in $findings")
done

echo
printf '%s\n' "${summary[@]}"
if [ "$failed" -ne 0 ]; then
  echo "fuzzing found faults; the logs are build-fuzz/fuzz-*.log" >&2
  exit 1
fi
echo "fuzzing found nothing"
