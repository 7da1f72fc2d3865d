#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then a short fuzzing run
# of every reader of outside bytes. Exits non-zero on any failure.
# QUILLORA_FUZZ_SECONDS sets the time per fuzz target (0 skips fuzzing).
# The output is a summary: the build and the passing tests say nothing, a
# failing test shows its own output.
set -eu
root=$(cd "$(dirname "$0")" && pwd)
# The program's include direction first: it needs no build.
if ! layers=$("$root/scripts/check-app-layers.sh" "$root"); then
  echo "$layers"
  exit 1
fi
"$root/scripts/setup.sh" --with-fuzz --quiet
log="$root/build/ctest.log"
if ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" --timeout 600 >"$log" 2>&1; then
  # From ctest's summary line on: the count, the time and the tests not run.
  sed -n '/tests passed/,$p' "$log"
else
  # The failing tests again, one at a time, so their output reads whole
  # rather than interleaved with the parallel run's.
  echo "Failing tests, run again on their own:"
  ctest --test-dir "$root/build" --rerun-failed --output-on-failure --timeout 600 || true
  echo
  sed -n '/tests passed/,$p' "$log"
  echo "The whole run: $log"
  exit 1
fi
if [ "${QUILLORA_FUZZ_SECONDS:-30}" != "0" ]; then
  "$root/scripts/fuzz.sh" "${QUILLORA_FUZZ_SECONDS:-30}"
fi
