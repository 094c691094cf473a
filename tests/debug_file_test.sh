#!/usr/bin/env bash
# A stripped release module keeps its debug information in the .debug file beside it: a crash
# inside a call of the module (crash_host) gets a back trace whose module frames have source
# lines from the kept file, and none from the stripped file alone.
#   debug_file_test.sh linux|windows CRASH_HOST MODULE
# Linux: gdb runs the crash and prints the back trace. Windows: Wine's crash report lists the
# stack; the return addresses inside macpaint.dll are symbolised with addr2line.
set -u
target=$1 crash=$2 module=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }
has() { grep -q -E "$2" <<<"$1" && echo yes || echo no; }

if [ "$target" = linux ]; then tools=; else tools=i686-w64-mingw32-; fi
objdump=${tools}objdump
check "the module holds no debug sections" "$($objdump -h "$module" | grep -c ' \.debug_')" 0
${tools}objcopy --dump-section .gnu_debuglink="$work/link" "$module" "$work/copy" 2>/dev/null
check "its debug link names the file beside it" "$(tr '\0' '\n' <"$work/link" | head -1)" "$(basename "$module").debug"
check "the debug file is there and holds the debug information" \
  "$($objdump -h "$module.debug" 2>/dev/null | grep -c ' \.debug_info')" 1
# The stripped file alone, in a folder of its own.
mkdir -p "$work/alone"
cp "$module" "$work/alone/"
alone=$work/alone/$(basename "$module")

if [ "$target" = linux ]; then
  if ! command -v gdb >/dev/null; then echo "skip: gdb is not installed (scripts/setup installs it)"; exit 77; fi
  trace() {
    LD_LIBRARY_PATH=$(dirname "$module") timeout 120 gdb -batch -nx -iex "set debuginfod enabled off" \
      -ex run -ex bt --args "$crash" "$1" 2>&1
  }
  kept=$(trace "$module")
  check "the program stops on the crash" "$(has "$kept" 'SIGSEGV')" yes
  check "with the kept file: fltInfo's frame has its source line" "$(has "$kept" '#[0-9]+ .* in fltInfo .* at .*module/probe\.cpp:[0-9]+')" yes
  check "with the kept file: the routed read's frame has its source line" "$(has "$kept" 'in ioRead .* at .*runtime/context\.cpp:[0-9]+')" yes
  bare=$(trace "$alone")
  check "without it: no source line of the module" "$(has "$bare" 'module/probe\.cpp|runtime/context\.cpp')" no
  [ $fail = 0 ] || { echo "$kept"; echo "--- without the debug file:"; echo "$bare"; }
else
  # Paths as Wine sees them: the Unix root is drive Z:.
  win() { local p=${1//\//\\}; echo "Z:$p"; }
  # Without a display Wine's debugger writes its crash report instead of opening a dialog that
  # waits for a click.
  report=$(env -u DISPLAY timeout 60 "$here/../scripts/wine-run" "$crash" "$(win "$module")" 2>&1)
  check "Wine reports the crash" "$(has "$report" 'Unhandled exception')" yes
  # Where Wine put the module, and every stack word and frame address inside it.
  range=$(sed -n -E 's/^PE\s+([0-9a-f]+)-([0-9a-f]+)\s+.*\smacpaint$/\1 \2/p' <<<"$report" | head -1)
  base=$(i686-w64-mingw32-objdump -p "$module" | sed -n 's/^ImageBase\s*//p')
  addresses=()
  if [ -n "$range" ] && [ -n "$base" ]; then
    read -r start end <<<"$range"
    for word in $( (sed -n '/^Stack dump:/,/^Backtrace:/p' <<<"$report" | sed 's/^0x[0-9a-f]*://'; \
                    sed -n -E 's/^.*\s0x([0-9a-f]{8}) in macpaint.*/\1/p' <<<"$report") | grep -o -E '[0-9a-f]{8}'); do
      if (( 16#$word >= 16#$start && 16#$word < 16#$end )); then
        addresses+=("$(printf '0x%x' $(( 16#$word - 16#$start + 16#$base - 1 )))")  # the call before the return address
      fi
    done
  fi
  check "the stack holds return addresses inside macpaint.dll" "$([ ${#addresses[@]} -gt 0 ] && echo yes)" yes
  symbolise() { [ ${#addresses[@]} -gt 0 ] && i686-w64-mingw32-addr2line -f -i -e "$1" "${addresses[@]}" | paste - -; }
  kept=$(symbolise "$module.debug")
  check "with the kept file: fltInfo and its source line" "$(has "$kept" '^fltInfo.*module/probe\.cpp:[0-9]+')" yes
  check "with the kept file: the routed read and its source line" "$(has "$kept" 'ioRead.*runtime/context\.cpp:[0-9]+')" yes
  bare=$(symbolise "$alone")
  check "without it: no source line of the module" "$(has "$bare" 'probe\.cpp|context\.cpp')" no
  [ $fail = 0 ] || { echo "$report"; echo "--- symbolised with the debug file:"; echo "$kept"; }
fi
exit $fail
