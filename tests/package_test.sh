#!/usr/bin/env bash
# The packages as a user gets them: CPack makes them from the build, and they are checked with
# Debian's and MinGW's tools, unpacked into a throw-away folder and used from there.
#   package_test.sh linux BUILD_DIR SOURCE_DIR VERSION "C_FLAGS"
#   package_test.sh windows BUILD_DIR SOURCE_DIR VERSION LINUX_COMMAND
# Linux: the i386 Debian packages (dpkg-deb --info and --contents, lintian without errors),
# extracted with dpkg-deb -x: the command converts the samples as the build does, gdb finds the
# debug files, and the example host builds against the installed header and package
# configuration and decodes a sample. Windows: the ZIPs (contents, version resources of every
# binary), unpacked: the command and the example host run under Wine from there and write the
# bytes the Linux build writes.
set -u
target=$1 build=$2 src=$3 version=$4 extra=$5
work=$(cd "$(mktemp -d "$build/package_test.XXXXXX")" && pwd)
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }
same() { cmp -s "$1" "$2" && echo same || echo differs; }
listed() { echo $* | tr ' ' '\n' | sort | tr '\n' ' '; }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  echo "FAIL: cpack"; cat "$work/cpack.log"; exit 1
fi

if [ "$target" = linux ]; then
  deb=$work/out/macpaint-filter_${version}_i386.deb
  dbg=$work/out/macpaint-filter-dbg_${version}_i386.deb
  check "cpack makes the package and its debug package" "$(cd "$work/out" && ls *.deb | tr '\n' ' ')" \
    "$(basename "$dbg") $(basename "$deb") "
  field() { dpkg-deb --field "$1" "$2"; }
  check "package, version, architecture" "$(field "$deb" Package) $(field "$deb" Version) $(field "$deb" Architecture)" \
    "macpaint-filter $version i386"
  check "dependencies derived by dpkg-shlibdeps" "$(field "$deb" Depends | sed -E 's/\(>= [^)]*\)/(>= N)/g')" \
    "libc6 (>= N), libgif7 (>= N), libjpeg62-turbo (>= N), libpng16-16 (>= N)"
  check "a short description and a long one" \
    "$(dpkg-deb --info "$deb" | sed -n 's/^ Description: //p' | wc -c | awk '{print ($1 > 20 && $1 <= 81)}') $(field "$deb" Description | wc -l | awk '{print ($1 > 2)}')" "1 1"
  check "the debug package depends on the same version" "$(field "$dbg" Depends) $(field "$dbg" Section)" \
    "macpaint-filter (= $version) debug"
  contents() { dpkg-deb --contents "$1" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort | tr '\n' ' '; }
  doc=usr/share/doc/macpaint-filter
  check "contents" "$(contents "$deb")" "$(listed usr/bin/macpaint usr/include/macpaint_filter.h \
    usr/lib/cmake/MacPaintFilter/MacPaintFilterConfig.cmake usr/lib/cmake/MacPaintFilter/MacPaintFilterConfigVersion.cmake \
    usr/lib/libmacpaint.so usr/lib/macpaint-filter/liborvkrn.so usr/share/man/man1/macpaint.1.gz $doc/README.md $doc/changelog.gz $doc/copyright \
    $doc/example/CMakeLists.txt $doc/example/host.c)"
  check "contents of the debug package" "$(contents "$dbg")" "$(listed usr/lib/debug/usr/bin/macpaint.debug \
    usr/lib/debug/usr/lib/libmacpaint.so.debug usr/lib/debug/usr/lib/macpaint-filter/liborvkrn.so.debug \
    usr/share/doc/macpaint-filter-dbg/changelog.gz usr/share/doc/macpaint-filter-dbg/copyright)"
  lintian --fail-on error "$deb" "$dbg" >"$work/lintian.log" 2>&1
  check "lintian reports no error" "$? $(grep -c '^E:' "$work/lintian.log")" "0 0"
  grep -E '^[EW]:' "$work/lintian.log"

  root=$work/root
  dpkg-deb -x "$deb" "$root" && dpkg-deb -x "$dbg" "$root"
  for binary in usr/bin/macpaint usr/lib/libmacpaint.so usr/lib/macpaint-filter/liborvkrn.so; do
    check "$binary is stripped i386" "$(file -b "$root/$binary" | grep -o -E 'Intel 80386|, stripped' | tr '\n' ' ')" \
      "Intel 80386 , stripped "
    check "$binary carries the version" "$(readelf -n "$root/$binary" | grep -c "\"version\":\"$version\"")" 1
  done
  # The command needs its kernel by the file's path in the package's folder and searches nowhere:
  # no RUNPATH, whose every entry the loader tries subfolder by subfolder. The build's command is
  # the same binary.
  for command in "$root/usr/bin/macpaint" "$build/bin/macpaint"; do
    check "$command needs the kernel by its path in the package's folder" \
      "$(readelf -d "$command" | sed -n 's/.*(NEEDED).*\[\(.*orvkrn.*\)\]/\1/p')" '$ORIGIN/../lib/macpaint-filter/liborvkrn.so'
    check "$command has no RUNPATH" "$(readelf -d "$command" | grep -c -E '\((RUNPATH|RPATH)\)')" 0
  done
  if command -v gdb >/dev/null; then
    lines() {
      gdb -batch -nx -iex "set debuginfod enabled off" -ex "set sysroot $root" "$@" -ex "file $root/usr/lib/libmacpaint.so" \
        -ex "info line fltInfo" 2>&1 | grep -c 'module/probe.cpp'
    }
    check "gdb finds the module's debug file in /usr/lib/debug" "$(lines -ex "set debug-file-directory $root/usr/lib/debug")" 1
    check "and has no source lines without it" "$(lines -ex "set debug-file-directory $work/none")" 0
  fi

  # The installed command needs nothing from the build: its kernel and module are in the package.
  # (Outputs of the same name: a MacPaint file stores its name.)
  mkdir -p "$work/installed" "$work/built"
  for sample in scene.mac drawing.png; do
    case $sample in *.mac) out=${sample%.*}.pbm ;; *) out=${sample%.*}.mac ;; esac
    "$root/usr/bin/macpaint" convert "$src/samples/$sample" "$work/installed/$out" >"$work/convert.log" 2>&1
    status=$?
    "$build/bin/macpaint" convert "$src/samples/$sample" "$work/built/$out" >/dev/null 2>&1
    check "the installed command converts $sample as the build does" \
      "$status $(same "$work/installed/$out" "$work/built/$out")" "0 same"
  done

  # The example host, built against the extracted package's header and package configuration.
  kernel=$root/usr/lib/macpaint-filter
  if ! cmake -S "$root/$doc/example" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_C_FLAGS="$extra" >"$work/example.log" 2>&1 ||
     ! cmake --build "$work/example" >>"$work/example.log" 2>&1; then
    echo "FAIL: the example host does not build against the package"; cat "$work/example.log"; exit 1
  fi
  check "find_package(MacPaintFilter) finds the package's configuration" \
    "$(sed -n 's/^MacPaintFilter_DIR:PATH=//p' "$work/example/CMakeCache.txt")" "$root/usr/lib/cmake/MacPaintFilter"
  for program in host host_linked; do
    LD_LIBRARY_PATH=$kernel:$root/usr/lib "$work/example/$program" "$src/samples/scene.mac" "$work/$program.pbm" \
      "$root/usr/lib/libmacpaint.so" >"$work/$program.log" 2>&1
    check "the example's $program decodes scene.mac as the command does" \
      "$? $(same "$work/$program.pbm" "$work/built/scene.pbm")" "0 same"
  done
