#!/usr/bin/env bash
# Two builds of one commit make the same packages, byte for byte: this build's, and a second
# build of a copy of the sources in other folders, with this build's settings, as a build of the
# same commit elsewhere has them. On a difference it names the files inside the packages that
# differ.
#   reproducible_test.sh BUILD_DIR SOURCE_DIR TARGET...   (the targets the packages hold)
set -u
build=$1 src=$2
shift 2
work=$(cd "$(mktemp -d "$build/reproducible_test.XXXXXX")" && pwd)
fail=0

# The sources without their build trees, at another path of another depth.
copy=$work/elsewhere/sources
mkdir -p "$copy"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
# (cpack installs without building everything first: only the packages' targets are built.)
settings=(-DCMAKE_BUILD_TYPE="$(cache CMAKE_BUILD_TYPE)" -DCMAKE_C_FLAGS="$(cache CMAKE_C_FLAGS)"
          -DCMAKE_CXX_FLAGS="$(cache CMAKE_CXX_FLAGS)" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON)
toolchain=$(cache CMAKE_TOOLCHAIN_FILE)
[ -n "$toolchain" ] && settings+=(-DCMAKE_TOOLCHAIN_FILE="$copy${toolchain#"$src"}")
# The time stamps: in a git checkout, the commit's, as the copy's own configuration finds it in
# the checkout's repository; else this build's.
if git_dir=$(git -C "$src" rev-parse --absolute-git-dir 2>/dev/null); then
  time=(env -u SOURCE_DATE_EPOCH GIT_DIR="$git_dir")
else
  time=(env SOURCE_DATE_EPOCH="$(sed -n 's/^set(CPACK_MACPAINT_SOURCE_DATE_EPOCH "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")")
fi
second=$work/elsewhere/second-build
if ! "${time[@]}" cmake -S "$copy" -B "$second" "${settings[@]}" >"$work/build.log" 2>&1 ||
   ! cmake --build "$second" -j 2 --target "$@" >>"$work/build.log" 2>&1; then
  echo "FAIL: the second build"; tail -40 "$work/build.log"; exit 1
fi

for tree in "$build" "$second"; do
  out=$work/packages-$([ "$tree" = "$build" ] && echo first || echo second)
  if ! cpack --config "$tree/CPackConfig.cmake" -B "$out" >"$out.log" 2>&1; then
    echo "FAIL: cpack in $tree"; cat "$out.log"; exit 1
  fi
done

# What differs inside two packages: their listings (names, modes, times) and their files.
unpack() {
  mkdir -p "$2"
  case $1 in
    *.deb) dpkg-deb -R "$1" "$2" && dpkg-deb -c "$1" ;;
    *.zip) (cd "$2" && cmake -E tar xf "$1") && unzip -Z -l "$1" ;;
  esac
}
cd "$work/packages-first"
packages=$(ls *.deb *.zip 2>/dev/null | tr '\n' ' ')
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo " have: $2"; echo " want: $3"; fail=1; fi; }
check "both builds make the same packages" "$(cd "$work/packages-second" && ls *.deb *.zip 2>/dev/null | tr '\n' ' ')" "$packages"
for package in $packages; do
  if cmp -s "$package" "$work/packages-second/$package"; then
    echo "ok: $package is the same byte for byte"
  else
    echo "FAIL: $package differs"
    fail=1
    diff <(unpack "$PWD/$package" "$work/one/$package") <(unpack "$work/packages-second/$package" "$work/two/$package")
    diff -r -q "$work/one/$package" "$work/two/$package"
  fi
done

cd "$build"
[ $fail = 0 ] && rm -rf "$work"
exit $fail
