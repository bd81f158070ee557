#!/usr/bin/env bash
# Installs into a scratch prefix, runs the installed binary on the sample,
# and builds two programs against the installed engine both ways, with
# CMake's find_package and with pkg-config: one over FreeImage bitmaps and
# one over plain buffers that links no image library. Both must give the
# binary's thresholds and the same pixels. With the Python module built, it
# must be installed where that Python looks under the prefix, need no
# FreeImage either, and give the binary's thresholds too; installed into
# the user base (~/.local), it must be where that Python looks for the user.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION COMPILER [FLAGS [PYTHON PYTHON_DIR]]
# (FLAGS: what the engine was built with that a consumer must share, such
# as the sanitizers; PYTHON_DIR: where the module goes, under the prefix)
set -euo pipefail
build=$1 source=$2 version=$3 compiler=$4 flags=${5:-} python=${6:-} python_dir=${7:-}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/entrosplit"
test -f "$prefix/share/man/man1/entrosplit.1"
[ "$("$prefix/bin/entrosplit" --version)" = "entrosplit $version" ]
# The public headers and nothing else of the engine's.
[ "$(cd "$prefix/include" && find . -type f | sort)" = "$(printf './entrosplit/freeimage.h\n./entrosplit/threshold.h')" ]
# The libraries under the project's name, every symbol they define for
# others in namespace entrosplit; the buffer one refers to no FreeImage.
for name in libentrosplit.a libentrosplit_freeimage.a; do
    library=$(find "$prefix" -name "$name")
    test -f "$library"
    foreign=$(nm -C --defined-only --extern-only "$library" | awk '$2 ~ /^[TDBR]$/' | cut -d' ' -f3- | grep -v '^entrosplit::' || true)
    [ -z "$foreign" ] || { echo "symbols outside namespace entrosplit in $name: $foreign"; exit 1; }
done
if nm --undefined-only "$(find "$prefix" -name libentrosplit.a)" | grep -q FreeImage_; then
    echo "libentrosplit.a refers to FreeImage"
    exit 1
fi
# Whether a linked program or module needs FreeImage at run time, and the
# check that one does not.
needs_freeimage() {
    readelf -d "$1" | grep NEEDED | grep -q freeimage
}
free_of_freeimage() {
    if needs_freeimage "$1"; then
        echo "$1 needs FreeImage"
        exit 1
    fi
}
mkdir "$scratch/work" && cd "$scratch/work"
expected=$("$prefix/bin/entrosplit" -v "$source/samples/page.png" 3 2>&1 | grep "gray threshold" | sed 's/.*gray threshold \([0-9]*\), mean threshold \([0-9]*\),.*/\1 \2/')
test -s filtered.tif

# Each consumer: the FreeImage one prints the size and pair and dumps the
# picture's gray pixels for the buffer one, and both their results, top row
# first, one byte a pixel.
check_consumers() {
    local freeimage=$1 buffer=$2 kind=$3
    local said
    said=$("$freeimage" "$source/samples/page.png" "$kind.tif" "$kind-gray.raw" "$kind-freeimage.raw")
    [ "${said#* * }" = "$expected" ]
    cmp "$kind.tif" filtered.tif
    # shellcheck disable=SC2086
    [ "$("$buffer" ${said% * *} "$kind-gray.raw" "$kind-buffer.raw")" = "$expected" ]
    cmp "$kind-buffer.raw" "$kind-freeimage.raw"
    free_of_freeimage "$buffer"
    needs_freeimage "$freeimage"
}

cmake -S "$source/tests/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
check_consumers "$scratch/consumer/freeimage_consumer" "$scratch/consumer/buffer_consumer" cmake

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig
case " $(pkg-config --libs entrosplit) " in *freeimage*) echo "pkg-config entrosplit links FreeImage"; exit 1 ;; esac
# shellcheck disable=SC2046,SC2086
"$compiler" $flags -std=c++17 -o pkg-buffer "$source/tests/consumer/buffer_consumer.cpp" $(pkg-config --cflags --libs entrosplit)
# shellcheck disable=SC2046,SC2086
"$compiler" $flags -std=c++17 -o pkg-freeimage "$source/tests/consumer/freeimage_consumer.cpp" \
    $(pkg-config --cflags --libs entrosplit-freeimage)
check_consumers ./pkg-freeimage ./pkg-buffer pkg

if [ -n "$python" ]; then
    test -f "$prefix/$python_dir/entrosplit/__init__.py"
    test -f "$prefix/$python_dir/entrosplit/ocrmypdf.py"
    free_of_freeimage "$(find "$prefix/$python_dir/entrosplit" -name '_engine*.so')"
    # The folders this Python searches under a prefix, /usr or /usr/local.
    found=$("$python" -c '
import sys, site
sys.path[:0] = site.getsitepackages([sys.argv[1]])
import entrosplit, PIL.Image
assert entrosplit.__file__.startswith(sys.argv[1]), entrosplit.__file__
print(*entrosplit.thresholds(PIL.Image.open(sys.argv[2]), 3))' "$prefix" "$source/samples/page.png")
    [ "$found" = "$expected" ]
fi
if [ -n "$python" ]; then
    # Installed for oneself, as the README shows (--prefix ~/.local), it is
    # where that Python looks with nothing set: the user site directory,
    # for the module and for OCRmyPDF's plugin.
    home=$scratch/home
    mkdir "$home"
    HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null
    alone() { env -i HOME="$home" PATH=/usr/bin:/bin "$@"; }
    alone "$python" -c '
import sys, entrosplit, entrosplit.ocrmypdf
assert entrosplit.__file__.startswith(sys.argv[1]), entrosplit.__file__' "$home/.local"
    if command -v ocrmypdf >/dev/null; then
        alone ocrmypdf --plugin entrosplit.ocrmypdf --help | grep -q -- --entrosplit-region-size
    fi
fi