else
  linux=$extra
  name=MacPaintFilter-$version-win32
  zip=$work/out/$name.zip
  debug=$work/out/$name-debug.zip
  check "cpack makes the ZIP and its debug ZIP" "$(cd "$work/out" && ls *.zip | tr '\n' ' ')" \
    "$(basename "$debug") $(basename "$zip") "
  contents() { cmake -E tar tf "$1" | grep -v '/$' | sort | tr '\n' ' '; }
  check "contents" "$(contents "$zip")" "$(listed $name/{README.md,LICENSE.txt,THIRD-PARTY-NOTICES.txt} \
    $name/bin/{macpaint.dll,ORVKRN.dll,macpaint.exe,macpaint-example-host.exe} $name/include/macpaint_filter.h \
    $name/lib/{libmacpaint.dll.a,macpaint.def} $name/lib/cmake/MacPaintFilter/MacPaintFilterConfig{,Version}.cmake \
    $name/example/{CMakeLists.txt,host.c})"
  check "contents of the debug ZIP" "$(contents "$debug")" \
    "$(listed $name/bin/{macpaint.dll,ORVKRN.dll,macpaint.exe,macpaint-example-host.exe}.debug)"
  (cd "$work" && cmake -E tar xf "$zip" && cmake -E tar xf "$debug")
  bin=$work/$name/bin

  for binary in macpaint.dll ORVKRN.dll macpaint.exe macpaint-example-host.exe; do
    file=$bin/$binary
    check "$binary is i386 PE32 without debug sections" \
      "$(file -b "$file" | grep -o -E '^PE32 |Intel 80386' | tr '\n' ' ')$(i686-w64-mingw32-objdump -h "$file" | grep -c ' \.debug_')" \
      "PE32  Intel 80386 0"
    check "$binary has a resource directory" \
      "$(i686-w64-mingw32-objdump -p "$file" | grep -c 'Resource Directory \[\.rsrc\]')" 1
    strings=$(wrestool -x --raw -t 16 "$file" | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -c '[:print:]' '\n' | grep -v '^.\{0,1\}$')
    check "$binary: its version resource names it and the version" \
      "$(grep -A1 -x -E 'OriginalFilename|FileVersion|ProductVersion' <<<"$strings" | grep -v -- -- | paste -sd' ')" \
      "FileVersion $version OriginalFilename $binary ProductVersion $version"
  done

  # Run from the unpacked folder: Windows finds the module and the kernel beside the programs.
  win() { local p=${1//\//\\}; echo "Z:$p"; }
  if [ ! -x "$linux" ]; then
    echo "skip: the Linux build's command ($linux) is not built: build the linux-x86 preset first"
    [ $fail = 0 ] && exit 77
    exit $fail
  fi
  # (Outputs of the same name: a MacPaint file stores its name.)
  mkdir -p "$work/zip" "$work/linux"
  cd "$bin"
  for sample in scene.mac drawing.png; do
    case $sample in *.mac) out=${sample%.*}.pbm ;; *) out=${sample%.*}.mac ;; esac
    "$src/scripts/wine-run" ./macpaint.exe convert "$(win "$src/samples/$sample")" "$(win "$work/zip/$out")" \
      >"$work/convert.log" 2>&1
    status=$?
    "$linux" convert "$src/samples/$sample" "$work/linux/$out" >/dev/null 2>&1
    check "macpaint.exe from the ZIP converts $sample to the Linux build's bytes" \
      "$status $(same "$work/zip/$out" "$work/linux/$out")" "0 same"
  done
  "$src/scripts/wine-run" ./macpaint-example-host.exe "$(win "$src/samples/scene.mac")" "$(win "$work/host.pbm")" \
    >"$work/host.log" 2>&1
  check "the example host from the ZIP decodes scene.mac to the Linux build's bytes" \
    "$? $(same "$work/host.pbm" "$work/linux/scene.pbm")" "0 same"
  cd "$work"
fi

[ $fail = 0 ] && rm -rf "$work"
exit $fail
