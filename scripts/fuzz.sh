#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan, replays each
# seed corpus, then fuzzes each target for SECONDS (default 30).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUILLORA_FUZZ=ON -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF >/dev/null
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  echo "fuzz: the fuzz build failed:"; tail -60 "$build/build.log"; exit 1
fi
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target"); name=${name#fuzz_}
  seeds="$root/fuzz/corpus/$name"
  work=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$work"/ 2>/dev/null || true
  echo "fuzz $name: replaying seeds, then ${seconds}s"
  if ! "$target" -runs=0 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: seed replay failed"; tail -40 "$work.log"; status=1; continue
  fi
  # Inputs may grow to 64 KiB, and the length limit rises quickly from the
  # largest seed (libFuzzer's default lets it creep up for most of a run).
  options="-len_control=10"
  # The event target's pixel work yields some 20,000 features; the entropic
  # scheduler's bookkeeping of their frequencies took about 40 % of its run
  # time (perf), and the plain scheduler runs it at about 1.6 times the
  # inputs a second.
  [ "$name" = events ] && options="$options -entropic=0"
  # shellcheck disable=SC2086  # the options are separate words
  if ! "$target" -max_total_time="$seconds" -max_len=65536 $options -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: FAILED"; tail -60 "$work.log"; status=1
  else
    grep -E '^Done|DONE' "$work.log" | tail -1 || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
