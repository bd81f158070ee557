#!/usr/bin/env bash
# Installs what is missing, builds entrosplit and runs it on the sample page:
# leaves samples/filtered.tif.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build -j"$(nproc)"
cd samples
../build/entrosplit page.png 15
echo "Wrote $(pwd)/filtered.tif"
