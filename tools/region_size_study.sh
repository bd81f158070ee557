#!/usr/bin/env bash
# How the region size and --normalize-background decide the result,
# measured: renders pages of known text at 150 and 300 dpi, degrades them,
# thresholds each at a range of region sizes, with and without
# --normalize-background, and scores every result against the page's clean
# text mask with the measures of the DIBCO binarisation contests (F-measure
# of the text pixels, PSNR), and, where tesseract is installed, with OCR
# character accuracy against the known text. Prints one Markdown table per
# measure and resolution, the most the option loses anywhere, and every
# setting's lowest and mean OCR accuracy over all pages: what one setting
# for a whole book would give.
#
# Pages, 11 pt DejaVu Sans unless said: clean (a slight blur); uneven light
# (a radial falloff to 35 %); a gray stain over the text, darker at its
# rim, as a dried spill is; a dark stain ring (a cup's rim over the text,
# the paper inside it barely darker); strong blur with Gaussian noise; low
# contrast (the page squeezed into 42 %-68 % of the gray range); faint
# print (ink at 70 % of the paper); the clean page inverted (white text on
# black, scored against its inverted mask); a book's gutter (9 pt text on
# yellowed paper, the light falling towards the spine to 25 %, then the
# spine itself, a hard-edged band at 10 %, a colour JPEG read with -g);
# camera vignetting (gray ink at 28 % of the light, the light falling to
# 18 % at the corners).
# Needs ImageMagick (convert) and the DejaVu fonts; tesseract, and the other
# methods' scikit-image and Leptonica, are optional.
# Usage: tools/region_size_study.sh [sizes...]   (default 3 5 7 9 11 15 21 31 51)
# STUDY_DIR keeps the pages and results there; JOBS runs that many at once
# (default 8), each under nice.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
# Many pages are read at once: each tesseract on one thread.
export OMP_THREAD_LIMIT=1
# The machine may be shared: the study yields to other work.
renice -n 10 $$ >/dev/null
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(3 5 7 9 11 15 21 31 51)
cmake -S . -B build-bench -DENTROSPLIT_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j"${JOBS:-8}" --target entrosplit binarization_score >/dev/null
export entrosplit=$root/build-bench/entrosplit
export score=$root/build-bench/bench/binarization_score
export text_accuracy=$root/bench/text_accuracy.py
work=${STUDY_DIR:-$(mktemp -d)}
mkdir -p "$work"
cd "$work"
rm -f scores ocr

# ImageMagick's own convert, whatever else is on the path under that name.
convert() { /usr/bin/convert "$@"; }
export -f convert

text="Two-dimensional entropy thresholding pairs every pixel
with the mean gray level of the window around it and
chooses the pair of thresholds that maximises the sum of
the entropies of the two classes. Scanned pages carry
uneven light, blur, noise, stains and faded ink, and a
binarisation method must keep the text while it drops
all of these. The quick brown fox jumps over the lazy
dog; pack my box with five dozen liquor jugs, 0123456789."
printf '%s\n' "$text" >truth.txt

variants=(clean uneven-light stain stain-ring blur-noise low-contrast faint inverted gutter vignette)

# The page's text, black on white or in the ink given: dpi points ink width height output
render() {
    local dpi=$1 points=$2 ink=$3 w=$4 h=$5 out=$6
    convert -size "${w}x${h}" -density "$dpi" xc:white -font DejaVu-Sans -pointsize "$points" -fill "$ink" \
        -interline-spacing $((dpi / 30)) -annotate +$((dpi / 3))+$((dpi / 3)) "$text" -colorspace Gray "$out"
}

