#!/usr/bin/env bash
# The Windows build of the macpaint command, run under Wine, writes the same bytes, prints the same
# text and exits with the same status as the Linux build, for every conversion of the bundled and
# the real samples: both ways, every output format, other depths, fits and dithers, resizing up
# and down, batches on all cores, `info`, and the failures. PNG and BMP files, which the Windows
# Imaging Component writes on Windows, have the same pixels, bit depth and colour type or bits per
# pixel. Images of every kind the readers take (made here with ImageMagick and netpbm) become the
# same MacPaint bytes from PNG, GIF, BMP and PNM; their rows (image_rows) are the same, and from
# JPEG within 1 grey level.
#   tests/cli_test.sh WINDOWS_MACPAINT_EXE LINUX_MACPAINT WINDOWS_IMAGE_ROWS_EXE
set -u
windows=$(realpath -m "$1") linux=$(realpath -m "$2") windows_rows=$(realpath -m "$3")
linux_rows=$(dirname "$linux")/image_rows
top=$(cd "$(dirname "$0")/.." && pwd)
real=$top/../shared/samples/real
if [ ! -x "$linux" ]; then
  echo "skipped: no Linux build of macpaint at $linux to compare with (set MACPAINT_LINUX_COMMAND)"
  exit 77
fi
# The program needs no MinGW runtime DLL (libstdc++, libgcc, libwinpthread) and loads the module
# and the kernel itself, so imports only the system's DLLs (VERSION.dll reads the module's version,
# ole32.dll makes the Imaging Component's objects).
imports=$(i686-w64-mingw32-objdump -p "$windows" | sed -n 's/^\s*DLL Name: //p' | LC_ALL=C sort | tr '\n' ' ')
if [ "$imports" != "KERNEL32.dll VERSION.dll msvcrt.dll ole32.dll " ]; then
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
# Images of every kind the readers take, small, grey and in colour, each named for its kind.
kinds=$work/kinds
mkdir -p "$kinds"
im=convert-im6.q16
ppmpat -g2 -randomseed=3 150 90 >"$work/c.ppm" 2>/dev/null
pngtopnm "$work/in/scene.png" | pamcut -left 100 -top 200 -width 150 -height 90 >"$work/g.pgm"
"$im" "$work/g.pgm" "$work/c.ppm" -compose multiply -composite "$work/m.ppm"
for base in g m; do
  src=$work/$base.ppm
  [ $base = g ] && src=$work/g.pgm
  k=$kinds/$base
  cp "$src" "$k-raw.pnm"
  pnmtoplainpnm <"$src" >"$k-plain.pnm"
  pamtopam <"$src" >"$k-pam.pam"
  pnmtopng <"$src" >"$k-png.png"
  pnmtopng -interlace <"$src" >"$k-interlaced.png"
  "$im" "$src" -depth 16 "$k-16bit.png"
  "$im" "$src" -alpha set -channel A -fx 'i/w' "$k-alpha.png"
  "$im" "$src" -alpha set -channel A -fx 'j/h' -depth 16 "$k-alpha-16bit.png"
  pnmtopng -transparent =black <"$src" >"$k-colour-key.png" 2>/dev/null
  "$im" "$src" -colors 16 -transparent "$("$im" "$src" -colors 16 -format '%[pixel:p{3,3}]' info:)" "$k-palette-alpha.png"
  pngtopam -alphapam "$k-alpha.png" >"$k-alpha-pam.pam"
  pngtopam -alphapam "$k-alpha-16bit.png" >"$k-alpha-16bit-pam.pam"
  "$im" "$src" -quality 80 "$k-baseline.jpg"
  "$im" "$src" -interlace Plane "$k-progressive.jpg"
  "$im" "$src" -colorspace cmyk "$k-cmyk.jpg"
  "$im" "$src" "$k-gif.gif"
  "$im" "$src" -interlace GIF -transparent "$("$im" "$k-gif.gif" -format '%[pixel:p{5,5}]' info:)" "$k-interlaced-gif.gif"
  "$im" "$src" BMP3:"$k-24.bmp"
  "$im" "$src" -colors 16 BMP3:"$k-4.bmp"
  "$im" "$src" -colors 200 -type Palette BMP3:"$k-8.bmp"
  "$im" "$src" BMP2:"$k-os2.bmp"
  "$im" "$src" -define bmp:subtype=RGB565 "$k-565.bmp"
  "$im" "$src" -define bmp:subtype=RGB555 "$k-555.bmp"
  "$im" "$k-alpha.png" "$k-alpha-v5.bmp"
  # The 24-bit BMP with its rows top first: the height negated, the rows in the other order.
  python3 -c 'import sys, struct
