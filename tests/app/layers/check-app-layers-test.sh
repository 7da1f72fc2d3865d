#!/usr/bin/env bash
# Runs scripts/check-app-layers.sh on small trees made for each case: it must
# pass the trees whose includes run one way and fail, naming the fault, on
# each include that runs back up or sideways and on each circle.
# Usage: check-app-layers-test.sh <path of check-app-layers.sh>
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A tree of files "path:included path[,included path...]" (no includes after
# the colon: a file without any).
make_tree() {
  local root=$1
  shift
  mkdir -p "$root/app" "$root/tests/app" "$root/bench/app"
  for entry in "$@"; do
    local file=${entry%%:*}
    local includes=${entry#*:}
    mkdir -p "$root/$(dirname "$file")"
    : >"$root/$file"
    IFS=, read -ra list <<<"$includes"
    for included in "${list[@]}"; do
      [ -n "$included" ] && echo "#include \"$included\"" >>"$root/$file"
    done
  done
}

# expect <name> <pass|fail> <text the output must hold> <tree entries...>
expect() {
  local name=$1 outcome=$2 wanted=$3
  shift 3
  local root="$work/$name"
  make_tree "$root" "$@"
  local output status
  output=$("$check" "$root" 2>&1)
  status=$?
  if { [ "$outcome" = pass ] && [ $status -ne 0 ]; } ||
     { [ "$outcome" = fail ] && [ $status -eq 0 ]; } ||
     ! grep -qF -- "$wanted" <<<"$output"; then
    echo "FAILED $name: wanted $outcome with '$wanted', got status $status:"
    echo "$output"
    failures=$((failures + 1))
  fi
}

expect downward pass "one direction" \
  "app/shell/Main.cpp:app/windows/Brush.h,app/network/Chat.h,app/qt/Texts.h" \
  "app/windows/Brush.h:app/canvas/View.h" "app/network/Chat.h:app/dialogs/Ask.h" \
  "app/dialogs/Ask.h:app/canvas/View.h" "app/canvas/View.h:app/qt/Texts.h" "app/qt/Texts.h:" \
  "tests/app/windows/BrushTest.cpp:app/shell/Main.cpp,tests/app/Support.h" "tests/app/Support.h:"
expect upward fail "app/canvas/ may not include app/shell/Main.h" \
  "app/shell/Main.h:" "app/canvas/View.cpp:app/shell/Main.h"
expect sideways fail "app/windows/ may not include app/network/Chat.h" \
  "app/network/Chat.h:" "app/windows/Brush.cpp:app/network/Chat.h"
expect dialogs_above_network fail "app/dialogs/ may not include app/network/Chat.h" \
  "app/network/Chat.h:" "app/dialogs/Ask.cpp:app/network/Chat.h"
expect circle_in_a_folder fail "a circle of includes" \
  "app/windows/Brush.h:" "app/windows/Brush.cpp:app/windows/Colour.h" \
  "app/windows/Colour.h:" "app/windows/Colour.cpp:app/windows/Brush.h"
expect longer_circle fail "app/canvas/Tool" \
  "app/canvas/View.h:" "app/canvas/View.cpp:app/canvas/Tool.h" "app/canvas/Tool.h:" \
  "app/canvas/Tool.cpp:app/canvas/Keys.h" "app/canvas/Keys.h:" "app/canvas/Keys.cpp:app/canvas/View.h"
expect file_outside_folders fail "belongs in one of its folders" "app/Loose.cpp:"
expect unknown_folder fail "app/docks/ is not a folder" "app/docks/Dock.cpp:"
expect missing_include fail "which does not exist" "app/qt/Texts.cpp:app/qt/Gone.h"

if [ $failures -ne 0 ]; then
  echo "$failures cases failed"
  exit 1
fi
echo "every case held"
