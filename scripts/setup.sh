#!/usr/bin/env bash
# Installs the Debian packages the build needs (when run as root; otherwise
# prints the apt-get line to run) and configures and builds into build/.
# Everything it prints goes to stderr: stdout belongs to whatever runs after
# it (run.sh hands it to the program). --quiet keeps the build's own lines
# back and shows them only when the build fails.
# Usage: setup.sh [--with-fuzz] [--quiet]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
packages="build-essential cmake ninja-build pkg-config libjpeg-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev libmypaint-dev"
# The painting program (Qt 6 Widgets), a Japanese font for its Japanese
# texts, a virtual X server with real input, screenshots and a window
# manager for its end-to-end tests, and the desktop tools its install test asks which
# program opens a picture.
packages="$packages qt6-base-dev fonts-ipafont-gothic xvfb openbox xdotool x11-apps x11-utils imagemagick desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl"
quiet=0
with_fuzz=0
for arg in "$@"; do
  case $arg in
    # dpkg-dev unpacks the Debian sources of libpng and libjpeg-turbo that
    # scripts/fuzz.sh builds with the fuzzers' instrumentation.
    --with-fuzz) packages="$packages clang-14 libclang-rt-14-dev dpkg-dev"; with_fuzz=1 ;;
    --quiet) quiet=1 ;;
    *) echo "setup.sh: unknown option '$arg'" >&2; exit 2 ;;
  esac
done
# The fuzz build fetches those sources with apt-get source, which needs a
# deb-src entry; one is added beside the system's own entries, for the same
# mirrors, when there is none.
sources_added=0
apt_lists="/etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources"
# shellcheck disable=SC2086  # the lists are separate words
if [ "$with_fuzz" = 1 ] && [ "$(id -u)" = "0" ] &&
   ! grep -qsE '^[[:space:]]*(deb-src[[:space:]]|Types:.*deb-src)' $apt_lists; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/quillora-deb-src.sources
    sources_added=1
  elif grep -qsE '^deb[[:space:]]' /etc/apt/sources.list; then
    sed -n 's/^deb\([[:space:]]\)/deb-src\1/p' /etc/apt/sources.list \
      >/etc/apt/sources.list.d/quillora-deb-src.list
    sources_added=1
  fi
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ] || [ "$sources_added" = 1 ]; then
  if [ "$(id -u)" = "0" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2
    [ -z "$missing" ] || apt-get install -y -qq $missing >&2
  else
    echo "Missing Debian packages. Run as root:" >&2
    echo "  apt-get install -y$missing" >&2
    exit 1
  fi
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ "$quiet" = 1 ]; then
  log="$root/build/build.log"
  if ! cmake --build "$root/build" -j "$(nproc)" >"$log" 2>&1; then
    echo "The build failed:" >&2
    tail -60 "$log" >&2
    exit 1
  fi
else
  cmake --build "$root/build" -j "$(nproc)" >&2
fi
