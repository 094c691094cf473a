#!/usr/bin/env bash
# The packages as a user gets them: CPack makes them from the build, and they are checked with
# Debian's and MinGW's tools, unpacked into a throw-away folder and used from there.
#   package_test.sh linux BUILD_DIR SOURCE_DIR VERSION "C_FLAGS"
#   package_test.sh windows BUILD_DIR SOURCE_DIR VERSION LINUX_COMMAND
# Linux: the five i386 Debian packages (fields, control files, contents, lintian --pedantic with
# only the overrides the packages carry), extracted with dpkg-deb -x into a scratch root: the
# binaries are stripped and hardened, the command converts the samples as the build does, gdb
# finds the debug files, the example host builds against the installed developer files as the
# README says, and dpkg-shlibdeps of it gives a dependency on the run-time package through its
# symbols file. Windows: the ZIPs (contents, version resources of every binary), unpacked: the
# command and the example host run under Wine from there and write the bytes the Linux build
# writes, the README's example build works in the unpacked folder, and the import library
# leaves a host DLL's own DllMain alone.
set -u
target=$1 build=$2 src=$3 version=$4 extra=$5
work=$(cd "$(mktemp -d "$build/package_test.XXXXXX")" && pwd)
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }
same() { cmp -s "$1" "$2" && echo same || echo differs; }
listed() { echo $* | tr ' ' '\n' | sort | tr '\n' ' '; }

# Packed under a umask that keeps everything private: what the packages hold has the modes Debian
# and an unzipping user expect all the same.
if ! (umask 077 && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1); then
  echo "FAIL: cpack"; cat "$work/cpack.log"; exit 1
fi

if [ "$target" = linux ]; then
  lib=libmacpaint1 dev=libmacpaint-dev cmd=macpaint
  deb() { echo "$work/out/${1}_${version}_i386.deb"; }
  check "cpack makes the five packages" "$(cd "$work/out" && ls *.deb | tr '\n' ' ')" \
    "$(for p in $dev $lib-dbg $lib $cmd-dbg $cmd; do printf '%s ' "$(basename "$(deb $p)")"; done)"
  field() { dpkg-deb --field "$(deb "$1")" "$2"; }
  # Package, section, Multi-Arch and dependencies; N stands for any version dpkg-shlibdeps gives.
  while read -r package section multiarch depends; do
    check "$package: version, architecture, homepage" "$(field $package Version) $(field $package Architecture) $(field $package Homepage)" \
      "$version i386 https://macpaint-filter.invalid/"
    check "$package: section, Multi-Arch" "$(field $package Section) $(field $package Multi-Arch)" "$section $multiarch"
    check "$package: dependencies" "$(field $package Depends | sed -E 's/\(>= [^)]*\)/(>= N)/g')" "${depends//V/$version}"
    check "$package: a short description and a long one" \
      "$(field $package Description | head -1 | wc -c | awk '{print ($1 > 20 && $1 <= 81)}') $(field $package Description | wc -l | awk '{print ($1 > 2)}')" "1 1"
  done <<EOF
