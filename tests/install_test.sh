#!/usr/bin/env bash
# Installs into a scratch prefix, runs the installed binary on the sample,
# and builds a program against the installed engine both ways, with CMake's
# find_package and with pkg-config; both must give the binary's thresholds.
# With the Python module built, it must be installed where that Python
# looks under the prefix, and give the binary's thresholds too.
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
# The public header and nothing else of the engine's.
[ "$(cd "$prefix/include" && find . -type f)" = "./entrosplit/threshold.h" ]
# The library under the project's name, every symbol it defines for others
# in namespace entrosplit.
library=$(find "$prefix" -name libentrosplit.a)
test -f "$library"
foreign=$(nm -C --defined-only --extern-only "$library" | awk '$2 ~ /^[TDBR]$/' | cut -d' ' -f3- | grep -v '^entrosplit::' || true)
[ -z "$foreign" ] || { echo "symbols outside namespace entrosplit: $foreign"; exit 1; }
mkdir "$scratch/work" && cd "$scratch/work"
expected=$("$prefix/bin/entrosplit" -v "$source/samples/page.png" 3 2>&1 | grep "gray threshold" | sed 's/.*gray threshold \([0-9]*\), mean threshold \([0-9]*\),.*/\1 \2/')
test -s filtered.tif

cmake -S "$source/tests/consumer" -B "$scratch/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
[ "$("$scratch/consumer/consumer" "$source/samples/page.png" cmake.tif)" = "$expected" ]
cmp cmake.tif filtered.tif

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib64/pkgconfig:$prefix/lib/x86_64-linux-gnu/pkgconfig
# shellcheck disable=SC2046,SC2086
"$compiler" $flags -std=c++17 -o pkg-consumer "$source/tests/consumer/consumer.cpp" $(pkg-config --cflags --libs entrosplit)
[ "$(./pkg-consumer "$source/samples/page.png" pkg.tif)" = "$expected" ]
cmp pkg.tif filtered.tif

if [ -n "$python" ]; then
    test -f "$prefix/$python_dir/entrosplit/__init__.py"
    test -f "$prefix/$python_dir/entrosplit/ocrmypdf.py"
    # The folders this Python searches under a prefix, /usr or /usr/local.
    found=$("$python" -c '
import sys, site
sys.path[:0] = site.getsitepackages([sys.argv[1]])
import entrosplit, PIL.Image
assert entrosplit.__file__.startswith(sys.argv[1]), entrosplit.__file__
print(*entrosplit.thresholds(PIL.Image.open(sys.argv[2]), 3))' "$prefix" "$source/samples/page.png")
    [ "$found" = "$expected" ]
fi
