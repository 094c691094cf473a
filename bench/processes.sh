#!/usr/bin/env bash
# Whole processes, paired: the macpaint command against netpbm, GraphicsMagick and ImageMagick,
# and a batch of 1,000 files against xargs -P over macptopbm. Each comparison runs A B A B ...
# (RUNS pairs, default 21) and reports the medians and the median of the per-pair ratios.
#   bench/processes.sh [MACPAINT]
# CPUS (default 10-14) is the processor list every single-file run is pinned to with taskset;
# BATCH_CPUS (default 7-14) the list for the batches. MACPAINT defaults to the bench build's
# command. Writes build/processes.tsv (what, ours ms, peer ms, ratio, lowest, highest).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-21}
cpus=${CPUS:-10-14}
batch_cpus=${BATCH_CPUS:-7-14}

macpaint=${1:-}
if [ -z "$macpaint" ]; then
  for candidate in build/linux-x86-bench/bin/macpaint build/linux-x86/bin/macpaint; do
    [ -x "$candidate" ] && { macpaint=$root/$candidate; break; }
  done
fi
paired=$root/build/linux-x86-bench/bin/paired
for tool in "$macpaint" "$paired"; do
  [ -n "$tool" ] && [ -x "$tool" ] || { echo "pending: build the bench build first (make bench)" >&2; exit 1; }
done
macpaint=$(realpath "$macpaint")
for tool in taskset macptopbm pbmtomacp gm convert-im6.q16; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
report=$root/build/processes.tsv
printf 'what\tours_ms\tpeer_ms\tratio\tratio_min\tratio_max\n' >"$report"
cd "$work"

compare() {  # title, cpus, then paired's arguments after RUNS STDOUT
  local title=$1 list=$2
  shift 2
  local line
  line=$(taskset -c "$list" "$paired" "$runs" "$work/stdout" "$@")
  read -r ours peer ratio low high <<<"$line"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$title" "$ours" "$peer" "$ratio" "$low" "$high" >>"$report"
  printf '%-58s ours %8.2f ms  peer %8.2f ms  ratio %.3f (%.3f..%.3f)\n' "$title" "$ours" "$peer" "$ratio" "$low" "$high"
}

input=$root/samples/scene.mac
png=$root/samples/scene.png
macptopbm "$input" >scene.pbm 2>/dev/null
"$macpaint" convert "$input" ours.pbm >/dev/null
cmp -s scene.pbm ours.pbm || echo "warning: macpaint and macptopbm give different PBMs" >&2

compare "MacPaint to PBM ÷ macptopbm" "$cpus" \
  -- "$macpaint" convert "$input" ours.pbm -- macptopbm "$input"
compare "PBM to MacPaint ÷ pbmtomacp" "$cpus" \
  -- "$macpaint" convert scene.pbm ours.mac -- pbmtomacp scene.pbm
# The same into outputs that do not exist yet: replacing a file costs ext4 an early write-out
# of the new data (auto_da_alloc), on a rename over it as on a truncation of it.
compare "MacPaint to PBM ÷ macptopbm, new outputs" "$cpus" --prepare "rm -f ours.pbm stdout" \
  -- "$macpaint" convert "$input" ours.pbm -- macptopbm "$input"
compare "PBM to MacPaint ÷ pbmtomacp, new outputs" "$cpus" --prepare "rm -f ours.mac stdout" \
  -- "$macpaint" convert scene.pbm ours.mac -- pbmtomacp scene.pbm
compare "MacPaint to PNG ÷ gm convert" "$cpus" \
  -- "$macpaint" convert "$input" ours.png -- gm convert "MAC:$input" gm.png
compare "PNG to MacPaint ÷ convert-im6.q16 -monochrome | pbmtomacp" "$cpus" \
  -- "$macpaint" convert "$png" ours.mac -- sh -c "convert-im6.q16 '$png' -monochrome pbm:- | pbmtomacp"
compare "macpaint --help (start-up alone) ÷ macptopbm" "$cpus" \
  -- "$macpaint" --help -- macptopbm "$input"

# 1,000 files: the three samples over and over, into empty output directories.
mkdir -p batch
samples=("$root"/samples/*.mac)
for i in $(seq 0 999); do cp "${samples[i % ${#samples[@]}]}" "batch/$(printf %04d "$i").mac"; done
files=(batch/*.mac)
for n in 1 2 4 8; do
  compare "1,000 files, --jobs $n ÷ xargs -P $n macptopbm" "$batch_cpus" \
    --prepare "rm -rf out-ours out-netpbm; mkdir out-ours out-netpbm" \
    -- "$macpaint" convert --to pbm --jobs "$n" --out-dir out-ours "${files[@]}" \
    -- sh -c "ls batch/*.mac | xargs -P $n -n 25 sh -c 'for f; do o=\"\$0/\${f##*/}\"; macptopbm \"\$f\" >\"\${o%.mac}.pbm\" 2>/dev/null; done' out-netpbm"
done
for n in 2 4 8; do
  compare "1,000 files, --jobs $n ÷ --jobs 1" "$batch_cpus" \
    --prepare "rm -rf out-ours; mkdir out-ours" \
    -- "$macpaint" convert --to pbm --jobs "$n" --out-dir out-ours "${files[@]}" \
    -- "$macpaint" convert --to pbm --jobs 1 --out-dir out-ours "${files[@]}"
done
for f in out-netpbm/*.pbm; do
  cmp -s "$f" "out-ours/${f##*/}" || { echo "warning: batch outputs differ at ${f##*/}" >&2; break; }
done
echo "results: $report"
