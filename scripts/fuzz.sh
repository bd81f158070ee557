#!/usr/bin/env bash
# Runs each fuzz target for the given number of seconds (default 300) with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer.
# New inputs go to build-fuzz/corpus-*; crashes to fuzz/crashers/<target>/,
# where the test suite replays them.
# The program's own output is dropped (-close_fd_mask); libFuzzer's is kept.
# Usage: scripts/fuzz.sh [seconds] [engine|file|header ...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-300}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(engine file header)
scripts/install-deps.sh clang-14 libclang-rt-14-dev
CXX=clang++-14 cmake -S . -B build-fuzz -DENTROSPLIT_FUZZ=ON -DENTROSPLIT_SANITIZE=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$(nproc)" --target engine_fuzz file_fuzz header_fuzz
for target in "${targets[@]}"; do
    # Absolute paths: the file target works in a scratch directory of its own.
    mkdir -p "$root/build-fuzz/corpus-$target" "$root/fuzz/crashers/$target"
    echo "== $target: $seconds s"
    "build-fuzz/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=20 \
        -rss_limit_mb=3072 -close_fd_mask=3 -artifact_prefix="$root/fuzz/crashers/$target/" -print_final_stats=1 \
        "$root/build-fuzz/corpus-$target" "$root/fuzz/corpus/$target"
done
