#!/usr/bin/env bash
# The Debian packages as a user gets them: built by scripts/package.sh from a
# clean copy of the tree, checked by lintian, installed with apt, then used
# as the README and doc/architecture.md show: the program (and its man
# page), the module from /usr/bin/python3, the plugin from Debian's
# ocrmypdf, and a C++ program built against the library with pkg-config and
# with find_package. Every package the test installed, dependencies apt
# pulled in among them, is purged again at the end, whatever happens.
# Installs packages into the machine, so it needs root: CI runs it, not
# ctest. Usage: tests/package_test.sh
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
page=$source/samples/page.png
scratch=$(mktemp -d)

installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | sort; }
before=$(installed)
remove_added() { installed | comm -13 <(echo "$before") - | xargs -r apt-get purge -y -q >/dev/null; }
trap 'remove_added; rm -rf "$scratch"' EXIT
for package in entrosplit python3-entrosplit libentrosplit-dev; do
    if grep -qx "$package" <<<"$before"; then
        echo "$package is installed: the test would replace it and then remove it" >&2
        exit 1
    fi
done

echo "-- build"
"$source/scripts/package.sh" "$scratch/debs" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; exit 1; }
debs=("$scratch"/debs/*.deb)
[ "${#debs[@]}" -eq 3 ]

echo "-- lintian"
# The source package too, for the checks of debian/ itself.
mkdir "$scratch/source"
rsync -a --exclude=/.git --filter=':- .gitignore' "$source/" "$scratch/source/entrosplit/"
(cd "$scratch/source" && dpkg-source --build entrosplit >/dev/null)
# Warnings fail it too: doc/architecture.md says there are none.
lintian --fail-on error,warning "$scratch"/source/*.dsc "${debs[@]}"

echo "-- install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${debs[@]}" >/dev/null
# Nothing from the build's environment: what a user's shell would find.
run() { env -i PATH=/usr/bin:/bin HOME="$scratch" LC_ALL=C.UTF-8 "$@"; }

echo "-- the program"
[ "$(run entrosplit --version)" = "entrosplit $(dpkg-query -W -f='${Version}' entrosplit)" ]
[ "$(run man -w entrosplit)" = /usr/share/man/man1/entrosplit.1.gz ]
mkdir "$scratch/work" && cd "$scratch/work"
printed=$(run entrosplit "$page" 15)
[ -z "$printed" ]
mv filtered.tif program.tif

echo "-- the module"
run /usr/bin/python3 -c '
import sys, numpy, PIL.Image, entrosplit
assert entrosplit.__file__ == "/usr/lib/python3/dist-packages/entrosplit/__init__.py", entrosplit.__file__
written = numpy.asarray(PIL.Image.open(sys.argv[2]).convert("L"))
numpy.testing.assert_array_equal(written, entrosplit.binarize(PIL.Image.open(sys.argv[1]), 15))' "$page" program.tif

echo "-- the OCRmyPDF plugin"
run /usr/bin/python3 -c 'import sys, PIL.Image; PIL.Image.open(sys.argv[1]).save(sys.argv[2], resolution=150)' \
    "$page" page.pdf
# The plugin's own option refused by its own check: Debian's ocrmypdf loaded it.
if run ocrmypdf --plugin entrosplit.ocrmypdf --entrosplit-region-size 65536 page.pdf refused.pdf 2>refused.txt; then
    exit 1
fi
grep -q -- "--entrosplit-region-size must be from 0 to 65535, not 65536" refused.txt
# The visible page made the binarised one shows the plugin at work.
run ocrmypdf --quiet --plugin entrosplit.ocrmypdf --entrosplit-final --force-ocr --sidecar page.txt page.pdf ocr.pdf
[ "$(pdfimages -list ocr.pdf | awk 'NR > 2 { print $4, $5, $8 }')" = "700 1000 1" ]
grep -q "Harbour Committee" page.txt

echo "-- the library"
expected=$(run entrosplit -v "$page" 3 2>&1 | sed -n 's/.*gray threshold \([0-9]*\), mean threshold \([0-9]*\),.*/\1 \2/p')
[ -n "$expected" ]
# The install test's two consumers: the FreeImage one prints the page's
# size and the pair and writes its gray pixels and its result, the buffer
# one thresholds those pixels; both must give the program's pair and pixels.
check_consumers() {
    local freeimage=$1 buffer=$2 kind=$3 said
    said=$(run "$freeimage" "$page" "$kind.tif" "$kind-gray.raw" "$kind-freeimage.raw")
    [ "${said#* * }" = "$expected" ]
    cmp "$kind.tif" filtered.tif
    # shellcheck disable=SC2086
    [ "$(run "$buffer" ${said% * *} "$kind-gray.raw" "$kind-buffer.raw")" = "$expected" ]
    cmp "$kind-buffer.raw" "$kind-freeimage.raw"
}
run cmake -S "$source/tests/consumer" -B consumer >/dev/null
run cmake --build consumer >/dev/null
check_consumers consumer/freeimage_consumer consumer/buffer_consumer cmake
for kind in buffer freeimage; do
    library=entrosplit
    [ $kind = buffer ] || library=entrosplit-freeimage
    # shellcheck disable=SC2046
    run g++ -std=c++17 -o pkg-$kind "$source/tests/consumer/${kind}_consumer.cpp" $(run pkg-config --cflags --libs $library)
done
check_consumers ./pkg-freeimage ./pkg-buffer pkg

echo "-- remove"
cd /
remove_added
[ "$(installed)" = "$before" ]
test ! -e /usr/include/entrosplit
test ! -e /usr/lib/python3/dist-packages/entrosplit
echo "package test passed"
