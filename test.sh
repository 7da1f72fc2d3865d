#!/usr/bin/env bash
# Installs what is missing, builds, runs every test, then a short fuzzing run
# of every reader of outside bytes. Exits non-zero on any failure.
# QUILLORA_FUZZ_SECONDS sets the time per fuzz target (0 skips fuzzing).
set -eu
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh" --with-fuzz
ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" --timeout 600
if [ "${QUILLORA_FUZZ_SECONDS:-30}" != "0" ]; then
  "$root/scripts/fuzz.sh" "${QUILLORA_FUZZ_SECONDS:-30}"
fi
