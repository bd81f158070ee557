#!/usr/bin/env bash
# Builds the engine to WebAssembly for the browser page: web/entrosplit.wasm,
# from the engine's buffer code (threshold/*.cpp; its FreeImage part lies in
# threshold/freeimage/) and web/engine_wasm.cpp, with Debian's emscripten and
# no port.
# Usage: scripts/build-wasm.sh [build folder, default build-wasm]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-wasm}
command -v emcc >/dev/null || scripts/install-deps.sh emscripten
mkdir -p "$build"

# emcc's JavaScript optimiser needs Debian's acorn, which this node may not
# look for by itself. The flags are the native build's: IEEE doubles with no
# contraction, so that the result is bit-identical to it.
NODE_PATH=/usr/share/nodejs emcc -std=c++20 -O3 -msimd128 -ffp-contract=off -Wall -Wextra -Wpedantic -Wconversion -Werror \
    -include web/bit_cast_compat.h -Ithreshold/include -Ithreshold \
    web/engine_wasm.cpp threshold/*.cpp \
    --no-entry -sALLOW_MEMORY_GROWTH -sMAXIMUM_MEMORY=4GB -sEXPORTED_FUNCTIONS=_malloc,_free \
    -o "$build/entrosplit.wasm"
cp "$build/entrosplit.wasm" web/entrosplit.wasm
echo "Built web/entrosplit.wasm"
