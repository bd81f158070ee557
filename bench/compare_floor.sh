#!/usr/bin/env bash
# Times entrosplit at several region sizes against the same-output floor
# (bench/floor: FreeImage loading the same file and saving exactly the bits
# entrosplit produced for it, with no computation), each pair alternately,
# several times, on 1, 2 and all cores (taskset), and prints the median wall
# time, the median peak memory and their ratios to the floor's.
# Usage: bench/compare_floor.sh IMAGE [runs] [region sizes...]  (a size of
#        "auto" times --auto)
#        bench/compare_floor.sh --page MEGAPIXELS FILE.png  (makes a document-like test page)
#        bench/compare_floor.sh --photo-page MEGAPIXELS FILE.png  (a photograph-like one)
# CORES="1 2" limits the core counts tried; OPTIONS="--normalize-background"
# (or any other options) times entrosplit with them, against the floor of
# the output they give; ENTROSPLIT=PATH times that build of entrosplit (an
# earlier one, for a before and after) instead of this tree's; FIRST_CORE=K
# runs on the processors from K on instead of from 0 (to keep timings off
# processors busy with other work).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/install-deps.sh libbenchmark-dev time bc util-linux
cmake -S . -B build-bench -DENTROSPLIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target entrosplit floor make_page >/dev/null
if [ "${1:-}" = "--page" ]; then
    exec build-bench/bench/make_page "$2" "$3"
fi
if [ "${1:-}" = "--photo-page" ]; then
    exec build-bench/bench/make_page "$2" "$3" photo
fi

image=$(realpath "$1")
runs=${2:-7}
shift 2 || shift $#
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 3 15 51 301 2901 65535)
all=$(nproc)
read -r -a core_counts <<<"${CORES:-1 2 $all}"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
entrosplit=${ENTROSPLIT:-$root/build-bench/entrosplit}
floor=$root/build-bench/bench/floor
read -r -a options <<<"${OPTIONS:-}"
first_core=${FIRST_CORE:-0}

# The operands of a run at region size n, or of --auto.
operands() {
    if [ "$1" = auto ]; then
        echo --auto "$image"
    else
        echo "$image" "$1"
    fi
}

# The bits each region size gives, for the floor to save.
for n in "${sizes[@]}"; do
    # shellcheck disable=SC2046 # the operands are words
    (cd "$scratch" && "$entrosplit" "${options[@]}" $(operands "$n") && "$floor" --raw filtered.tif "raw-$n" 2>/dev/null)
done

# One run on the first `cores` processors: prints "seconds kilobytes".
measure() {
    local cores=$1 start end
    shift
    start=$(date +%s.%N)
    (cd "$scratch" && taskset -c "$first_core-$((first_core + cores - 1))" /usr/bin/time -f "%M" -o "$scratch/rss" "$@" >/dev/null 2>&1)
    end=$(date +%s.%N)
    echo "$(echo "$end - $start" | bc) $(cat "$scratch/rss")"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for cores in "${core_counts[@]}"; do
    [ $((first_core + cores)) -le "$all" ] || continue
    for ((run = 0; run < runs; ++run)); do
        for n in "${sizes[@]}"; do
            measure "$cores" "$floor" "$image" "raw-$n" floor.tif >>"$scratch/$cores-floor-$n.times"
            # shellcheck disable=SC2046
            measure "$cores" "$entrosplit" "${options[@]}" $(operands "$n") >>"$scratch/$cores-n-$n.times"
        done
    done
    echo
    echo "$(basename "$image")${OPTIONS:+ with $OPTIONS}, $cores of $all cores, $runs runs each, medians;" \
        "the time ratios are medians of each run's own: to the floor run just before it, and to the run at n = ${sizes[0]} in the same round"
    printf '| %-7s | %10s | %9s | %8s | %8s | %10s | %11s | %8s |\n' n "floor (s)" "wall (s)" "× floor" \
        "× n = ${sizes[0]}" "floor MiB" "peak (MiB)" "× floor"
    printf '|%s|%s|%s|%s|%s|%s|%s|%s|\n' --------- ------------ ----------- ---------- ---------- ------------ \
        ------------- ----------
    for n in "${sizes[@]}"; do
        floor_time=$(cut -d' ' -f1 "$scratch/$cores-floor-$n.times" | median)
        floor_memory=$(cut -d' ' -f2 "$scratch/$cores-floor-$n.times" | median)
        time=$(cut -d' ' -f1 "$scratch/$cores-n-$n.times" | median)
        memory=$(cut -d' ' -f2 "$scratch/$cores-n-$n.times" | median)
        to_floor=$(paste -d' ' "$scratch/$cores-n-$n.times" "$scratch/$cores-floor-$n.times" |
            awk '{ print $1 / $3 }' | median)
        to_first=$(paste -d' ' "$scratch/$cores-n-$n.times" "$scratch/$cores-n-${sizes[0]}.times" |
            awk '{ print $1 / $3 }' | median)
        printf '| %-7s | %10.3f | %9.3f | %8.2f | %8.2f | %10.1f | %11.1f | %8.2f |\n' "$n" "$floor_time" "$time" \
            "$to_floor" "$to_first" "$(echo "$floor_memory / 1024" | bc -l)" \
            "$(echo "$memory / 1024" | bc -l)" "$(echo "$memory / $floor_memory" | bc -l)"
    done
done
