#!/usr/bin/env bash
# --all-pages on a book of PAGES 300 dpi pages (A4, 2480 x 3508 pixels,
# document-like, each shifted so that no two are the same, LZW-compressed
# 8-bit gray) against GNU parallel running one process per page file (the
# same pages, one TIFF each), and, with BEFORE=PATH, against another build's
# --all-pages; the programs alternated, RUNS rounds on the first CORES
# processors (taskset, each count of CORES in turn; from FIRST_CORE on).
# Prints the median wall time of each, the median of each round's ratio,
# and the peak memory (maximum resident set) of the --all-pages runs.
# Usage: pages_bench.sh BINARY MAKE_PAGE [RUNS] [PAGES]
#   (MAKE_PAGE: bench/make_page of a build with -DENTROSPLIT_BENCH=ON)
set -euo pipefail
binary=$(realpath "$1") make_page=$(realpath "$2") runs=${3:-7} pages=${4:-100}
cores_list=${CORES:-"1 2 8"} first=${FIRST_CORE:-0} before=${BEFORE:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$make_page" 8.7 "$scratch/one.png"
/usr/bin/python3 - "$scratch" "$pages" <<'PYTHON'
import os, sys
import numpy
from PIL import Image
scratch, count = sys.argv[1], int(sys.argv[2])
page = numpy.asarray(Image.open(os.path.join(scratch, "one.png")).convert("L"))
page = numpy.pad(page, ((0, max(0, 3508 - page.shape[0])), (0, max(0, 2480 - page.shape[1]))),
                 constant_values=255)[:3508, :2480]
book = [Image.fromarray(numpy.roll(page, 37 * k, axis=0)) for k in range(count)]
os.mkdir(os.path.join(scratch, "pages"))
for k, image in enumerate(book):
    image.save(os.path.join(scratch, "pages", "p%03d.tif" % k), compression="tiff_lzw", dpi=(300, 300))
book[0].save(os.path.join(scratch, "book.tif"), save_all=True, append_images=book[1:],
             compression="tiff_lzw", dpi=(300, 300))
PYTHON

median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Wall seconds and peak KiB of one run, on one line.
timed() {
    /usr/bin/time -f '%e %M' -o "$scratch/time" "$@" >/dev/null 2>&1
    cat "$scratch/time"
}

all_pages() {
    timed taskset -c "$processors" "$1" --all-pages -o "$scratch/book-bw.tif" "$scratch/book.tif" 15
}

gnu_parallel() {
    rm -rf "$scratch/out" && mkdir "$scratch/out"
    timed taskset -c "$processors" parallel --halt never \
        "$binary -j 1 -o $scratch/out/{/.}.tif {} 15" ::: "$scratch"/pages/*.tif
}

for cores in $cores_list; do
    processors=$first-$((first + cores - 1))
    : >"$scratch/rounds"
    for _ in $(seq "$runs"); do
        read -r pages_s pages_kib < <(all_pages "$binary")
        read -r parallel_s _ < <(gnu_parallel)
        before_s=0
        if [ -n "$before" ]; then
            read -r before_s _ < <(all_pages "$before")
        fi
        echo "$pages_s $pages_kib $parallel_s $before_s" >>"$scratch/rounds"
    done
    column() { awk "{ print $1 }" "$scratch/rounds" | median; }
    printf '%d cores, %d pages, %d rounds, medians: --all-pages %.2f s (peak %.0f MiB), parallel %.2f s, --all-pages / parallel %.2f' \
        "$cores" "$pages" "$runs" "$(column '$1')" "$(column '$2 / 1024')" "$(column '$3')" "$(column '$1 / $3')"
    if [ -n "$before" ]; then
        printf ', before %.2f s, / before %.2f' "$(column '$4')" "$(column '$1 / $4')"
    fi
    echo
done