# Renders and degrades one page: variant dpi. Leaves page-DPI-VARIANT.png
# (.jpg for the gutter) and its text mask, mask-DPI-VARIANT.png.
make_page() {
    local name=$1 dpi=$2 w=$(($2 * 8)) h=$(($2 * 3)) points=11 ink=black
    case $name in
    gutter) w=$((dpi * 52 / 10)) h=$((dpi * 2)) points=9 ;;
    vignette) ink='gray(28%)' ;;
    faint) ink='gray(70%)' ;;
    esac
    local text_page=text-$dpi-$name.png out=page-$dpi-$name.png
    render "$dpi" "$points" black "$w" "$h" "mask-$dpi-$name.png"
    local negate=()
    [ "$name" = inverted ] && negate=(-negate)
    convert "mask-$dpi-$name.png" -threshold 50% "${negate[@]}" -depth 8 -colorspace Gray "mask-$dpi-$name.png"
    render "$dpi" "$points" "$ink" "$w" "$h" "$text_page"
    case $name in
    clean | faint) convert "$text_page" -blur 0x0.6 "$out" ;;
    uneven-light)
        convert "$text_page" -blur 0x0.6 \( -size "${w}x${h}" radial-gradient:white-'gray(35%)' \) \
            -compose multiply -composite "$out" ;;
    blur-noise) convert "$text_page" -seed 1 -blur 0x1.6 -attenuate 0.9 +noise Gaussian "$out" ;;
    stain)
        # A dried spill: gray inside, darker where its edge dried, soft.
        convert "$text_page" -blur 0x0.6 \( -size "${w}x${h}" xc:white -fill 'gray(70%)' -stroke 'gray(48%)' \
            -strokewidth $((dpi / 16)) -draw "ellipse $((w / 2)),$((h / 2)) $((w / 4)),$((h / 4)) 0,360" \
            -blur 0x$((dpi / 75)) \) -compose multiply -composite "$out" ;;
    low-contrast) convert "$text_page" -blur 0x0.6 +level 42%,68% "$out" ;;
    gutter)
        # The light falls with the square of the distance from the outer
        # edge, to 25 % where the page bends into the binding; past that
        # the spine, 8 % of the width at 10 %, begins with a hard edge.
        convert "$text_page" -blur 0x0.6 -colorspace sRGB -type TrueColor \
            \( -size "${h}x${w}" gradient:black-white -rotate -90 -evaluate pow 2 -evaluate multiply 0.75 -negate \
            -fill 'gray(10%)' -draw "rectangle $((w * 92 / 100)),0 $w,$h" \) \
            -compose multiply -composite \( -size "${w}x${h}" xc:'rgb(238,226,190)' \) -compose multiply -composite \
            -type TrueColor -density "$dpi" -units PixelsPerInch -quality 85 "page-$dpi-$name.jpg"
        return ;;
    vignette)
        convert "$text_page" -blur 0x0.6 \( -size "${w}x${h}" -define gradient:extent=diagonal \
            radial-gradient:white-'gray(18%)' \) -compose multiply -composite "$out" ;;
    stain-ring)
        # A coffee ring: a dark rim around a slightly darker inside.
        convert "$text_page" -blur 0x0.6 \( -size "${w}x${h}" xc:white -fill 'gray(90%)' -stroke 'gray(45%)' \
            -strokewidth $((dpi / 12)) -draw "ellipse $((w / 3)),$((h / 2)) $((w / 6)),$((h / 3)) 0,360" \
            -blur 0x$((dpi / 60)) \) -compose multiply -composite "$out" ;;
    inverted) convert "$text_page" -blur 0x0.6 -negate "$out" ;;
    esac
    convert "$out" -colorspace Gray -depth 8 -type Grayscale "PNG8:$out.tmp.png" 2>/dev/null ||
        convert "$out" -colorspace Gray -depth 8 "$out.tmp.png"
    convert "$out.tmp.png" -define png:color-type=0 -depth 8 -density "$dpi" -units PixelsPerInch "$out"
    rm -f "$out.tmp.png"
}
export text
export -f render make_page

# Character accuracy: 1 - edit distance / length of the known text.
accuracy() {
    /usr/bin/python3 "$text_accuracy" "$1" truth.txt
}

# Other methods, as baselines, each where its library is there: page dpi
# method output. Scikit-image's (Debian's python3-skimage): Sauvola's local
# threshold over windows of a sixth of an inch (k = 0.2, its default) and
# Otsu's global one.
skimage_peer() {
    /usr/bin/python3 - "$@" <<'PY'
import sys
import numpy
from PIL import Image
from skimage.filters import threshold_otsu, threshold_sauvola
page, dpi, method, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
gray = numpy.asarray(Image.open(page).convert("L"))
if method == "skimage-sauvola":
    threshold = threshold_sauvola(gray, window_size=2 * round(dpi / 12) + 1, k=0.2)
else:
    threshold = threshold_otsu(gray)
Image.fromarray(gray > threshold).save(out)
PY
}