$lib libs same libc6 (>= N)
$dev libdevel same $lib (= V)
$cmd graphics foreign $lib (= V), libc6 (>= N), libgif7 (>= N), libjpeg62-turbo (>= N), libpng16-16 (>= N)
$lib-dbg debug same $lib (= V)
$cmd-dbg debug no $cmd (= V)
EOF
  # dpkg runs ldconfig through the run-time package's trigger; no package has maintainer scripts.
  controls() { dpkg-deb --ctrl-tarfile "$(deb "$1")" | tar t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' '; }
  check "$lib: control files" "$(controls $lib)" "control md5sums shlibs symbols triggers "
  for package in $dev $cmd $lib-dbg $cmd-dbg; do
    check "$package: control files" "$(controls $package)" "control md5sums "
  done
  root=$work/root
  dpkg-deb -R "$(deb $lib)" "$work/$lib"
  check "$lib: the ldconfig trigger" "$(cat "$work/$lib/DEBIAN/triggers")" "activate-noawait ldconfig"
  check "$lib: shlibs" "$(cat "$work/$lib/DEBIAN/shlibs")" "libmacpaint 1 $lib (>= 1.0.0)"

  contents() { dpkg-deb --contents "$(deb "$1")" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | sort | tr '\n' ' '; }
  doc=usr/share/doc multiarch=usr/lib/i386-linux-gnu kernel=usr/lib/i386-linux-gnu/macpaint/stand-in-kernel
  docs() { echo $doc/$1/copyright $doc/$1/changelog.gz; }
  check "$lib: contents" "$(contents $lib)" "$(listed $multiarch/libmacpaint.so.1 $multiarch/libmacpaint.so.$version $(docs $lib))"
  check "$dev: contents" "$(contents $dev)" "$(listed usr/include/macpaint_filter.h $multiarch/libmacpaint.so \
    $multiarch/cmake/MacPaintFilter/MacPaintFilterConfig{,Version}.cmake $(docs $dev) $doc/$dev/README.md.gz \
    $doc/$dev/examples/{CMakeLists.txt,host.c})"
  # The manual page: the version, every command the help lists in its synopsis, its sections.
  page=$(dpkg-deb --fsys-tarfile "$(deb $cmd)" | tar xOf - ./usr/share/man/man1/macpaint.1.gz | zcat)
  check "the manual page names the version" "$(sed -n 's/^\.TH MACPAINT 1 "[0-9-]*" "\(.*\)" .*/\1/p' <<<"$page")" \
    "MacPaint Filter $version"
  commands=$("$build/bin/macpaint" --help | sed -n '/^commands:/,/^$/s/^  \([a-z]\+\) .*/\1/p' | sort -u | tr '\n' ' ')
  check "its synopsis has every command" "$(sed -n 's/^\.B macpaint \([a-z]\+\)$/\1/p' <<<"$page" | sort -u | tr '\n' ' ')" "$commands"
  check "its sections" "$(sed -n 's/^\.SH //p' <<<"$page" | tr '\n' ';')" \
    "NAME;SYNOPSIS;DESCRIPTION;OPTIONS;ENVIRONMENT;EXIT STATUS;EXAMPLES;FILES;SEE ALSO;"
  check "$cmd: contents" "$(contents $cmd)" "$(listed usr/bin/macpaint $kernel/liborvkrn.so usr/share/man/man1/macpaint.1.gz \
    $(docs $cmd) $doc/$cmd/README.md.gz usr/share/lintian/overrides/$cmd usr/share/mime/packages/macpaint.xml \
    usr/share/thumbnailers/macpaint.thumbnailer)"
  check "$lib-dbg: contents" "$(contents $lib-dbg)" "$(listed usr/lib/debug/$multiarch/libmacpaint.so.$version.debug \
    $(docs $lib-dbg) usr/share/lintian/overrides/$lib-dbg)"
  check "$cmd-dbg: contents" "$(contents $cmd-dbg)" "$(listed usr/lib/debug/usr/bin/macpaint.debug \
    usr/lib/debug/$kernel/liborvkrn.so.debug $(docs $cmd-dbg) usr/share/lintian/overrides/$cmd-dbg)"
  for package in $lib $dev $cmd $lib-dbg $cmd-dbg; do
    check "$package: folders 0755, files 0644 or 0755" \
      "$(dpkg-deb --contents "$(deb $package)" | awk '{print $1}' | grep -v -x -E 'drwxr-xr-x|-rw-r--r--|-rwxr-xr-x|lrwxrwxrwx' | sort -u | tr '\n' ' ')" ""
  done
  check "the library links point at the module" \
    "$(for p in $lib $dev; do dpkg-deb --contents "$(deb $p)"; done | awk '$1 ~ /^l/ {print $6, $8}' | sed 's|^\./||' | sort | tr '\n' ' ')" \
    "$multiarch/libmacpaint.so libmacpaint.so.1 $multiarch/libmacpaint.so.1 libmacpaint.so.$version "

  # Every tag lintian knows down to pedantic, overridden only where the package says why. Its
  # spelling check also reads machine code as text ("@$ mor"): a misspelling that no source file
  # holds is such a find, shown but not counted.
  lintian --pedantic --display-info --show-overrides "$work"/out/*.deb >"$work/lintian.log" 2>&1
  tags=$(grep -E '^[EWIPX]:' "$work/lintian.log" | while IFS= read -r tag; do
    word=$(sed -n 's/.* spelling-error-in-binary \([^ ]*\) .*/\1/p' <<<"$tag")
    if [ -n "$word" ] && ! grep -r -q -i -w -- "$word" "$src"/{include,codec,module,runtime,kernel,host}; then
      echo "note: machine code taken for text: $tag" >&2
    else
      echo "$tag"
    fi
  done | tr '\n' ';')
  check "lintian --pedantic reports nothing but the packages' overrides" "$tags" ""
  grep '^O:' "$work/lintian.log"

  for package in $lib $dev $cmd $lib-dbg $cmd-dbg; do dpkg-deb -x "$(deb $package)" "$root"; done
  for binary in usr/bin/macpaint $multiarch/libmacpaint.so.$version $kernel/liborvkrn.so; do
    file=$root/$binary
    check "$binary is stripped i386" "$(file -b "$file" | grep -o -E 'Intel 80386|, stripped' | tr '\n' ' ')" \
      "Intel 80386 , stripped "
    check "$binary carries the version" "$(readelf -n "$file" | grep -c "\"version\":\"$version\"")" 1
    # dpkg-buildflags' hardening: stack protector, fortified calls, relocations read-only and bound at start.
    check "$binary is hardened" \
      "$(nm -D "$file" | grep -c -w __stack_chk_fail) $(readelf -lW "$file" | grep -c GNU_RELRO) $(readelf -d "$file" | grep -c -w BIND_NOW)" \
      "1 1 1"
  done
  check "the command calls fortified C library functions" \
    "$(nm -D "$root/usr/bin/macpaint" | grep -c -E '__[a-z]+_chk@' | awk '{print ($1 > 0)}')" 1
  # The command needs its kernel by the file's path in the package's folder and searches nowhere:
  # no RUNPATH, whose every entry the loader tries subfolder by subfolder. The build's command is
  # the same binary.
  for command in "$root/usr/bin/macpaint" "$build/bin/macpaint"; do
    check "$command needs the kernel by its path in the package's folder" \
      "$(readelf -d "$command" | sed -n 's/.*(NEEDED).*\[\(.*orvkrn.*\)\]/\1/p')" \
      '$ORIGIN/../lib/i386-linux-gnu/macpaint/stand-in-kernel/liborvkrn.so'
    check "$command has no RUNPATH" "$(readelf -d "$command" | grep -c -E '\((RUNPATH|RPATH)\)')" 0
  done
  check "the module's SONAME names the run-time package's major version" \
    "$(readelf -d "$root/$multiarch/libmacpaint.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" libmacpaint.so.1
  if command -v gdb >/dev/null; then
    lines() {
      gdb -batch -nx -iex "set debuginfod enabled off" -ex "set sysroot $root" "$@" -ex "file $root/$multiarch/libmacpaint.so.1" \
        -ex "info line fltInfo" 2>&1 | grep -c 'module/probe.cpp'
    }
    check "gdb finds the module's debug file in /usr/lib/debug" "$(lines -ex "set debug-file-directory $root/usr/lib/debug")" 1
    check "and has no source lines without it" "$(lines -ex "set debug-file-directory $work/none")" 0
  fi

  # The installed command needs nothing from the build: its kernel and module are in the packages.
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

  # The desktop, with the scratch root's data folder before the system's: shared-mime-info's
  # database made there as its trigger makes it, and GLib's guess from a file's name and bytes
  # (what file managers show). MacPaint files are image/x-macpaint by name (also one whose first
  # bytes say nothing: version 3), and by their bytes under a name that says nothing; files of
  # other formats keep their types, also those that begin as a headerless MacPaint file does.
  d=$work/desktop
  mkdir -p "$d/home"
  desktop() { XDG_DATA_HOME=$d/home XDG_DATA_DIRS=$root/usr/share:/usr/share "$@"; }
  desktop update-mime-database "$root/usr/share/mime" >"$work/mime.log" 2>&1
  check "update-mime-database takes the package's MIME file" "$? $(grep -c . "$work/mime.log")" "0 0"
  tail -c +129 "$src/samples/scene.mac" >"$d/headerless.mac"
  cp "$src/samples/scene.mac" "$d/scene.bin"
  for extension in mac pntg pnt; do
    { printf '\0\0\0\3'; tail -c +133 "$src/samples/scene.mac"; } >"$d/version3.$extension"
  done
  cp "$d/headerless.mac" "$d/headerless-without-name"
  cp "$src/samples/scene.mac" "$d/macbinary-without-name"
  cp "$src/samples/scene.png" "$d/png-without-name"
  { printf '\0\0\0\0ftypisom'; head -c 200 /dev/zero; } >"$d/mp4-without-name"
  cp "$src/README.md" "$d/readme.txt"
  # Other formats with "PNTG" at byte 65, where a MacBinary header has the file's type.
  { head -c 65 "$src/samples/scene.png"; printf PNTG; tail -c +70 "$src/samples/scene.png"; } >"$d/png-pntg-without-name"
  { head -c 65 "$src/README.md"; echo PNTG; } >"$d/text-pntg-without-name"
  mime() { desktop gio info -a standard::content-type "$d/$1" 2>&1 | sed -n 's/^ *standard::content-type: //p'; }
  while read -r file type; do
    check "the desktop takes $file for $type" "$(mime "$file")" "$type"
  done <<EOF
