#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan, replays each
# seed corpus, then fuzzes each target for SECONDS (default 30).
# The PNG and JPEG readers are fuzzed together with libpng and libjpeg-turbo
# built from Debian's sources with the same instrumentation, once, into
# build-fuzz/third-party/ (later runs reuse them); where the sources cannot
# be fetched (no deb-src entry, no dpkg-dev, no network), the system
# libraries are used, which the fuzzer cannot see into.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build="$root/build-fuzz"
third="$build/third-party"
mkdir -p "$build"

# The instrumentation of the core (CMakeLists.txt), for the libraries too.
library_flags="-O2 -g -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

# Builds one library's static archive from its Debian source folder with
# cmake; the rest of the arguments are its own cmake options.
build_library() {
  local source=$1 folder=$2 target=$3
  shift 3
  cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 "-DCMAKE_C_FLAGS=$library_flags" "$@" &&
    cmake --build "$folder" -j "$(nproc)" --target "$target"
}

# Fetches and builds instrumented libpng and libjpeg-turbo into
# $third/prefix; true when they are there.
instrumented_libraries() {
  [ -f "$third/prefix/built" ] && return 0
  command -v apt-get >/dev/null && command -v dpkg-source >/dev/null || return 1
  rm -rf "$third" && mkdir -p "$third/source" "$third/prefix/include" "$third/prefix/lib"
  (cd "$third/source" && apt-get source -qq libpng1.6 libjpeg-turbo) || return 1
  local png jpeg
  png=$(find "$third/source" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
  jpeg=$(find "$third/source" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
  [ -n "$png" ] && [ -n "$jpeg" ] || return 1
  build_library "$png" "$third/png" png_static -DPNG_SHARED=OFF -DPNG_STATIC=ON \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF || return 1
  # No SIMD: the assembly kernels would be the one part left uninstrumented.
  # The Huffman encoder's bit-buffer macros take clang some 50 s to compile
  # under the pointer-overflow check, so that check is left out of that one
  # file (fuzz/libjpeg-turbo.cmake).
  build_library "$jpeg" "$third/jpeg" jpeg-static -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    "-DCMAKE_PROJECT_libjpeg-turbo_INCLUDE=$root/fuzz/libjpeg-turbo.cmake" || return 1
  cp "$png/png.h" "$png/pngconf.h" "$third/png/pnglibconf.h" "$third/prefix/include/" &&
    cp "$third/png/libpng16.a" "$third/prefix/lib/libpng.a" &&
    cp "$jpeg/jpeglib.h" "$jpeg/jmorecfg.h" "$jpeg/jerror.h" "$third/jpeg/jconfig.h" \
      "$third/prefix/include/" &&
    cp "$third/jpeg/libjpeg.a" "$third/prefix/lib/libjpeg.a" || return 1
  basename "$png" >"$third/prefix/built"
  basename "$jpeg" >>"$third/prefix/built"
}

image_libraries=""
for name in PNG_LIBRARY PNG_LIBRARY_RELEASE PNG_PNG_INCLUDE_DIR JPEG_LIBRARY JPEG_LIBRARY_RELEASE JPEG_INCLUDE_DIR; do
  image_libraries="$image_libraries -U$name"
done
if instrumented_libraries >"$build/third-party.log" 2>&1; then
  lib="$third/prefix/lib"
  include="$third/prefix/include"
  image_libraries="-DPNG_LIBRARY=$lib/libpng.a -DPNG_LIBRARY_RELEASE=$lib/libpng.a -DPNG_PNG_INCLUDE_DIR=$include"
  image_libraries="$image_libraries -DJPEG_LIBRARY=$lib/libjpeg.a -DJPEG_LIBRARY_RELEASE=$lib/libjpeg.a -DJPEG_INCLUDE_DIR=$include"
else
  echo "fuzz: Debian's libpng and libjpeg-turbo sources could not be built (see $build/third-party.log; scripts/setup.sh --with-fuzz as root sets up their fetching); the PNG and JPEG targets use the system libraries, uninstrumented"
fi
# shellcheck disable=SC2086  # the options are separate words
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DQUILLORA_FUZZ=ON -DQUILLORA_TESTS=OFF -DQUILLORA_BENCH=OFF $image_libraries >/dev/null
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
  # Inputs may grow to 64 KiB, and the length limit rises quickly from the
  # largest seed (libFuzzer's default lets it creep up for most of a run).
  options="-len_control=10 -timeout=10 -rss_limit_mb=2048"
  # The event target's pixel work yields some 20,000 features; the entropic
  # scheduler's bookkeeping of their frequencies took about 40 % of its run
  # time (perf), and the plain scheduler runs it at about 1.6 times the
  # inputs a second.
  [ "$name" = events ] && options="$options -entropic=0"
  # The cost target fails an input by its own bound of time and memory
  # (fuzz/recordcost_fuzz.cpp), which at a 1000 x 1000 canvas of 24 layers
  # allows one record some 30 s and 1.5 GiB under the sanitizers on a slow
  # machine: libFuzzer's own limits stay above that, so that the report
  # that names the record is the one that comes.
  [ "$name" = recordcost ] && options="-len_control=10 -timeout=120 -rss_limit_mb=4096"
  # shellcheck disable=SC2086  # the options are separate words
  if ! "$target" -runs=0 $options -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: seed replay failed"; tail -40 "$work.log"; status=1; continue
  fi
  # shellcheck disable=SC2086  # the options are separate words
  if ! "$target" -max_total_time="$seconds" -max_len=65536 $options \
       -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    echo "fuzz $name: FAILED"; tail -60 "$work.log"; status=1
  else
    grep -E '^Done|DONE' "$work.log" | tail -1 || true
  fi
  rm -rf "$work" "$work.log"
done
exit $status
