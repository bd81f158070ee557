#!/usr/bin/env bash
# How the region size decides the result, measured: renders pages of known
# text at 150 and 300 dpi, degrades them (uneven light, blur and noise, a
# stain, low contrast), thresholds each at a range of region sizes and
# scores every result against the page's clean text mask with the measures
# of the DIBCO binarisation contests (F-measure of the text pixels, PSNR),
# and, where tesseract is installed, with OCR character accuracy against
# the known text. Prints one Markdown table per measure and resolution.
# Needs ImageMagick (convert) and the DejaVu fonts; tesseract is optional.
# Usage: tools/region_size_study.sh [sizes...]   (default 1 2 3 5 7 9 11 15 21 31 51 101)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 2 3 5 7 9 11 15 21 31 51 101)
cmake -S . -B build-bench -DENTROSPLIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target entrosplit binarization_score >/dev/null
entrosplit=$root/build-bench/entrosplit
score=$root/build-bench/bench/binarization_score
work=${STUDY_DIR:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"

text="Two-dimensional entropy thresholding pairs every pixel
with the mean gray level of the window around it and
chooses the pair of thresholds that maximises the sum of
the entropies of the two classes. Scanned pages carry
uneven light, blur, noise, stains and faded ink, and a
binarisation method must keep the text while it drops
all of these. The quick brown fox jumps over the lazy
dog; pack my box with five dozen liquor jugs, 0123456789."
printf '%s\n' "$text" >truth.txt

degrade() {  # name input output width height
    local name=$1 in=$2 out=$3 w=$4 h=$5
    case $name in
    clean) convert "$in" -blur 0x0.6 "$out" ;;
    uneven-light)
        convert "$in" -blur 0x0.6 \( -size "${w}x${h}" radial-gradient:white-'gray(35%)' \) \
            -compose multiply -composite "$out" ;;
    blur-noise) convert "$in" -blur 0x1.6 -attenuate 0.9 +noise Gaussian "$out" ;;
    stain)
        convert "$in" -blur 0x0.6 \( -size "${w}x${h}" xc:white -fill 'gray(55%)' \
            -draw "ellipse $((w / 2)),$((h / 2)) $((w / 4)),$((h / 5)) 0,360" -blur 0x$((w / 60)) \) \
            -compose multiply -composite "$out" ;;
    low-contrast) convert "$in" -blur 0x0.6 +level 42%,68% "$out" ;;
    esac
    convert "$out" -colorspace Gray -depth 8 -type Grayscale "PNG8:$out.tmp.png" 2>/dev/null ||
        convert "$out" -colorspace Gray -depth 8 "$out.tmp.png"
    convert "$out.tmp.png" -define png:color-type=0 -depth 8 "$out"
    rm -f "$out.tmp.png"
}

# Character accuracy: 1 - edit distance / length of the known text.
accuracy() {
    python3 - "$1" truth.txt <<'PY'
import sys
got = " ".join(open(sys.argv[1]).read().split())
want = " ".join(open(sys.argv[2]).read().split())
previous = list(range(len(got) + 1))
for i, w in enumerate(want, 1):
    current = [i]
    for j, g in enumerate(got, 1):
        current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (w != g)))
    previous = current
print("%.1f" % max(0.0, 100.0 * (1 - previous[-1] / len(want))))
PY
}

ocr=false
command -v tesseract >/dev/null && command -v python3 >/dev/null && ocr=true
variants=(clean uneven-light blur-noise stain low-contrast)
for dpi in 150 300; do
    w=$((dpi * 8)) h=$((dpi * 3))
    points=11
    convert -size "${w}x${h}" -density "$dpi" xc:white -font DejaVu-Sans -pointsize $points -fill black \
        -interline-spacing $((dpi / 30)) -annotate +$((dpi / 3))+$((dpi / 3)) "$text" -colorspace Gray "text-$dpi.png"
    convert "text-$dpi.png" -threshold 50% -depth 8 -colorspace Gray "mask-$dpi.png"
    for variant in "${variants[@]}"; do
        degrade "$variant" "text-$dpi.png" "page-$dpi-$variant.png" "$w" "$h"
        for n in "${sizes[@]}"; do
            out="out-$dpi-$variant-$n.png"
            "$entrosplit" -o "$out" "page-$dpi-$variant.png" "$n"
            read -r f psnr < <("$score" "mask-$dpi.png" "$out")
            echo "$dpi $variant $n $f $psnr" >>scores
            if $ocr; then
                tesseract "$out" "ocr-$dpi-$variant-$n" --dpi "$dpi" >/dev/null 2>&1 || : >"ocr-$dpi-$variant-$n.txt"
                echo "$dpi $variant $n $(accuracy "ocr-$dpi-$variant-$n.txt")" >>ocr
            fi
        done
    done
done

table() {  # file column title
    local file=$1 column=$2 title=$3
    for dpi in 150 300; do
        echo
        echo "$title, $dpi dpi (11 pt text):"
        echo
        printf '| page |'
        printf ' n=%s |' "${sizes[@]}"
        echo
        printf '|---|'
        printf -- '---|%.0s' "${sizes[@]}"
        echo
        for variant in "${variants[@]}"; do
            printf '| %s |' "$variant"
            for n in "${sizes[@]}"; do
                printf ' %s |' "$(awk -v d="$dpi" -v v="$variant" -v n="$n" -v c="$column" \
                    '$1 == d && $2 == v && $3 == n { print $c }' "$file")"
            done
            echo
        done
    done
}
table scores 4 "F-measure (%)"
table scores 5 "PSNR (dB)"
if $ocr; then
    table ocr 4 "OCR character accuracy (%, tesseract)"
fi
echo
echo "(pages and results in $work)"