# Leptonica's (liblept.so.5, which tesseract brings), through its C API as a
# C program would call it: the page read and made 8-bit gray by Leptonica
# itself, its 1-bit result (1 = ink) written as a PNG.
# - Adaptive Otsu: tiles of half an inch, big enough to hold several lines
#   of text and the paper between them; no smoothing of the tiles'
#   thresholds, since a tile of blank paper has no meaningful threshold to
#   lend its neighbours (smoothing over one tile each way dropped the
#   faint and low-contrast pages from about 100 % to 70 % read); scorefract
#   0.1, the value Leptonica's notes call typical, which moves each tile's
#   threshold from Otsu's peak into the valley between paper and ink.
# - Sauvola: windows of a sixth of an inch as for scikit-image's (the
#   half-width is what Leptonica takes), k = 0.35, the factor Leptonica's
#   notes call typical; the border the filter needs added by Leptonica
#   itself (addborder), so the result is the page's size.
leptonica_peer() {
    /usr/bin/python3 - "$@" <<'PY'
import ctypes
import sys
page, dpi, method, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
pix = ctypes.c_void_p
pix_out = ctypes.POINTER(pix)
lept = ctypes.CDLL("liblept.so.5")
lept.pixRead.restype = pix
lept.pixRead.argtypes = [ctypes.c_char_p]
lept.pixConvertTo8.restype = pix
lept.pixConvertTo8.argtypes = [pix, ctypes.c_int]
lept.pixOtsuAdaptiveThreshold.argtypes = [pix, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                          ctypes.c_float, pix_out, pix_out]
lept.pixSauvolaBinarize.argtypes = [pix, ctypes.c_int, ctypes.c_float, ctypes.c_int,
                                    pix_out, pix_out, pix_out, pix_out]
lept.pixWrite.argtypes = [ctypes.c_char_p, pix, ctypes.c_int]
lept.pixDestroy.argtypes = [pix_out]
IFF_PNG = 3
source = pix(lept.pixRead(page.encode()))
gray = pix(lept.pixConvertTo8(source, 0)) if source else pix()
binary = pix()
if not gray:
    sys.exit("leptonica cannot read " + page)
if method == "leptonica-otsu-adaptive":
    tile = dpi // 2
    failed = lept.pixOtsuAdaptiveThreshold(gray, tile, tile, 0, 0, 0.1, None, ctypes.byref(binary))
else:
    failed = lept.pixSauvolaBinarize(gray, round(dpi / 12), 0.35, 1, None, None, None, ctypes.byref(binary))
if failed or not binary or lept.pixWrite(out.encode(), binary, IFF_PNG):
    sys.exit(method + " failed on " + page)
for image in (binary, gray, source):
    lept.pixDestroy(ctypes.byref(image))
PY
}

peer() {  # page dpi method output
    case $3 in
    skimage-*) skimage_peer "$@" ;;
    leptonica-*) leptonica_peer "$@" ;;
    esac
}

# One result: dpi variant n mode (plain, normalized, or a peer's method,
# whose n is 0); appends to scores.DPI-VARIANT-N-MODE and
# ocr.DPI-VARIANT-N-MODE.
run_one() {
    local dpi=$1 variant=$2 n=$3 mode=$4 page option=()
    page=$(ls "page-$dpi-$variant".*)
    [ "$mode" = normalized ] && option=(--normalize-background)
    local base=$dpi-$variant-$n-$mode out=out-$dpi-$variant-$n-$mode.png
    case $mode in
    plain | normalized) "$entrosplit" -j 1 -g "${option[@]}" -o "$out" "$page" "$n" ;;
    *) peer "$page" "$dpi" "$mode" "$out" ;;
    esac
    read -r f psnr < <("$score" "mask-$dpi-$variant.png" "$out")
    echo "$dpi $variant $n $mode $f $psnr" >"scores.$base"
    if $ocr; then
        tesseract "$out" "ocr-$base" --dpi "$dpi" >/dev/null 2>&1 || : >"ocr-$base.txt"
        echo "$dpi $variant $n $mode $(accuracy "ocr-$base.txt")" >"ocr.$base"
    fi
}
export -f accuracy skimage_peer leptonica_peer peer run_one
peers=()
/usr/bin/python3 -c 'import skimage' 2>/dev/null && peers+=(skimage-sauvola skimage-otsu)
/usr/bin/python3 -c 'import ctypes; ctypes.CDLL("liblept.so.5")' 2>/dev/null &&
    peers+=(leptonica-otsu-adaptive leptonica-sauvola)

ocr=false
command -v tesseract >/dev/null && command -v /usr/bin/python3 >/dev/null && ocr=true
export ocr
for dpi in 150 300; do
    for variant in "${variants[@]}"; do
        echo "$variant $dpi"
    done
done | xargs -P "${JOBS:-8}" -L 1 bash -c 'make_page "$0" "$1"'
for dpi in 150 300; do
    for variant in "${variants[@]}"; do
        for n in "${sizes[@]}"; do
            echo "$dpi $variant $n plain"
            echo "$dpi $variant $n normalized"
        done
        for method in "${peers[@]}"; do
            echo "$dpi $variant 0 $method"
        done
    done
done | xargs -P "${JOBS:-8}" -L 1 bash -c 'run_one "$0" "$1" "$2" "$3"'
cat scores.* >scores
rm -f scores.*
if $ocr; then
    cat ocr.* >ocr
    rm -f ocr.*
fi

label() {  # variant mode
    if [ "$2" = normalized ]; then echo "$1, normalized"; else echo "$1"; fi
}

