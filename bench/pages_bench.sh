#!/usr/bin/env bash
# --all-pages on a book of PAGES 300 dpi pages (A4, 2480 x 3508 pixels,
# document-like, each shifted so that no two are the same, LZW-compressed
# 8-bit gray) against GNU parallel running one process per page file (the
# same pages, one TIFF each), and, with BEFORE=PATH, against another build's
# --all-pages; the programs alternated, RUNS rounds on the first CORES
# processors (taskset, each count of CORES in turn; from FIRST_CORE on).
# Prints the median wall time of each and the median of each round's
# ratio; then, in runs of their own, the peak memory of --all-pages (and
# of BEFORE) and of one page run alone: the most anonymous memory (RssAnon,
# so not the input's pages in the page cache) that the run's processes
# held together, sampled every millisecond.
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

# Wall seconds of one run.
timed() {
    /usr/bin/time -f '%e' -o "$scratch/time" "$@" >/dev/null 2>&1
    cat "$scratch/time"
}

# The peak MiB of anonymous memory a command's processes held together.
peak_mib() {
    /usr/bin/python3 - "$@" <<'PYTHON'
import os, subprocess, sys, time
def tree(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as file:
            children = [int(child) for child in file.read().split()]
    except OSError:
        return []
    return [pid] + [each for child in children for each in tree(child)]
def anonymous_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as file:
            return next((int(line.split()[1]) for line in file if line.startswith("RssAnon:")), 0)
    except OSError:
        return 0
run = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
peak = 0
while run.poll() is None:
    peak = max(peak, sum(anonymous_kib(pid) for pid in tree(run.pid)))
    time.sleep(0.001)
print(f"{peak / 1024:.0f}")
PYTHON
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
        read -r pages_s < <(all_pages "$binary")
        read -r parallel_s _ < <(gnu_parallel)
        before_s=0
        if [ -n "$before" ]; then
            read -r before_s _ < <(all_pages "$before")
        fi
        echo "$pages_s $parallel_s $before_s" >>"$scratch/rounds"
    done
    column() { awk "{ print $1 }" "$scratch/rounds" | median; }
    printf '%d cores, %d pages, %d rounds, medians: --all-pages %.2f s, parallel %.2f s, --all-pages / parallel %.2f' \
        "$cores" "$pages" "$runs" "$(column '$1')" "$(column '$2')" "$(column '$1 / $2')"
    if [ -n "$before" ]; then
        printf ', before %.2f s, / before %.2f' "$(column '$3')" "$(column '$1 / $3')"
    fi
    printf '; peak memory: --all-pages %d MiB' \
        "$(peak_mib taskset -c "$processors" "$binary" --all-pages -o "$scratch/book-bw.tif" "$scratch/book.tif" 15)"
    if [ -n "$before" ]; then
        printf ', before %d MiB' \
            "$(peak_mib taskset -c "$processors" "$before" --all-pages -o "$scratch/before-bw.tif" "$scratch/book.tif" 15)"
        cmp -s "$scratch/book-bw.tif" "$scratch/before-bw.tif" || printf ' (THE OUTPUTS DIFFER)'
    fi
    printf ', one page alone %d MiB\n' \
        "$(peak_mib taskset -c "$processors" "$binary" -j 1 -o "$scratch/one.tif" "$scratch/pages/p000.tif" 15)"
done
