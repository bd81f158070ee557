#!/usr/bin/env bash
# Runs the README's local GNU parallel recipe, exactly as written there, on
# a folder of small pages with relative and absolute paths, and checks each
# result against a plain run of the same page; then its --output-dir
# recipe on the same pages and one that fails; then its report recipe on a
# book of three pages; then its PDF recipe on a PDF of two pages.
# Usage: readme_recipes_test.sh BINARY README FIXTURES
set -euo pipefail
binary=$1 readme=$2 fixtures=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/work/scans"
ln -s "$binary" "$scratch/bin/entrosplit"
export PATH=$scratch/bin:$PATH HOME=$scratch
# A recipe: the lines of the code block after its "# recipe: NAME" line.
recipe_named() {
    awk -v name="$1" '$0 == "# recipe: " name { on = 1; next } on && /^```/ { exit } on' "$readme"
}
recipe=$(recipe_named parallel-local)
[ -n "$recipe" ] || { echo "no parallel-local recipe in $readme"; exit 1; }
cd "$scratch/work"
for k in 1 2 3 4 5; do
    cp "$fixtures/halves.png" "scans/page$k.png"
done
bash -euo pipefail -c "$recipe" </dev/null
entrosplit -o expected.tif scans/page1.png 15
for k in 1 2 3 4 5; do
    cmp "out/page$k.tif" expected.tif
done
# Absolute paths too.
rm -rf out
sed 's#scans/\*\.png#'"$scratch"'/work/scans/*.png#' <<<"$recipe" | bash -euo pipefail
for k in 1 2 3 4 5; do
    cmp "out/page$k.tif" expected.tif
done
echo "recipe ran on 5 pages, relative and absolute"

# The --output-dir recipe on the same pages and one that fails: each
# page's output as above, the failure and the summary said, status 1.
recipe=$(recipe_named output-dir)
[ -n "$recipe" ] || { echo "no output-dir recipe in $readme"; exit 1; }
rm -rf out
echo "not an image" >scans/page6.png
status=0
bash -euo pipefail -c "$recipe" </dev/null >output 2>errors || status=$?
[ "$status" = 1 ]
for k in 1 2 3 4 5; do
    cmp "out/page$k.tif" expected.tif
done
[ "$(ls out | wc -l)" = 5 ]
grep -qxF 'entrosplit: scans/page6.png failed; out/page6.tif not written' errors
[ "$(tail -n 1 errors)" = "entrosplit: 5 of 6 written; 1 failed" ]
rm scans/page6.png
echo "--output-dir recipe ran on 6 pages, one failing"

# The report recipe on a book of three pages: one line a page, in order,
# each page's share of black and no error, as the recipe prints them.
recipe=$(recipe_named report)
[ -n "$recipe" ] || { echo "no report recipe in $readme"; exit 1; }
cp "$fixtures/three-pages.tif" book.tif
bash -euo pipefail -c "$recipe" </dev/null >printed 2>/dev/null
[ "$(cut -d' ' -f1,3 printed | tr '\n' ' ')" = "1 None 2 None 3 None " ]
[ "$(wc -l <book.jsonl)" = 3 ]
echo "report recipe ran on a book of 3 pages"

# A PDF of two one-inch pages, each an 8 x 8 gray image: dark left half,
# light right half.
make_pdf() {
    local row pixels="" k
    row=$(printf '\x20\x20\x20\x20\xe0\xe0\xe0\xe0')
    for k in 1 2 3 4 5 6 7 8; do pixels+=$row; done
    local content="72 0 0 72 0 0 cm /I Do"
    local page="<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources << /XObject << /I 5 0 R >> >> /Contents 4 0 R >>"
    local objects=(
        "<< /Type /Catalog /Pages 2 0 R >>"
        "<< /Type /Pages /Kids [3 0 R 6 0 R] /Count 2 >>"
        "$page"
        "<< /Length ${#content} >>"$'\n'"stream"$'\n'"$content"$'\n'"endstream"
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Length 64 >>"$'\n'"stream"$'\n'"$pixels"$'\n'"endstream"
        "$page"
    )
    local body="%PDF-1.4"$'\n' offsets=() n=1 object offset
    for object in "${objects[@]}"; do
        offsets+=("${#body}")
        body+="$n 0 obj"$'\n'"$object"$'\n'"endobj"$'\n'
        n=$((n + 1))
    done
    local xref=${#body}
    body+="xref"$'\n'"0 $n"$'\n'"0000000000 65535 f "$'\n'
    for offset in "${offsets[@]}"; do
        body+="$(printf '%010d 00000 n ' "$offset")"$'\n'
    done
    body+="trailer"$'\n'"<< /Size $n /Root 1 0 R >>"$'\n'"startxref"$'\n'"$xref"$'\n'"%%EOF"$'\n'
    printf '%s' "$body"
}
mkdir "$scratch/pdf" && cd "$scratch/pdf"
LC_ALL=C
make_pdf >scan.pdf
recipe=$(recipe_named pdf-pages)
[ -n "$recipe" ] || { echo "no pdf-pages recipe in $readme"; exit 1; }
errors=$(bash -euo pipefail -c "$recipe" 2>&1 </dev/null)
[ -z "$errors" ] || { echo "the PDF recipe said: $errors"; exit 1; }
[ "$(identify -format '%w %h %x %y %[bit-depth]\n' scan-bw.tif)" = $'300 300 300 300 1\n300 300 300 300 1' ]
# Each page split down the middle: mostly black on the left, white on the
# right.
for k in 0 1; do
    [ "$(convert "scan-bw.tif[$k]" -crop 150x300+0+0 -format '%[fx:mean<0.1]' info:)" = 1 ]
    [ "$(convert "scan-bw.tif[$k]" -crop 150x300+150+0 -format '%[fx:mean]' info:)" = 1 ]
done
echo "PDF recipe made a 2-page TIFF at 300 dpi"
