#!/usr/bin/env bash
# Renders the checked-in PNG icons from the two SVG drawings (needs
# rsvg-convert from librsvg2-bin). Run it after changing a drawing; the build
# itself only copies the PNGs, so it needs no SVG renderer.
set -eu
here=$(cd "$(dirname "$0")/icons" && pwd)
for size in 16 22 24 32 48 64 128 256; do
  # The smallest sizes have their own drawing with pixel-aligned edges.
  source="$here/quillora.svg"
  if [ "$size" -le 24 ]; then source="$here/quillora-16.svg"; fi
  mkdir -p "$here/$size"
  rsvg-convert -w "$size" -h "$size" "$source" -o "$here/$size/quillora.png"
done
