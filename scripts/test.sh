#!/usr/bin/env bash
# Builds everything and runs every test: first a normal build, then one with
# the address and undefined-behaviour sanitizers. Installs what is missing.
#   scripts/test.sh               both builds
#   scripts/test.sh --no-sanitize the normal build only
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=1
for arg in "$@"; do
  case "$arg" in
    --no-sanitize) sanitize=0 ;;
    *) echo "usage: $0 [--no-sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)

run() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure --timeout 600)
}

run build
if [ "$sanitize" = 1 ]; then
  # Qt is built without frame pointers, so only the slow unwinder sees who
  # allocated inside it: the suppressions need that, and so does a reader of
  # a leak report. A suppressed leak prints nothing, not even its count, so
  # that the tests that expect no report from the programs they start get
  # none.
  ASAN_OPTIONS=fast_unwind_on_malloc=0 \
  LSAN_OPTIONS=suppressions="$PWD/tests/lsan.supp":print_suppressions=0 \
  UBSAN_OPTIONS=print_stacktrace=1 run build-asan -DSKRIVO_SANITIZE=ON
fi
echo "all tests passed"
