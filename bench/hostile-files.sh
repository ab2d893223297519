#!/usr/bin/env bash
# The figures of docs/hostile-files.md: every file the hostile-file
# generators of tests/hostile-files make, through what the drop shelf does with it, its
# thumbnail and the transform it offers first, plus the transforms the
# generators' notes name, each run alone under /usr/bin/time -v. Prints one
# Markdown table row per run: file, size, what ran, how it ended, wall time,
# peak memory (maximum resident set).
#
#   bench/hostile-files.sh [build folder]     (default build/)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
probe="$build/bin/shelf_file_probe"
generators="$root/tests/hostile-files"
[ -x "$probe" ] || { echo "hostile-files.sh: build shelf_file_probe first (scripts/build shelf_file_probe)" >&2; exit 2; }

work="$(mktemp -d /tmp/quorvelai-hostile-figures.XXXXXX)"
trap 'rm -rf "$work"' EXIT
files="$work/files" names="$work/names" out="$work/out"
mkdir -p "$files" "$names" "$out" "$work/home"
# A private home: nothing of the user's is read or written.
export HOME="$work/home" XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" \
       XDG_CONFIG_HOME="$work/home/config" TMPDIR="$work/home"

( cd "$files"
  /usr/bin/python3 -B "$generators/gen_images.py" . >/dev/null
  /usr/bin/python3 -B "$generators/gen_gifs.py" . >/dev/null
  /usr/bin/python3 -B "$generators/gen_image_budgets.py" . >/dev/null
  /usr/bin/python3 -B "$generators/gen_pdfs.py" . >/dev/null  # after the images: it embeds two of their JPEGs
  bash "$generators/gen_videos.sh" . >/dev/null 2>&1
  /usr/bin/python3 -B "$generators/gen_fanout_pdf.py" 10 10 pdf_fanout_10x10.pdf >/dev/null
  /usr/bin/python3 -B "$generators/gen_font_pdfs.py" . >/dev/null )
# Documents that take a compressor long (the last one, damaged, reads as less than it holds).
workloads="$work/workloads"
mkdir -p "$workloads"
( cd "$workloads"
  for workload in "distinct-images 10000" "flat-pages 300000" "lost-xref 300000" "drawn-image 1000000" "nested-arrays 400000"; do
    set -- $workload
    /usr/bin/python3 -B "$generators/gen_pdf_workloads.py" "$1" "$2" "pdf_$1_$2.pdf" >/dev/null
  done )
# Odd names on a small PNG (a few pixels: the names are what is measured).
/usr/bin/python3 -B "$generators/gen_names.py" "$root/tests/fuzz/corpus/still_image_readers/small.png" "$names" >/dev/null

# One run: its row. A run past 10 minutes is stopped and shown as such.
measure() {
  local file=$1 what=$2 label=$3 log="$work/time.log" answer status seconds peak
  rm -rf "$out"/*
  if [ "$what" = thumbnail ]; then
    answer="$(/usr/bin/time -v -o "$log" timeout 600 "$probe" thumbnail "$file" 2>/dev/null | tail -n1)" || true
  else
    answer="$(/usr/bin/time -v -o "$log" timeout 600 "$probe" "$what" "$file" "$out/result" 2>/dev/null | tail -n1)" || true
  fi
  status="$(sed -n 's/.*Exit status: //p' "$log")"
  [ "$status" != 124 ] || answer="stopped after 600 s"
  seconds="$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$log" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; printf "%.2f", s }')"
  peak="$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log" | awk '{ printf "%.0f", $1 / 1024 }')"
  printf '| %s | %s | %s | %s | %s s | %s MiB |\n' "$label" "$(stat -c %s "$file")" "$what" "${answer//|/\\|}" \
    "$seconds" "$peak"
}

echo "| file | bytes | run | outcome | time | peak memory |"
echo "|---|---:|---|---|---:|---:|"
for file in "$files"/*; do
  name="$(basename "$file")"
  measure "$file" thumbnail "$name"
  measure "$file" auto "$name"
done
# The transforms the issue measured besides the first one offered.
measure "$files/mp4_8192_real.mp4" resize mp4_8192_real.mp4
measure "$files/gif_lzw_bomb_10k.gif" convert-mp4 gif_lzw_bomb_10k.gif
measure "$files/gif_lzw_bomb_8k_x25.gif" convert-mp4 gif_lzw_bomb_8k_x25.gif
measure "$files/mp4_2x2.mp4" convert-gif mp4_2x2.mp4
measure "$files/mp4_4x4.mp4" convert-gif mp4_4x4.mp4
measure "$files/png_strip_1e8x1_grey.png" resize png_strip_1e8x1_grey.png
measure "$files/png_10k_bomb_in_budget.png" resize png_10k_bomb_in_budget.png
measure "$files/jpeg_65500x1500_wide.jpg" convert-webp jpeg_65500x1500_wide.jpg
for file in "$workloads"/*; do
  measure "$file" auto "$(basename "$file")"
done
shopt -s dotglob  # ".png" and "...png" among them
for file in "$names"/*; do
  name="$(basename "$file")"
  shown="$(printf '%q' "$name")"
  [ "${#shown}" -le 32 ] || shown="${shown:0:12}…"
  measure "$file" auto "name \`$shown\` (${#name} characters, $(printf '%s' "$name" | wc -c) bytes)"
done
