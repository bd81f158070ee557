#!/usr/bin/env bash
# Where the time between the same-output floor and an entrosplit run goes:
# perf stat and perf record of both, alternately, each sample put in a phase
# (decode, each engine pass, page faults by who touched the page, process
# and thread start, freeing, the save, ...), and strace -T for the calls
# that wait off the processor (the flush to disk, the rename). Prints
# Markdown tables (bench/breakdown.py says what each holds).
# Usage: bench/breakdown.sh IMAGE [region size] [cores] [runs]
# (FIRST_CORE=K pins both to the processors from K on instead of from 0)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh libbenchmark-dev linux-perf strace util-linux
cmake -S . -B build-bench -DENTROSPLIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target entrosplit floor >/dev/null

image=$(realpath "$1")
n=${2:-3}
cores=${3:-2}
runs=${4:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The bits this run gives, for the floor to save.
(cd "$scratch" && "$root/build-bench/entrosplit" "$image" "$n" &&
    "$root/build-bench/bench/floor" --raw filtered.tif raw 2>/dev/null)
/usr/bin/python3 bench/breakdown.py "$root/build-bench/entrosplit" "$root/build-bench/bench/floor" "$image" \
    "$scratch/raw" "$n" "$cores" "$runs"