headerless.mac image/x-macpaint
scene.bin image/x-macpaint
version3.mac image/x-macpaint
version3.pntg image/x-macpaint
version3.pnt image/x-macpaint
headerless-without-name image/x-macpaint
macbinary-without-name image/x-macpaint
png-without-name image/png
png-pntg-without-name image/png
text-pntg-without-name text/plain
mp4-without-name video/mp4
readme.txt text/plain
EOF
  # By their bytes alone also a headerless file of version 2, and a MacBinary III file of type
  # PNTG, which MacBinary's own signature ("mBIN" at 102) claims too.
  { printf '\0\0\0\2'; tail -c +133 "$src/samples/scene.mac"; } >"$d/version2-without-name"
  { head -c 102 "$src/samples/scene.mac"; printf mBIN; tail -c +107 "$src/samples/scene.mac"; } >"$d/macbinary3-without-name"
  for file in version2-without-name macbinary3-without-name; do
    check "the desktop takes $file for image/x-macpaint" "$(mime "$file")" image/x-macpaint
  done

  # The thumbnailer as a file manager runs it: its Exec line as written, %s the size, %i the
  # file, %o the PNG to write, the command found on the PATH as TryExec says.
  thumbnailer=$root/usr/share/thumbnailers/macpaint.thumbnailer
  check "the thumbnailer is for image/x-macpaint and needs the command" \
    "$(grep -E '^(MimeType|TryExec)=' "$thumbnailer" | sort | tr '\n' ' ')" "MimeType=image/x-macpaint; TryExec=macpaint "
  read -r -a exec <<<"$(sed -n 's/^Exec=//p' "$thumbnailer")"
  for size in 128:102 256:205; do
    height=${size%:*} width=${size#*:} png=$d/thumbnail-$height.png
    words=("${exec[@]//%s/$height}")
    words=("${words[@]//%i/$d/scene.bin}")
    words=("${words[@]//%o/$png}")
    PATH=$root/usr/bin:$PATH "${words[@]}" >"$work/thumbnailer.log" 2>&1
    check "the thumbnailer's Exec line at size $height writes a $width x $height PNG" \
      "$? $(file -b "$png" | grep -o -E '^PNG image data, [0-9]+ x [0-9]+')" "0 PNG image data, $width x $height"
  done

  # The example host, built as the README says against the installed developer files.
  if ! cmake -S "$root/$doc/$dev/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$root/usr" -DCMAKE_BUILD_TYPE=Release \
         -DCMAKE_C_FLAGS="$extra" >"$work/example.log" 2>&1 ||
     ! cmake --build "$work/example" >>"$work/example.log" 2>&1; then
    echo "FAIL: the example host does not build against the package"; cat "$work/example.log"; exit 1
  fi
  check "find_package(MacPaintFilter) finds the package's configuration" \
    "$(sed -n 's/^MacPaintFilter_DIR:PATH=//p' "$work/example/CMakeCache.txt")" "$root/$multiarch/cmake/MacPaintFilter"
  for program in host host_linked; do
    LD_LIBRARY_PATH=$root/$kernel:$root/$multiarch "$work/example/$program" "$src/samples/scene.mac" "$work/$program.pbm" \
      "$root/$multiarch/libmacpaint.so.1" >"$work/$program.log" 2>&1
    check "the example's $program decodes scene.mac as the command does" \
      "$? $(same "$work/$program.pbm" "$work/built/scene.pbm")" "0 same"
  done
  # A tiny host linked to the module through the developer package, packaged: the run-time
  # package's symbols file gives it its dependency (read from the unpacked package, as in a
  # package build).
  mkdir -p "$work/shlibdeps/debian" && : >"$work/shlibdeps/debian/control"
  printf '#include "macpaint_filter.h"\nint main(void) { return fltInfo(0); }\n' >"$work/shlibdeps/host.c"
  gcc $extra -I"$root/usr/include" -o "$work/shlibdeps/host" "$work/shlibdeps/host.c" -L"$root/$multiarch" -lmacpaint \
    -Wl,-rpath-link,"$root/$kernel"
  check "dpkg-shlibdeps of a host linking the module depends on $lib" \
    "$(cd "$work/shlibdeps" && dpkg-shlibdeps -O -l"$work/$lib/$multiarch" host 2>"$work/shlibdeps.log" |
       sed 's/^shlibs:Depends=//' | tr ',' '\n' | grep -o "$lib .*")" "$lib (>= 1.0.0)"
  check "the symbols file lists the module's exports exactly" \
    "$(dpkg-gensymbols -q -c4 -p$lib -v$version -P"$work/$lib" -e"$work/$lib/$multiarch/libmacpaint.so.$version" \
       -I"$work/$lib/DEBIAN/symbols" -O"$work/symbols.check" >/dev/null 2>&1; echo $?)" 0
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
    $name/examples/{CMakeLists.txt,host.c} $name/cmake/mingw-i686.cmake)"
  check "contents of the debug ZIP" "$(contents "$debug")" \
    "$(listed $name/bin/{macpaint.dll,ORVKRN.dll,macpaint.exe,macpaint-example-host.exe}.debug)"
  for archive in "$zip" "$debug"; do
    check "$(basename "$archive"): folders 0755, files 0644 or 0755" \
      "$(cmake -E tar tvf "$archive" | awk '{print $1}' | grep -v -x -E 'drwxr-xr-x|-rw-r--r--|-rwxr-xr-x' | sort -u | tr '\n' ' ')" ""
  done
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

  # The import library imports the entry points only: a host DLL without a DllMain of its own
  # that links it keeps the C runtime's, instead of passing its load notifications to the module.
  check "the import library has no DllMain" "$(i686-w64-mingw32-nm "$work/$name/lib/libmacpaint.dll.a" | grep -c DllMain)" 0
  cat >"$work/plugin.c" <<'EOF'
