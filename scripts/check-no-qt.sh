#!/usr/bin/env bash
# Fails when a core folder includes a Qt header: the core must build and run
# headless, in tests and in the command-line tool.
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"
hits=$(grep -rln -E '#include[[:space:]]*[<"](Q[A-Za-z]|qt)' \
  platform pixels selection layers brush view document net 2>/dev/null || true)
if [ -n "$hits" ]; then
  echo "core files include Qt headers:"
  echo "$hits"
  exit 1
fi
echo "core is free of Qt"
