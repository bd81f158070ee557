#!/usr/bin/env bash
# A folder of pages with --output-dir against GNU parallel running one
# process per page, on the first CORES processors (taskset), each timed
# RUNS times; prints the median wall-clock seconds of each.
# Usage: batch_bench.sh BINARY PAGES_DIR CORES [RUNS]
set -euo pipefail
binary=$(realpath "$1") pages=$2 cores=$3 runs=${4:-5}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
processors=0-$((cores - 1))

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

batch() {
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    taskset -c "$processors" "$binary" --output-dir "$scratch/out" "$pages"/*.png 15
}

gnu_parallel() {
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    taskset -c "$processors" parallel --halt never "$binary -j 1 -o $scratch/out/{/.}.tif {} 15" ::: "$pages"/*.png
}

for tool in batch gnu_parallel; do
    for _ in $(seq "$runs"); do seconds "$tool"; done | median | xargs printf '%s on %d cores: %.2f s\n' "$tool" "$cores"
done
