#!/usr/bin/env bash
# Runs the README's local GNU parallel recipe, exactly as written there, on
# a folder of small pages with relative and absolute paths, and checks each
# result against a plain run of the same page.
# Usage: readme_recipes_test.sh BINARY README FIXTURES
set -euo pipefail
binary=$1 readme=$2 fixtures=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/work/scans"
ln -s "$binary" "$scratch/bin/entrosplit"
export PATH=$scratch/bin:$PATH HOME=$scratch
# The recipe: the lines of the code block after its "# recipe:" line.
recipe=$(awk '/^# recipe: parallel-local$/ { on = 1; next } on && /^```/ { exit } on' "$readme")
[ -n "$recipe" ] || { echo "no parallel-local recipe in $readme"; exit 1; }
cd "$scratch/work"
for k in 1 2 3 4 5; do
    cp "$fixtures/halves.png" "scans/page$k.png"
done
bash -euo pipefail -c "$recipe" </dev/null
entrosplit -o expected.tif scans/page1.png 15
for k in 1 2 3 4 5; do
    cmp "out/page$k.tif" expected.tif
done
# Absolute paths too.
rm -rf out
sed 's#scans/\*\.png#'"$scratch"'/work/scans/*.png#' <<<"$recipe" | bash -euo pipefail
for k in 1 2 3 4 5; do
    cmp "out/page$k.tif" expected.tif
done
echo "recipe ran on 5 pages, relative and absolute"