#include "macpaint_filter.h"
__declspec(dllexport) int32_t probe(InfoRequest* request) { return fltInfo(request); }
EOF
  i686-w64-mingw32-gcc -shared -I"$work/$name/include" -o "$work/plugin.dll" "$work/plugin.c" \
    "$work/$name/lib/libmacpaint.dll.a" >"$work/plugin.log" 2>&1
  check "a host DLL without DllMain imports only fltInfo from macpaint.dll" \
    "$(i686-w64-mingw32-objdump -p "$work/plugin.dll" | sed -n '/DLL Name: macpaint.dll/,/^$/p' |
       awk 'NR > 2 && NF >= 3 {print $3}' | tr '\n' ' ')" "fltInfo "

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

  # macpaint.exe loads its DLLs itself, from its own folder: copied without one of them it names
  # the one missing (exit status 1) instead of not starting at all.
  check "macpaint.exe has no ORVKRN.dll in its import table" \
    "$(i686-w64-mingw32-objdump -p "$bin/macpaint.exe" | grep -c 'DLL Name: ORVKRN.dll')" 0
  for missing in ORVKRN.dll macpaint.dll; do
    alone=$work/without-$missing
    mkdir -p "$alone" && cp "$bin/macpaint.exe" "$bin/ORVKRN.dll" "$bin/macpaint.dll" "$alone/" && rm "$alone/$missing"
    "$src/scripts/wine-run" "$alone/macpaint.exe" info "$(win "$src/samples/scene.mac")" >"$work/alone.out" 2>"$work/alone.err"
    check "macpaint.exe without $missing names it" "$? $(tr -d '\r' <"$work/alone.err")" \
      "1 macpaint: $missing is missing: keep macpaint.exe, macpaint.dll and ORVKRN.dll together"
    # Help needs neither.
    "$src/scripts/wine-run" "$alone/macpaint.exe" convert --help >"$work/alone.out" 2>"$work/alone.err"
    check "macpaint.exe without $missing still gives help" "$? $(head -1 "$work/alone.out" | tr -d '\r')" \
      "0 usage: macpaint convert [options] IN OUT"
  done
  # Beside an ORVKRN.dll that is not the stand-in kernel (here one without a function) it says what is missing.
  alone=$work/foreign-kernel
  mkdir -p "$alone" && cp "$bin/macpaint.exe" "$bin/macpaint.dll" "$alone/"
  echo 'int unrelated(void) { return 0; }' >"$work/unrelated.c"
  i686-w64-mingw32-gcc -shared -o "$alone/ORVKRN.dll" "$work/unrelated.c"
  "$src/scripts/wine-run" "$alone/macpaint.exe" info "$(win "$src/samples/scene.mac")" >"$work/alone.out" 2>"$work/alone.err"
  check "macpaint.exe beside another ORVKRN.dll names the function it lacks" "$? $(tr -d '\r' <"$work/alone.err")" \
    "1 macpaint: $(win "$alone")\\ORVKRN.dll lacks kernelAlloc"

  # A name outside every ANSI code page: on a console through the wide-character API (Wine's
  # console on the pseudo terminal `script` gives it, wide enough for the line), into a pipe as
  # its UTF-8 bytes.
  unicode="ÿ séance 日本.mac"
  cp "$src/samples/scene.mac" "$work/$unicode"
  (cd "$work" && LC_ALL=C.UTF-8 script -qec "stty cols 500; '$src/scripts/wine-run' '$bin/macpaint.exe' info '$unicode'" \
     /dev/null >"$work/console.log" 2>&1)
  check "a console shows the name as it is" \
    "$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.log" | grep -c -F "$unicode: MacPaint image")" 1
  check "a pipe gets the name's bytes" "$(cd "$work" && LC_ALL=C.UTF-8 "$src/scripts/wine-run" "$bin/macpaint.exe" info \
    "$unicode" 2>&1 | grep -c -F "$unicode: MacPaint image")" 1
  # A console gets all the text a pipe gets (of two reports: the blank line between them, the last
  # line's end), apart from the console's escape sequences and carriage returns.
  cp "$src/samples/text.mac" "$work/text.mac"
  (cd "$work" && LC_ALL=C.UTF-8 script -qec "stty cols 500; '$src/scripts/wine-run' '$bin/macpaint.exe' info '$unicode' text.mac" \
     /dev/null >"$work/console-two.log" 2>&1)
  check "a console gets all the text a pipe gets" "$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console-two.log" | tr -d '\r')" \
    "$(cd "$work" && LC_ALL=C.UTF-8 "$src/scripts/wine-run" "$bin/macpaint.exe" info "$unicode" text.mac 2>&1 | tr -d '\r')"

  # The README's example build, run in the unpacked folder as written there.
  cd "$work/$name"
  if ! cmake -S examples -B build-host -DCMAKE_PREFIX_PATH="$PWD" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" \
         >"$work/example.log" 2>&1 || ! cmake --build build-host >>"$work/example.log" 2>&1; then
    echo "FAIL: the README's example build does not work in the unpacked ZIP"; cat "$work/example.log"; fail=1
  else
    for program in host host_linked; do
      cp "build-host/$program.exe" bin/
      "$src/scripts/wine-run" "bin/$program.exe" "$(win "$src/samples/scene.mac")" "$(win "$work/$program.pbm")" \
        >"$work/$program.log" 2>&1
      check "the example's $program.exe, built in the unpacked ZIP, decodes scene.mac as Linux does" \
        "$? $(same "$work/$program.pbm" "$work/linux/scene.pbm")" "0 same"
    done
  fi
  cd "$work"
fi

[ $fail = 0 ] && rm -rf "$work"
exit $fail
