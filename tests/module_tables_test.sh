#!/usr/bin/env bash
# The shipped module's export and import tables, as loaders and hosts see them.
set -u
target=$1 module=$2
fail=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }

if [ "$target" = windows ]; then
  dump=$(i686-w64-mingw32-objdump -p "$module")
  base=$(echo "$dump" | sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p')
  exports=$(echo "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s+\[' | tr -d '[]' |
            awk -v base="$base" '{print $1 + base, $2}' | sort -n | tr '\n' ';')
  check "exports by ordinal" "$exports" "1 DllMain;100 fltInfo;101 fltLoad;102 fltSave;"
  slots=$(echo "$dump" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep -c 'Export RVA')
  check "ordinals 2 to 99 empty" "$slots" "4"
  dlls=$(echo "$dump" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ';')
  allowed=$(echo "$dlls" | tr ';' '\n' | grep -v -E '^(KERNEL32.dll|USER32.dll|msvcrt.dll|ORVKRN.dll|)$' | tr '\n' ';')
  check "no DLLs beyond KERNEL32, USER32, msvcrt and ORVKRN" "$allowed" ""
  echo "$dlls" | grep -q 'ORVKRN.dll' || { echo "FAIL: ORVKRN.dll not imported"; fail=1; }
  orvkrn=$(echo "$dump" | sed -n '/DLL Name: ORVKRN.dll/,/^$/p' | tail -n +3 | grep -E '^\s+[0-9a-f]+' )
  named=$(echo "$orvkrn" | awk '$3 != "<none>"' | wc -l)
  check "ORVKRN imported by ordinal only" "$named" "0"
  echo "ORVKRN ordinals: $(echo "$orvkrn" | awk '{print $2}' | sort -n | tr '\n' ' ')"
else
  exports=$(nm -D --defined-only "$module" | awk '$2 ~ /[TWDB]/ {print $3}' | sort | tr '\n' ';')
  check "exports" "$exports" "DllMain;fltInfo;fltLoad;fltSave;"
  kernel=$(dirname "$module")/liborvkrn.so
  services="kernelAccessBitmap kernelAlloc kernelAllocZeroed kernelCopyDescriptor kernelDuplicateBitmap kernelFileClose kernelFileOpen kernelFileRead kernelFileSeek kernelFileWrite kernelFree kernelFreeBitmap kernelGetHostToken kernelReleaseBitmap kernelResizeBitmap kernelSetHostToken kernelSetPalette kernelStartup"
  fromKernel=$(comm -12 <(nm -D --undefined-only "$module" | awk '{print $2}' | sort) \
                        <(nm -D --defined-only "$kernel" | awk '{print $3}' | sort))
  extra=$(comm -23 <(echo "$fromKernel" | sort) <(echo $services | tr ' ' '\n' | sort) | tr '\n' ';')
  check "only the kernel's services are taken from liborvkrn.so" "$extra" ""
  needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ';')
  if echo "$needed" | grep -q libasan; then
    echo "skip: a sanitizer build needs its runtimes"
  else
    stray=$(echo "$needed" | tr ';' '\n' | grep -v -E '^(liborvkrn.so|libc.so.6|)$' | tr '\n' ';')
    check "needs nothing but liborvkrn.so and libc" "$stray" ""
  fi
  # It takes the kernel its host has loaded and searches nowhere itself.
  check "no RUNPATH" "$(readelf -d "$module" | grep -c -E '\((RUNPATH|RPATH)\)')" "0"
fi
exit $fail
