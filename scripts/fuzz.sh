#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 300) with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs go to build-fuzz/corpus-*; crashes to fuzz/crashers/<target>/,
# where the test suite replays them.
# Usage: scripts/fuzz.sh [seconds] [engine|file ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
shift || true
targets=("${@:-engine file}")
scripts/install-deps.sh clang-14 libclang-rt-14-dev
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DENTROSPLIT_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
cmake --build build-fuzz -j"$(nproc)" --target engine_fuzz file_fuzz
for target in ${targets[*]}; do
    mkdir -p "build-fuzz/corpus-$target" "fuzz/crashers/$target"
    echo "== $target: $seconds s"
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
        -rss_limit_mb=3072 -artifact_prefix="fuzz/crashers/$target/" -print_final_stats=1 \
        "build-fuzz/corpus-$target" "fuzz/corpus/$target"
done
