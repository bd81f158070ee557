#!/usr/bin/env bash
# Times entrosplit at several region sizes against the floor (FreeImage
# loading the same file, allocating a 1-bit bitmap and saving it as TIFF),
# alternately, several times each, and prints the median wall time, the
# median peak memory and their ratios to the floor's.
# Usage: bench/compare_floor.sh IMAGE [runs] [region sizes...]
#        bench/compare_floor.sh --page MEGAPIXELS FILE.png  (makes a test page)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh libbenchmark-dev time bc
cmake -S . -B build-bench -DENTROSPLIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target entrosplit floor make_page >/dev/null
if [ "${1:-}" = "--page" ]; then
    exec build-bench/bench/make_page "$2" "$3"
fi

image=$(realpath "$1")
runs=${2:-7}
shift 2 || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 3 15 51 301 2901 65535)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One run: prints "seconds kilobytes".
measure() {
    local start end
    start=$(date +%s.%N)
    (cd "$scratch" && /usr/bin/time -f "%M" -o "$scratch/rss" "$@" >/dev/null 2>&1)
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $(cat "$scratch/rss")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

names=(floor "${sizes[@]/#/n=}")
for ((run = 0; run < runs; ++run)); do
    measure "$root/build-bench/bench/floor" "$image" "$scratch/floor.tif" >>"$scratch/floor.times"
    for n in "${sizes[@]}"; do
        measure "$root/build-bench/entrosplit" "$image" "$n" >>"$scratch/n=$n.times"
    done
done

floor_time=$(cut -d' ' -f1 "$scratch/floor.times" | median)
floor_memory=$(cut -d' ' -f2 "$scratch/floor.times" | median)
echo "$(basename "$image"), $runs runs each, medians"
printf '| %-9s | %9s | %8s | %11s | %8s |\n' program "wall (s)" "× floor" "peak (MiB)" "× floor"
printf '|%s|%s|%s|%s|%s|\n' ----------- ----------- ---------- ------------- ----------
for name in "${names[@]}"; do
    time=$(cut -d' ' -f1 "$scratch/$name.times" | median)
    memory=$(cut -d' ' -f2 "$scratch/$name.times" | median)
    printf '| %-9s | %9.3f | %8.2f | %11.1f | %8.2f |\n' "$name" "$time" \
        "$(echo "$time / $floor_time" | bc -l)" "$(echo "$memory / 1024" | bc -l)" \
        "$(echo "$memory / $floor_memory" | bc -l)"
done
