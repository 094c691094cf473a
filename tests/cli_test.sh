#!/usr/bin/env bash
# The Windows build of the macpaint command, run under Wine, writes the same bytes, prints the same
# text and exits with the same status as the Linux build, for every conversion of the bundled and
# the real samples: both ways, every output format, other depths, fits and dithers, resizing up
# and down, batches on all cores, `info`, and the failures.
#   tests/cli_test.sh WINDOWS_MACPAINT_EXE LINUX_MACPAINT
set -u
windows=$(realpath -m "$1") linux=$(realpath -m "$2")
top=$(cd "$(dirname "$0")/.." && pwd)
real=$top/../shared/samples/real
if [ ! -x "$linux" ]; then
  echo "skipped: no Linux build of macpaint at $linux to compare with (set MACPAINT_LINUX_COMMAND)"
  exit 77
fi
# The program needs no MinGW runtime DLL (libstdc++, libgcc, libwinpthread) and loads the module
# and the kernel itself, so imports only the system's DLLs (VERSION.dll reads the module's version).
imports=$(i686-w64-mingw32-objdump -p "$windows" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll VERSION.dll msvcrt.dll " ]; then
  echo "FAIL: macpaint.exe imports $imports"
  exit 1
fi
# It may use the whole 4 GB that a 32-bit process has on 64-bit Windows, as on Linux.
if ! i686-w64-mingw32-objdump -p "$windows" | grep -q "large address aware"; then
  echo "FAIL: macpaint.exe is not large-address-aware"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in" "$work/linux" "$work/windows"
cp "$top"/samples/*.png "$top"/samples/*.mac "$work/in/"
# A file whose first row runs past 72 bytes (a MacBinary header without its type, read from byte
# 512), so that the batch has a failure to report even without the real samples.
{ head -c 640 /dev/zero; for _ in $(seq 720); do printf '\271\000'; done; } >"$work/in/row-past-end.mac"
# The real samples when they are there; without them the bundled ones are compared alone.
if [ -d "$real" ]; then
  for f in "$real"/*.mac; do cp "$f" "$work/in/real-$(basename "$f")"; done
  tiger=real-tiger.mac christie=real-christie.mac milo=real-milo.mac
else
  tiger=drawing.mac christie=drawing.mac milo=scene.mac
fi
# Images of other sizes: one smaller than the page (resized up), one larger (averaged down).
pngtopnm "$work/in/scene.png" | pamcut -left 40 -top 100 -width 500 -height 300 >"$work/in/wide.pgm"
pngtopnm "$work/in/drawing.png" | pamscale 1.7 >"$work/in/large.pgm"

# run NAME ARGS...: runs both builds in their own directory, keeping standard output, standard
# error (without the CR of Windows line ends; sorted, since a batch reports failures as its threads
# meet them) and the exit status.
run() {
  local name=$1
  shift
  (cd "$work/linux" && "$linux" "$@" >"$name.out" 2>"$name.e"; echo $? >"$name.status")
  (cd "$work/windows" && "$top/scripts/wine-run" "$windows" "$@" >"$name.o" 2>"$name.e" </dev/null
   echo $? >"$name.status"; tr -d '\r' <"$name.o" >"$name.out" && rm "$name.o")
  for side in linux windows; do
    tr -d '\r' <"$work/$side/$name.e" | sort >"$work/$side/$name.err" && rm "$work/$side/$name.e"
  done
}

cd "$work/in"
images=(*.png *.pgm)
pages=(*.mac)
cd "$work"
run batch convert --out-dir both "${images[@]/#/../in/}" "${pages[@]/#/../in/}"
run pbm convert --to pbm --out-dir pbm "${pages[@]/#/../in/}"
run bmp24 convert --to bmp --depth 24 --out-dir bmp24 "${pages[@]/#/../in/}"
run png4 convert --depth 4 --jobs 3 --out-dir png4 ../in/scene.mac ../in/$tiger
run png32 convert --depth 32 --out-dir png32 ../in/text.mac ../in/$christie
run cover convert --fit cover --dither floyd-steinberg --out-dir cover "${images[@]/#/../in/}"
run stretch convert --fit stretch --dither threshold --threshold 100 --out-dir stretch "${images[@]/#/../in/}"
run single-mac convert ../in/wide.pgm wide.mac
run single-pbm convert ../in/$milo milo.pbm
run missing convert ../in/missing.png missing.mac
run unwritable convert ../in/text.png nodir/text.mac
run info info "${pages[@]/#/../in/}"

count=$(find "$work/linux" -type f | wc -l)
outputs=$(find "$work/linux" -type f \( -name '*.mac' -o -name '*.png' -o -name '*.pbm' -o -name '*.bmp' \) | wc -l)
if [ "$(cat "$work/linux/batch.status")" != 1 ] || [ "$outputs" -lt $((3 * ${#pages[@]})) ]; then
  echo "FAIL: the Linux build did not convert the samples"
  cat "$work/linux/batch.err"
  exit 1
fi
if differences=$(diff -r "$work/linux" "$work/windows"); then
  echo "ok: the Windows build's $count files ($outputs images, the rest output and status) equal the Linux build's"
  [ -d "$real" ] && exit 0
  echo "skipped: the real samples' folder $(realpath -m "$real") is absent"
  exit 77
fi
echo "FAIL: the Windows build differs from the Linux build"
echo "$differences" | head -40
for f in "$work"/linux/*.err; do
  cmp -s "$f" "$work/windows/$(basename "$f")" || { echo "== $(basename "$f")"; cat "$f"; cat "$work/windows/$(basename "$f")"; }
done | head -40
exit 1
