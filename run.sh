#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillora (arguments passed
# on: a picture to open). `./run.sh cli ARGS` runs the command-line tool.
# The build says nothing unless it fails, so stdout is the program's alone.
set -eu
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh" --quiet
if [ "${1:-}" = "cli" ]; then
  shift
  exec "$root/build/cli/quillora-cli" "${@:---help}"
fi
if [ ! -x "$root/build/app/quillora" ]; then
  echo "The painting program was not built (Qt 6 Widgets missing); the command-line tool:" >&2
  exec "$root/build/cli/quillora-cli" "${@:---help}"
fi
exec "$root/build/app/quillora" "$@"
