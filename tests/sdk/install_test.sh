#!/usr/bin/env bash
# The installed tree of one target holds exactly what a host developer gets (with the command and
# the stand-in kernel the packages add), and a host project of its own (sdk/example/) finds the
# package there, builds against it and decodes MacPaint files (the project's samples, and real
# ones when ../shared has them) exactly as netpbm's macptopbm does (run here, on the build
# machine, for both targets).
#   install_test.sh linux|windows BUILD_DIR SOURCE_DIR "C_FLAGS" VERSION
set -u
target=$1 build=$2 src=$3 cflags=$4 version=$5
samples=$src/../shared/samples/real
work=$(mktemp -d "$build/install_test.XXXXXX")
prefix=$work/prefix
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }

# Paths as the programs see them: under Wine the Unix root is drive Z:.
native() { if [ "$target" = windows ]; then local p=${1//\//\\}; echo "Z:$p"; else echo "$1"; fi; }

if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  echo "FAIL: cmake --install"; cat "$work/install.log"; exit 1
fi
files=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort | tr '\n' ' ')
if [ "$target" = windows ]; then
  config=lib/cmake/MacPaintFilter
  want="bin/macpaint.dll include/macpaint_filter.h $config/MacPaintFilterConfig.cmake $config/MacPaintFilterConfigVersion.cmake
        lib/libmacpaint.dll.a lib/macpaint.def README.md examples/CMakeLists.txt examples/host.c cmake/mingw-i686.cmake
        bin/ORVKRN.dll bin/macpaint.exe bin/macpaint-example-host.exe LICENSE.txt THIRD-PARTY-NOTICES.txt"
  module=$prefix/bin/macpaint.dll
  exe=.exe
else
  # What the three Debian packages install but their control files and the documents of each.
  lib=lib/i386-linux-gnu config=lib/i386-linux-gnu/cmake/MacPaintFilter doc=share/doc
  want="$lib/libmacpaint.so.$version $lib/libmacpaint.so.1 $lib/libmacpaint.so include/macpaint_filter.h
        $config/MacPaintFilterConfig.cmake $config/MacPaintFilterConfigVersion.cmake
        $doc/libmacpaint-dev/examples/CMakeLists.txt $doc/libmacpaint-dev/examples/host.c
        bin/macpaint $lib/macpaint/stand-in-kernel/liborvkrn.so share/man/man1/macpaint.1.gz share/lintian/overrides/macpaint
        share/mime/packages/macpaint.xml share/thumbnailers/macpaint.thumbnailer
        $(for p in libmacpaint1 libmacpaint-dev macpaint; do echo $doc/$p/copyright $doc/$p/changelog.gz; done)
        $doc/libmacpaint-dev/README.md.gz $doc/macpaint/README.md.gz"
  module=$prefix/$lib/libmacpaint.so.1
  exe=
  runpath=$(readelf -d "$module" | grep -c -E 'RPATH|RUNPATH')
  check "the installed module does not look into the build tree for the kernel" "$runpath" "0"
fi
check "installed files" "$files" "$(echo $want | tr ' ' '\n' | sort | tr '\n' ' ')"

# The host's kernel, alone in a directory of its own, so that only the installed module can be found.
mkdir -p "$work/kernel"
configure=(cmake -S "$src/sdk/example" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release)
if [ "$target" = windows ]; then
  cp "$build/bin/ORVKRN.dll" "$work/kernel/"
  configure+=(-DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake")
else
  ln -s "$build/bin/liborvkrn.so" "$work/kernel/liborvkrn.so"
  configure+=(-DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="-Wl,-rpath-link,$work/kernel")
fi
if ! "${configure[@]}" >"$work/example.log" 2>&1 || ! cmake --build "$work/example" >>"$work/example.log" 2>&1; then
  echo "FAIL: the example project does not build against the installed tree"; cat "$work/example.log"; exit 1
fi
found=$(sed -n 's/^MacPaintFilter_DIR:PATH=//p' "$work/example/CMakeCache.txt")
check "find_package(MacPaintFilter) finds the installed package" "$found" "$prefix/$config"

run() {
  if [ "$target" = windows ]; then
    WINEPATH="$(native "$work/kernel");$(native "$prefix/bin")" "$src/scripts/wine-run" "$@"
  else
    LD_LIBRARY_PATH=$work/kernel "$@"
  fi
}

if [ "$target" = windows ]; then
  imports=$(i686-w64-mingw32-objdump -p "$work/example/host_linked$exe" |
            sed -n '/DLL Name: macpaint.dll/,/^$/p' | awk 'NR > 2 && NF >= 3 {print $3}' | sort | tr '\n' ' ')
  check "the import library imports the undecorated names" "$imports" "fltInfo fltLoad "
fi

# A file that is not MacPaint: the probe refuses it and nothing is written.
run "$work/example/host$exe" "$(native "$src/README.md")" "$(native "$work/readme.pbm")" "$(native "$module")" \
  >"$work/readme.log" 2>&1
check "a file that is not MacPaint ends the example with status 2" "$? $([ -e "$work/readme.pbm" ] && echo written)" "2 "

if [ ! -x /usr/bin/macptopbm ]; then
  echo "skip: netpbm's macptopbm is not installed (scripts/setup installs it)"
  [ $fail = 0 ] && exit 77
  exit $fail
fi
# The project's own samples, and the real ones when they are there.
inputs=("$src"/samples/*.mac)
[ -d "$samples" ] && inputs+=("$samples/christie.mac" "$samples/must4.mac" "$samples/tiger.mac")
for input in "${inputs[@]}"; do
  name=$(basename "$input")
  macptopbm "$input" >"$work/$name.want.pbm" 2>/dev/null
  for program in host host_linked; do
    out=$work/$name.$program.pbm
    run "$work/example/$program$exe" "$(native "$input")" "$(native "$out")" "$(native "$module")" \
      >"$work/$name.$program.log" 2>&1
    status=$?
    same=$(cmp -s "$out" "$work/$name.want.pbm" && echo same || echo differs)
    check "$program: $name decodes as macptopbm decodes it" "$status $same" "0 same"
    [ "$status $same" = "0 same" ] || cat "$work/$name.$program.log"
  done
done

[ $fail = 0 ] && rm -rf "$work"
if [ $fail = 0 ] && [ ! -d "$samples" ]; then
  echo "skipped: the real samples' folder $(realpath -m "$samples") is absent"
  exit 77
fi
exit $fail
