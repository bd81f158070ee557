#!/usr/bin/env bash
# Inputs on which a FreeImage decoder crashes: the program must still end
# as a run (status 1, or 0 where the decoder happens to survive, as under
# AddressSanitizer's allocator) and leave no temporary file behind.
# Usage: library_crashers_test.sh BINARY DIRECTORY
set -euo pipefail
binary=$1 directory=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
failures=0
for input in "$directory"/*; do
    status=0
    rm -f filtered.tif
    timeout 60 "$binary" "$input" 3 >out 2>err || status=$?
    leftovers=$(ls -A | grep -v -x -e out -e err -e filtered.tif || true)
    if [ "$status" -gt 1 ] || [ -n "$leftovers" ] || { [ "$status" -eq 1 ] && [ -e filtered.tif ]; }; then
        echo "$(basename "$input"): status $status, left: ${leftovers:-nothing}"
        cat out err
        failures=$((failures + 1))
    fi
done
exit $((failures > 0))
