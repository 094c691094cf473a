#!/usr/bin/env bash
# Times whole processes with hyperfine: the macpaint command against netpbm and ImageMagick.
#   bench/processes.sh [MACPAINT]
# MACPAINT is the command to time (default: the first build/*/bin/macpaint found, the bench
# build's first). Writes the results as Markdown tables to build/processes.md.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

macpaint=${1:-}
if [ -z "$macpaint" ]; then
  for candidate in build/linux-x86-bench/bin/macpaint build/linux-x86/bin/macpaint build/*/bin/macpaint; do
    [ -x "$candidate" ] && { macpaint=$root/$candidate; break; }
  done
fi
if [ -z "$macpaint" ] || [ ! -x "$macpaint" ]; then
  echo "pending: no macpaint command has been built (make bench builds one)" >&2
  exit 1
fi
macpaint=$(realpath "$macpaint")
for tool in hyperfine macptopbm pbmtomacp convert-im6.q16; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done

jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$root/build/processes.md
mkdir -p build
: >"$report"

# The photo-like sample is the heaviest of the project's samples to unpack.
input=$root/samples/scene.mac
macptopbm "$input" >"$work/scene.pbm" 2>/dev/null
"$macpaint" convert "$input" "$work/ours.pbm" >/dev/null
cmp -s "$work/scene.pbm" "$work/ours.pbm" || echo "warning: macpaint and macptopbm give different PBMs" >&2

# A batch of 1,000 files: the three samples over and over.
mkdir -p "$work/batch" "$work/out-ours" "$work/out-netpbm"
samples=("$root"/samples/*.mac)
for i in $(seq 0 999); do
  cp "${samples[i % ${#samples[@]}]}" "$work/batch/$(printf %04d "$i").mac"
done

run() {  # title, then hyperfine's arguments
  local title=$1
  shift
  echo "### $title" >>"$report"
  hyperfine --style basic "$@" --export-markdown "$work/part.md"
  cat "$work/part.md" >>"$report"
  echo >>"$report"
}

cd "$work"
# Single files run without a shell (-N); the standard output of every command goes to a file, so
# the peers' PBM and MacPaint output is written as ours is.
run "MacPaint to PBM, one file ($(basename "$input"))" -N --warmup 10 --min-runs 50 --output "$work/stdout" \
  -n "macpaint convert" "$macpaint convert $input ours.pbm" \
  -n "macptopbm" "macptopbm $input" \
  -n "ImageMagick convert" "convert-im6.q16 MAC:$input pbm:magick.pbm"

run "PBM to MacPaint, one file" -N --warmup 10 --min-runs 50 --output "$work/stdout" \
  -n "macpaint convert" "$macpaint convert scene.pbm ours.mac" \
  -n "pbmtomacp" "pbmtomacp scene.pbm"

# Each run writes into empty output directories. macptopbm writes to its standard output, so
# each of xargs' shells converts 25 files in a row.
run "MacPaint to PBM, 1,000 files on $jobs cores" --warmup 1 --min-runs 10 \
  --prepare "rm -rf out-ours; mkdir out-ours" --prepare "rm -rf out-netpbm; mkdir out-netpbm" \
  -n "macpaint convert --jobs $jobs" "'$macpaint' convert --to pbm --jobs $jobs --out-dir out-ours batch/*.mac" \
  -n "xargs -P $jobs macptopbm" "ls batch/*.mac | xargs -P $jobs -n 25 sh -c 'for f; do o=\"\$0/\${f##*/}\"; macptopbm \"\$f\" >\"\${o%.mac}.pbm\" 2>/dev/null; done' out-netpbm"

for f in out-netpbm/*.pbm; do
  cmp -s "$f" "out-ours/${f##*/}" || { echo "warning: batch outputs differ at ${f##*/}" >&2; break; }
done
echo "results: $report"
