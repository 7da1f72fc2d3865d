#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks it as a desktop sees
# it: the files in their places, a valid menu entry, and, once the MIME and
# menu caches of that prefix are built, picture and event files known by
# name (a picture also by its first bytes) and handed to Quillora.
# Usage: install-layout.sh CMAKE BUILD_DIR. Exits 77 (skipped) only when a
# desktop tool the check needs is not installed.
set -u
cmake=$1
build=$2

for tool in desktop-file-validate update-mime-database update-desktop-database xdg-mime mimetype; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (Debian: desktop-file-utils shared-mime-info xdg-utils libfile-mimeinfo-perl)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if ! "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

share=$prefix/share
for file in bin/quillora bin/quillora-cli; do
  [ -x "$prefix/$file" ] || fail "$file is not installed as a program"
done
for file in applications/quillora.desktop mime/packages/quillora.xml \
    icons/hicolor/scalable/apps/quillora.svg; do
  [ -s "$share/$file" ] || fail "share/$file is missing"
done
for size in 16 22 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x${size}/apps/quillora.png
  if [ ! -s "$icon" ]; then
    fail "no ${size}x${size} icon"
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  elif [ "$(od -An -tx1 -j16 -N8 "$icon" | tr -d ' \n')" != \
         "$(printf '%08x%08x' "$size" "$size")" ]; then
    fail "the ${size}x${size} icon has another size"
  fi
done

# The command-line tool's manual page (made from its help text) and bash
# completion.
man_page=$share/man/man1/quillora-cli.1
if [ ! -s "$man_page" ]; then
  fail "share/man/man1/quillora-cli.1 is missing"
elif ! head -1 "$man_page" | grep -q '^\.TH QUILLORA-CLI 1'; then
  fail "quillora-cli.1 is not a manual page"
fi
completion=$share/bash-completion/completions/quillora-cli
if [ ! -s "$completion" ]; then
  fail "share/bash-completion/completions/quillora-cli is missing"
elif ! bash -n "$completion"; then
  fail "the bash completion does not parse"
fi

desktop-file-validate "$share/applications/quillora.desktop" || fail "desktop-file-validate"

# Only the prefix and empty folders of our own: neither the user's nor the
# system's associations, nor a running desktop, may decide the answers.
mkdir -p "$work/home" "$work/data-home" "$work/config-home" "$work/config-dirs"
desktop() {
  env -i PATH="$PATH" HOME="$work/home" XDG_DATA_HOME="$work/data-home" \
    XDG_CONFIG_HOME="$work/config-home" XDG_CONFIG_DIRS="$work/config-dirs" \
    XDG_DATA_DIRS="${data_dirs:-$share}" "$@"
}

desktop update-mime-database "$share/mime" || fail "update-mime-database"
desktop update-desktop-database "$share/applications" || fail "update-desktop-database"

for type in application/x-quillora-picture application/x-quillora-events; do
  handler=$(desktop xdg-mime query default "$type")
  [ "$handler" = "quillora.desktop" ] || fail "default for $type is '$handler'"
done

# A picture file's first bytes, as the program writes them: the magic, the
# layer flag, width and height, paper colour and the rest of the header.
samples=$work/samples
mkdir -p "$samples"
picture() {
  printf 'WPB2\0\0\0\0\x40\0\0\0\x30\0\0\0\xff\xff\xff\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$1"
}
picture "$samples/picture.wpb"
picture "$samples/PICTURE.WPB"
picture "$samples/picture-without-extension"
# An event file is a bare record stream: a pen stroke record and the end mark.
printf '\0\0\x10\0\xff\xff' >"$samples/drawing.wpe"
printf '\0\0\x10\0\xff\xff' >"$samples/DRAWING.WPE"
# Known by name alone, whatever the content.
: >"$samples/empty.wpb"

expect_type() {
  local got
  got=$(desktop xdg-mime query filetype "$samples/$1")
  [ "$got" = "$2" ] || fail "$1 is '$got', expected $2"
}
expect_type picture.wpb application/x-quillora-picture
expect_type PICTURE.WPB application/x-quillora-picture
expect_type picture-without-extension application/x-quillora-picture
expect_type empty.wpb application/x-quillora-picture
expect_type drawing.wpe application/x-quillora-events
expect_type DRAWING.WPE application/x-quillora-events

# Beside the system's own database (as on a real desktop) no other type
# may claim our names or our first bytes.
if [ -s /usr/share/mime/mime.cache ]; then
  data_dirs="$share:/usr/share"
  expect_type picture.wpb application/x-quillora-picture
  expect_type picture-without-extension application/x-quillora-picture
  expect_type drawing.wpe application/x-quillora-events
  unset data_dirs
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "installed layout, menu entry and file types are right"
