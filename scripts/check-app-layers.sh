#!/usr/bin/env bash
# Fails when the program's folders stop running in one direction:
#   shell -> windows, network -> dialogs -> canvas -> qt -> core
# A file may include files of its own folder and of the folders below it,
# never of a folder above it or beside it (windows and network stand side by
# side and use neither each other). A header and its source file count as one
# unit, and no two units may include each other, directly or round a longer
# circle, within app/ or with the tests and benchmarks of the program.
# Usage: check-app-layers.sh [repository root]
set -eu
root=${1:-$(dirname "$0")/..}
cd "$root"

# The level of each folder of app/; a higher one may include a lower one.
level_of() {
  case $1 in
    qt) echo 0 ;;
    canvas) echo 1 ;;
    dialogs) echo 2 ;;
    windows | network) echo 3 ;;
    shell) echo 4 ;;
    *) echo -1 ;;
  esac
}

failed=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

for file in $(find app tests/app bench/app -name '*.h' -o -name '*.cpp' | sort); do
  unit=${file%.*}
  case $file in
    app/*/*/*)
      echo "$file: app/ holds one level of folders"
      failed=1
      continue
      ;;
    app/*/*)
      folder=${file#app/}
      folder=${folder%%/*}
      level=$(level_of "$folder")
      if [ "$level" = -1 ]; then
        echo "$file: app/$folder/ is not a folder of the program's layers"
        failed=1
      fi
      ;;
    app/*)
      echo "$file: every file of app/ belongs in one of its folders"
      failed=1
      continue
      ;;
    *)
      # Tests and benchmarks stand above every folder of the program.
      folder=""
      level=99
      ;;
  esac
  includes=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\(\(app\|tests\/app\|bench\/app\)\/[^"]*\)".*/\1/p' "$file")
  for included in $includes; do
    if [ ! -f "$included" ]; then
      echo "$file: includes $included, which does not exist"
      failed=1
      continue
    fi
    target=${included%.*}
    [ "$target" = "$unit" ] && continue
    echo "$unit $target" >>"$edges"
    case $included in
      app/*/*)
        to=${included#app/}
        to=${to%%/*}
        if [ -n "$folder" ] && [ "$to" != "$folder" ] &&
           [ "$(level_of "$to")" -ge "$level" ]; then
          echo "$file: app/$folder/ may not include $included (app/$to/ is not below it)"
          failed=1
        fi
        ;;
    esac
  done
done

# tsort names the units of every circle it finds on its standard error.
if ! loops=$(sort -u "$edges" | tsort 2>&1 >/dev/null) || [ -n "$loops" ]; then
  # One "a circle:" line, then the units on it, for each circle found.
  echo "$loops" | sed -n -e 's/^tsort: .*input contains a loop:$/a circle of includes:/p' \
    -e 's/^tsort: \(app\/.*\|tests\/.*\|bench\/.*\)$/  \1/p'
  failed=1
fi

if [ "$failed" != 0 ]; then
  exit 1
fi
echo "app/ runs in one direction, without circles"