table() {  # file column title
    local file=$1 column=$2 title=$3
    for dpi in 150 300; do
        echo
        echo "$title, $dpi dpi:"
        echo
        printf '| page |'
        printf ' n=%s |' "${sizes[@]}"
        echo
        printf '|---|'
        printf -- '---|%.0s' "${sizes[@]}"
        echo
        for variant in "${variants[@]}"; do
            for mode in plain normalized; do
                printf '| %s |' "$(label "$variant" $mode)"
                for n in "${sizes[@]}"; do
                    printf ' %s |' "$(awk -v d="$dpi" -v v="$variant" -v n="$n" -v m="$mode" -v c="$column" \
                        '$1 == d && $2 == v && $3 == n && $4 == m { print $c }' "$file")"
                done
                echo
            done
        done
    done
}

# Per page and resolution: the most the option loses against the same size
# without it (negative: it gains at every size), and its lowest score.
worst() {  # file column title
    echo
    echo "$3, with --normalize-background: most lost against the same size without it, and lowest:"
    echo
    echo "| page | 150 dpi most lost | 150 dpi lowest | 300 dpi most lost | 300 dpi lowest |"
    echo "|---|---|---|---|---|"
    for variant in "${variants[@]}"; do
        printf '| %s |' "$variant"
        for dpi in 150 300; do
            awk -v d="$dpi" -v v="$variant" -v c="$2" '
                $1 == d && $2 == v && ($4 == "plain" || $4 == "normalized") { score[$3 " " $4] = $c; seen[$3] = 1 }
                END {
                    lowest = 1e9; lost = -1e9
                    for (n in seen) {
                        with = score[n " normalized"]; without = score[n " plain"]
                        if (with < lowest) lowest = with
                        if (without - with > lost) lost = without - with
                    }
                    printf " %.1f | %.1f |", lost, lowest
                }' "$1"
        done
        echo
    done
}

# Each setting on every page at both resolutions, as one setting for a
# whole book: the lowest score, the page that has it, and the mean.
settings() {  # file column title
    echo
    echo "$3 of each setting over all pages at both resolutions:"
    echo
    echo "| setting | lowest | on | mean |"
    echo "|---|---|---|---|"
    for mode in plain normalized; do
        for n in "${sizes[@]}"; do
            printf '| %s |' "$([ $mode = normalized ] && echo "--normalize-background $n" || echo "$n")"
            awk -v n="$n" -v m="$mode" -v c="$2" '
                $3 == n && $4 == m { sum += $c; count++; if (count == 1 || $c < lowest) { lowest = $c; on = $2 " " $1 } }
                END { printf " %.1f | %s | %.2f |\n", lowest, on, sum / count }' "$1"
        done
    done
    for method in "${peers[@]}"; do
        printf '| %s |' "$method"
        awk -v m="$method" -v c="$2" '
            $4 == m { sum += $c; count++; if (count == 1 || $c < lowest) { lowest = $c; on = $2 " " $1 } }
            END { printf " %.1f | %s | %.2f |\n", lowest, on, sum / count }' "$1"
    done
}

# The book setting (--normalize-background, region size 3) beside the
# peers, page by page: book_n is its size.
beside_peers() {  # file column title
    [ ${#peers[@]} -gt 0 ] || return 0
    echo
    echo "$3, the book setting (--normalize-background $book_n) and the other methods:"
    echo
    printf '| page |'
    for dpi in 150 300; do
        printf ' %s |' "$dpi dpi, book setting" "${peers[@]/%/ $dpi dpi}"
    done
    echo
    printf -- '|---|'
    printf -- '---|%.0s' $(seq $((2 * (1 + ${#peers[@]}))))
    echo
    for variant in "${variants[@]}"; do
        printf '| %s |' "$variant"
        for dpi in 150 300; do
            for mode in normalized "${peers[@]}"; do
                local n=0
                [ "$mode" = normalized ] && n=$book_n
                printf ' %s |' "$(awk -v d="$dpi" -v v="$variant" -v n="$n" -v m="$mode" -v c="$2" \
                    '$1 == d && $2 == v && $3 == n && $4 == m { print $c }' "$1")"
            done
        done
        echo
    done
}
book_n=${BOOK_SIZE:-3}

table scores 5 "F-measure (%)"
table scores 6 "PSNR (dB)"
worst scores 5 "F-measure"
settings scores 5 "F-measure"
beside_peers scores 5 "F-measure (%)"
if $ocr; then
    table ocr 5 "OCR character accuracy (%, tesseract)"
    worst ocr 5 "OCR character accuracy"
    settings ocr 5 "OCR character accuracy"
    beside_peers ocr 5 "OCR character accuracy (%)"
fi
echo
echo "(pages and results in $work)"