b = open(sys.argv[1], "rb").read(); at, w, h = struct.unpack_from("<I", b, 10)[0], *struct.unpack_from("<ii", b, 18)
stride = (w * 3 + 3) // 4 * 4; rows = [b[at + i * stride:at + (i + 1) * stride] for i in range(h)]
open(sys.argv[2], "wb").write(b[:22] + struct.pack("<i", -h) + b[26:at] + b"".join(reversed(rows)))' "$k-24.bmp" "$k-top-down.bmp"
done
"$im" -size 60x40 xc:white -transparent white -loop 0 \( -size 60x40 xc:black \) "$kinds/animated.gif"
"$im" "$work/g.pgm" -monochrome "$kinds/bilevel.png"
"$im" "$work/g.pgm" -monochrome BMP3:"$kinds/bilevel-bmp.bmp"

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
cd "$kinds"
others=(*)
cd "$work"
run kinds convert --dither floyd-steinberg --to mac --out-dir kinds "${others[@]/#/../kinds/}"

count=$(find "$work/linux" -type f | wc -l)
outputs=$(find "$work/linux" -type f \( -name '*.mac' -o -name '*.png' -o -name '*.pbm' -o -name '*.bmp' \) | wc -l)
if [ "$(cat "$work/linux/batch.status")" != 1 ] || [ "$outputs" -lt $((3 * ${#pages[@]})) ]; then
  echo "FAIL: the Linux build did not convert the samples"
  cat "$work/linux/batch.err"
  exit 1
fi
# The same files, bytes, status and text; PNG and BMP by their pixels and depth; JPEG's MacPaint
# files aside, compared through their rows below.
failures=()
while IFS= read -r file; do
  other=$work/windows/${file#"$work/linux/"}
  case $file in
    */kinds/*-baseline.mac | */kinds/*-progressive.mac | */kinds/*-cmyk.mac) [ -f "$other" ] || failures+=("missing: $other"); continue ;;
  esac
  if [ ! -f "$other" ]; then
    failures+=("missing: $other")
  elif [[ $file == *.png ]]; then
    [ "$(od -An -tu1 -j24 -N2 "$file")" = "$(od -An -tu1 -j24 -N2 "$other")" ] &&
      cmp -s <(pngtopam "$file") <(pngtopam "$other") || failures+=("the PNG differs: $other")
  elif [[ $file == *.bmp ]]; then
    [ "$(od -An -tu1 -j28 -N2 "$file")" = "$(od -An -tu1 -j28 -N2 "$other")" ] &&
      cmp -s <(bmptopnm "$file" 2>/dev/null) <(bmptopnm "$other" 2>/dev/null) || failures+=("the BMP differs: $other")
  elif ! cmp -s "$file" "$other"; then
    failures+=("differs: $other")
  fi
done < <(find "$work/linux" -type f | sort)
[ "$(find "$work/linux" -type f | wc -l)" = "$(find "$work/windows" -type f | wc -l)" ] || failures+=("the Windows build wrote other files")

# The rows of every kind: exact, from JPEG within 1 grey level.
mkdir -p "$work/rows/linux" "$work/rows/windows"
for file in "$kinds"/*; do
  name=$(basename "$file")
  "$linux_rows" "$file" "$work/rows/linux/$name.pnm" 2>"$work/rows/linux/$name.err"
  (cd "$kinds" && "$top/scripts/wine-run" "$windows_rows" "$name" "$work/rows/windows/$name.pnm" </dev/null \
     2>"$work/rows/windows/$name.err")
  if [ ! -s "$work/rows/linux/$name.pnm" ] || [ ! -s "$work/rows/windows/$name.pnm" ]; then
    failures+=("rows of $name: $(cat "$work/rows/linux/$name.err" "$work/rows/windows/$name.err" | tr -d '\r' | tr '\n' ' ')")
  elif [[ $name == *.jpg ]]; then
    most=$(python3 -c 'import sys; a, b = (open(f, "rb").read() for f in sys.argv[1:])
print(max((abs(x - y) for x, y in zip(a, b)), default=0) if len(a) == len(b) else 256)' \
      "$work/rows/linux/$name.pnm" "$work/rows/windows/$name.pnm")
    [ "$most" -le 1 ] || failures+=("rows of $name differ by up to $most levels")
  elif ! cmp -s "$work/rows/linux/$name.pnm" "$work/rows/windows/$name.pnm"; then
    failures+=("rows of $name differ")
  fi
done

if [ ${#failures[@]} -eq 0 ]; then
  echo "ok: the Windows build's $count files ($outputs images, the rest output and status) equal the Linux build's," \
    "and its rows of ${#others[@]} images of every kind"
  [ -d "$real" ] && exit 0
  echo "skipped: the real samples' folder $(realpath -m "$real") is absent"
  exit 77
fi
echo "FAIL: the Windows build differs from the Linux build"
printf '%s\n' "${failures[@]}" | head -40
for f in "$work"/linux/*.err; do
  cmp -s "$f" "$work/windows/$(basename "$f")" || { echo "== $(basename "$f")"; cat "$f"; cat "$work/windows/$(basename "$f")"; }
done | head -40
exit 1
