#!/usr/bin/env bash
# Installs the Debian packages the build needs (when run as root; otherwise
# prints the apt-get line to run) and configures and builds into build/.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
packages="build-essential cmake ninja-build pkg-config libjpeg-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev"
# The painting program (Qt 6 Widgets), a Japanese font for its Japanese
# texts, a virtual X server with real input and screenshots for its
# end-to-end test, and the desktop tools its install test asks which
# program opens a picture.
packages="$packages qt6-base-dev fonts-ipafont-gothic xvfb xdotool x11-apps imagemagick desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl"
if [ "${1:-}" = "--with-fuzz" ]; then
  packages="$packages clang-14 libclang-rt-14-dev"
fi
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  if [ "$(id -u)" = "0" ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq $missing
  else
    echo "Missing Debian packages. Run as root:"
    echo "  apt-get install -y$missing"
    exit 1
  fi
fi
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$(nproc)"
