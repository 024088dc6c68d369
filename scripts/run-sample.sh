#!/usr/bin/env bash
# Exports the bundled sample scene into out/ as its export block says (an
# animated model, textures under out/res), then prints the inspector's
# summary of every model and animation file written, its materials with the
# templates of the sample's host's template file. Arguments go to
# vell-export after these, so they override them:
#   bash scripts/run-sample.sh --type static -o out/static.zmod
set -euo pipefail
cd "$(dirname "$0")/.."

# Installing and building report on stderr; stdout is the export's.
bash scripts/setup.sh >&2
build=build/release
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2
fi
cmake --build "$build" --target VellPlugin vell-export zelk-inspect >&2

rm -rf out
written=$("$build/tools/exporthost/vell-export" samples/character/character.json \
  -o out/character.zmod --target-root out/res "$@")
echo "$written"
while IFS=$'\t' read -r file _; do
  case "$file" in
    *.zmod | *.zanim)
      echo
      echo "== $file"
      "$build/tools/inspector/zelk-inspect" --templates samples/character/host/shaders/materials.xml "$file"
      ;;
  esac
done <<<"$written"
