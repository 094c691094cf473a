#!/usr/bin/env bash
# Whole processes, paired: the macpaint command against netpbm, GraphicsMagick and ImageMagick,
# and a batch of 1,000 files against xargs -P over macptopbm. Each comparison runs A B A B ...
# (RUNS pairs, default 21) and reports the medians, the median of the per-pair ratios and the
# median page faults of each side. Beside them: what one trap costs here (bench/trap_costs), the
# floor of this design (bench/floor: a trivial dynamic 32-bit program, alone and loading the
# stand-in kernel and the module), and, unless COUNT=0, the instructions, cpuid, system calls by
# `int $0x80` and by the vDSO and page faults of single runs (bench/traps, a run stepped
# instruction by instruction: about a minute for each netpbm program).
#   bench/processes.sh [MACPAINT]
# CPUS (default 10-14) is the processor list every single-file run is pinned to with taskset;
# BATCH_CPUS (default 7-14) the list for the batches. MACPAINT defaults to the bench build's
# command. The batches write into a folder made under BATCH_OUT (default: the work folder under
# /tmp); their rows name its file system. Writes build/processes.tsv (what, ours ms, peer ms,
# ratio, lowest, highest, ours' faults, peer's faults) and build/traps.tsv.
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
bench=$root/build/linux-x86-bench/bin
paired=$bench/paired
for tool in "$macpaint" "$paired" "$bench/trap_costs" "$bench/floor" "$bench/traps"; do
  [ -n "$tool" ] && [ -x "$tool" ] || { echo "pending: build the bench build first (make bench)" >&2; exit 1; }
done
macpaint=$(realpath "$macpaint")
for tool in taskset macptopbm pbmtomacp gm convert-im6.q16; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup" >&2; exit 1; }
done

work=$(mktemp -d)
out=$(mktemp -d -p "${BATCH_OUT:-$work}")
trap 'rm -rf "$work" "$out"' EXIT
report=$root/build/processes.tsv
counts=$root/build/traps.tsv
printf 'what\tours_ms\tpeer_ms\tratio\tratio_min\tratio_max\tours_faults\tpeer_faults\n' >"$report"
printf 'what\tinstructions\tcpuid\tint80\tvdso_syscalls\tfaults\n' >"$counts"
cd "$work"

read -r int80 vdso cpuid fault <<<"$(taskset -c "${cpus%%[-,]*}" "$bench/trap_costs")"
printf 'one trap: int $0x80 system call %s us, through the vDSO %s us, cpuid %s us, page fault %s us\n' \
  "$int80" "$vdso" "$cpuid" "$fault" | tee "$root/build/trap_costs.txt"

compare() {  # title, cpus, then paired's arguments after RUNS STDOUT
  local title=$1 list=$2
  shift 2
  local line
  line=$(taskset -c "$list" "$paired" "$runs" "$work/stdout" "$@")
  read -r ours peer ratio low high ours_faults peer_faults <<<"$line"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$title" "$ours" "$peer" "$ratio" "$low" "$high" "$ours_faults" "$peer_faults" >>"$report"
  printf '%-58s ours %8.2f ms  peer %8.2f ms  ratio %.3f (%.3f..%.3f)  faults %s / %s\n' "$title" "$ours" "$peer" "$ratio" "$low" "$high" "$ours_faults" "$peer_faults"
}

count() {  # title, then the command
  local title=$1 line
  shift
  [ "${COUNT:-1}" = 0 ] && return
  line=$(taskset -c "${cpus%%[-,]*}" "$bench/traps" "$work/stdout" "$@")
  read -r steps ids slow fast faults <<<"$line"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$title" "$steps" "$ids" "$slow" "$fast" "$faults" >>"$counts"
  printf '%-58s %9s instructions %4s cpuid %4s int $0x80 %4s vDSO calls %4s faults\n' "$title" "$steps" "$ids" "$slow" "$fast" "$faults"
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
# The floor of this design: a 32-bit process that does nothing, and one that loads the kernel
# and the module as the command does.
libraries=("$(dirname "$macpaint")/liborvkrn.so" "$(dirname "$macpaint")/libmacpaint.so")
compare "floor: trivial 32-bit program ÷ macptopbm" "$cpus" -- "$bench/floor" -- macptopbm "$input"
compare "floor: loading the kernel and the module ÷ macptopbm" "$cpus" \
  -- "$bench/floor" "${libraries[@]}" -- macptopbm "$input"
compare "MacPaint to PBM ÷ floor with kernel and module" "$cpus" \
  -- "$macpaint" convert "$input" ours.pbm -- "$bench/floor" "${libraries[@]}"

count "macpaint: MacPaint to PBM" "$macpaint" convert "$input" ours.pbm
count "macptopbm" macptopbm "$input"
count "macpaint: PBM to MacPaint" "$macpaint" convert scene.pbm ours.mac
count "pbmtomacp" pbmtomacp scene.pbm
count "macpaint --help" "$macpaint" --help
count "floor: trivial 32-bit program" "$bench/floor"
count "floor: loading the kernel and the module" "$bench/floor" "${libraries[@]}"

# 1,000 files: the three samples over and over, into empty output folders under $out.
mkdir -p batch
samples=("$root"/samples/*.mac)
for i in $(seq 0 999); do cp "${samples[i % ${#samples[@]}]}" "batch/$(printf %04d "$i").mac"; done
files=(batch/*.mac)
fs=$(findmnt -n -o FSTYPE -T "$out")
for n in 1 2 4 8; do
  compare "1,000 files ($fs), --jobs $n ÷ xargs -P $n macptopbm" "$batch_cpus" \
    --prepare "rm -rf '$out/ours' '$out/netpbm'; mkdir '$out/ours' '$out/netpbm'" \
    -- "$macpaint" convert --to pbm --jobs "$n" --out-dir "$out/ours" "${files[@]}" \
    -- sh -c "ls batch/*.mac | xargs -P $n -n 25 sh -c 'for f; do o=\"\$0/\${f##*/}\"; macptopbm \"\$f\" >\"\${o%.mac}.pbm\" 2>/dev/null; done' '$out/netpbm'"
done
for n in 2 4 8; do
  compare "1,000 files ($fs), --jobs $n ÷ --jobs 1" "$batch_cpus" \
    --prepare "rm -rf '$out/ours'; mkdir '$out/ours'" \
    -- "$macpaint" convert --to pbm --jobs "$n" --out-dir "$out/ours" "${files[@]}" \
    -- "$macpaint" convert --to pbm --jobs 1 --out-dir "$out/ours" "${files[@]}"
done
for f in "$out"/netpbm/*.pbm; do
  cmp -s "$f" "$out/ours/${f##*/}" || { echo "warning: batch outputs differ at ${f##*/}" >&2; break; }
done
# The output folder's lock: four processes of 250 files each, all into one folder against each
# into a folder of its own.
ls batch/*.mac >list
quarters='for q in 0 1 2 3; do sed -n "$((q * 250 + 1)),$((q * 250 + 250))p" list | xargs "$0" convert --to pbm --jobs 1 --out-dir'
compare "4 processes of 250 files ($fs), one folder ÷ four folders" "$batch_cpus" \
  --prepare "rm -rf '$out'/q*; mkdir '$out/q' '$out/q0' '$out/q1' '$out/q2' '$out/q3'" \
  -- sh -c "$quarters \"\$1\" & done; wait" "$macpaint" "$out/q" \
  -- sh -c "$quarters \"\$1\$q\" & done; wait" "$macpaint" "$out/q"
echo "results: $report, $counts"
