#!/usr/bin/env bash
# Installs the Debian packages that building and testing entrosplit need,
# only those that are missing. Usage: scripts/install-deps.sh [extra packages]
set -euo pipefail

packages=(cmake make g++ pkg-config libfreeimage-dev libtiff-dev libgtest-dev groff-base parallel procps rsync
    imagemagick poppler-utils
    # The Python module, its tests, the OCRmyPDF plugin and the Dask recipe.
    python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-pil python3-setuptools
    python3-wheel python3-venv python3-pip python3-distributed ocrmypdf tesseract-ocr tesseract-ocr-eng
    # The quality benchmark's scorer and its test.
    python3-scipy python3-skimage
    fonts-dejavu-core
    "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
