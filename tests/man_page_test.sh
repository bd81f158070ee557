#!/usr/bin/env bash
# The man page renders without a single warning.
# Usage: man_page_test.sh PAGE
set -euo pipefail
warnings=$(groff -man -z -ww "$1" 2>&1)
if command -v man >/dev/null; then
    warnings+=$(MANWIDTH=80 man -l --warnings "$1" 2>&1 >/dev/null)
fi
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings"
    exit 1
fi
