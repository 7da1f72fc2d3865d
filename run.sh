#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quillora.
set -eu
root=$(cd "$(dirname "$0")" && pwd)
"$root/scripts/setup.sh"
exec "$root/build/cli/quillora-cli" "${@:---help}"
