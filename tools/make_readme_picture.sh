#!/usr/bin/env bash
# Renders samples/page.png and what entrosplit makes of it side by side, as
# doc/before-after.png for the README. Needs ImageMagick (Debian: imagemagick).
# Usage: tools/make_readme_picture.sh [region_size]
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-15}
cmake --build build --target entrosplit >/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$OLDPWD/build/entrosplit" "$OLDPWD/samples/page.png" "$size")
convert samples/page.png "$scratch/filtered.tif" -bordercolor gray60 -border 2 +append \
    -resize 50% -colors 16 -strip doc/before-after.png
echo "Wrote doc/before-after.png"
