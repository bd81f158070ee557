#!/usr/bin/env bash
# Installs into a scratch prefix and runs the installed binary on the sample.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
test -x "$scratch/prefix/bin/entrosplit"
test -f "$scratch/prefix/share/man/man1/entrosplit.1"
[ "$("$scratch/prefix/bin/entrosplit" --version)" = "entrosplit $version" ]
mkdir "$scratch/work" && cd "$scratch/work"
"$scratch/prefix/bin/entrosplit" "$source/samples/page.png" 3
test -s filtered.tif
