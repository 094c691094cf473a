#!/usr/bin/env bash
# The public header compiles as C89, C11 and C++17 with every warning an error, and its layout
# checks stop the compile when a record's fields move.
#   header_test.sh C_COMPILER CXX_COMPILER "C_FLAGS" "CXX_FLAGS" SOURCE_DIR
set -u
cc=$1 cxx=$2 cflags=$3 cxxflags=$4 src=$5
here=$src/tests/sdk
fail=0
# One field behind a host stretch in each record: the check of each must fire.
moved="BitmapDescriptor_width FilterContext_hostToken ImageInfo_format InfoRequest_fileHandle
       LoadRequest_ioRedirect SaveRequest_ioRedirect"

check_mode() {
  local name=$1; shift
  local compile=("$@" -Wall -Wextra -Werror -pedantic -fsyntax-only -I "$src/include")
  local out
  if out=$("${compile[@]}" "$here/public_header.c" 2>&1); then
    echo "ok: $name: the header compiles without a warning"
  else
    echo "FAIL: $name: the header does not compile cleanly"; echo "$out"; fail=1
  fi
  if out=$("${compile[@]}" "$here/layout_drift.c" 2>&1); then
    echo "FAIL: $name: moved fields compile"; fail=1
    return
  fi
  local missing=""
  for check in $moved; do
    echo "$out" | grep -q "$check" || missing="$missing $check"
  done
  if [ -z "$missing" ]; then
    echo "ok: $name: moved fields stop the compile in every record"
  else
    echo "FAIL: $name: no failed check for$missing"; echo "$out" | head -20; fail=1
  fi
}

# shellcheck disable=SC2086  # the flags are a list of words
check_mode "C89" "$cc" $cflags -x c -std=c89
# shellcheck disable=SC2086
check_mode "C11" "$cc" $cflags -x c -std=c11
# shellcheck disable=SC2086
check_mode "C++17" "$cxx" $cxxflags -x c++ -std=c++17
exit $fail
