#!/usr/bin/env bash
# The browser page's tests: builds the engine to WebAssembly and holds it,
# bit for bit, to the native engine, then drives the page in headless
# Chromium against the command line. Installs what is missing (emscripten,
# chromium, Node.js and npm, the test's npm packages); uses the native build
# in build/ that scripts/test.sh makes, building what it needs there.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=(emscripten chromium)
command -v node >/dev/null || extra+=(nodejs)
# Node.js from elsewhere than Debian may bring its own npm.
command -v npm >/dev/null || extra+=(npm)
scripts/install-deps.sh "${extra[@]}"

[ -f build/CMakeCache.txt ] ||
    cmake -S . -B build -DBUILD_TESTING=ON -DENTROSPLIT_WERROR=ON -DENTROSPLIT_PYTHON=ON
cmake --build build -j"$(nproc)" --target entrosplit engine_reference
scripts/build-wasm.sh

cd tests/web
# The browser is Debian's: puppeteer-core downloads none.
npm ci --no-audit --no-fund
ENGINE_REFERENCE=../../build/tests/engine_reference ENTROSPLIT=../../build/entrosplit \
    node --test engine_parity_test.js page_test.js
