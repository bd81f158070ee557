#!/usr/bin/env bash
# Installs what is missing, builds entrosplit with its tests and runs them all.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DBUILD_TESTING=ON -DENTROSPLIT_WERROR=ON -DENTROSPLIT_PYTHON=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
