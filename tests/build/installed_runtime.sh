#!/usr/bin/env bash
# installed_runtime.sh BUILD_DIR SOURCE_DIR XVFB_EXEC LIBDIR SONAME
# Installs the runtime (component "fun") into a scratch prefix, then works as a form author outside
# the tree does: the public headers compile with what pkg-config gives, examples/settings builds
# with its CMake package (find_package(Fun CONFIG)) and once with pkg-config (fun.pc), and both
# programs run on a virtual screen, showing the picture through the installed image modules.
set -euo pipefail
build_dir=$1 source_dir=$2 xvfb_exec=$3 libdir=$4 soname=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
fail() { echo "installed runtime: $*" >&2; exit 1; }

cmake --install "$build_dir" --component fun --prefix "$prefix" >/dev/null

# The shared library under its versioned name, found by its SONAME; the package files.
[ -f "$prefix/$libdir/$soname" ] || [ -L "$prefix/$libdir/$soname" ] || fail "no $libdir/$soname"
readelf -d "$prefix/$libdir/libfun.so" | grep -q "Library soname: \[$soname\]" || fail "libfun.so has not the SONAME $soname"
for file in "$libdir/cmake/Fun/FunConfig.cmake" "$libdir/cmake/Fun/FunConfigVersion.cmake" \
            "$libdir/pkgconfig/fun.pc" include/fun/fun.h; do
  [ -f "$prefix/$file" ] || fail "$file was not installed"
done
# Only the public face: no header of the tree's private folders.
if find "$prefix/include" -type f | grep -v '^'"$prefix"'/include/fun/' | grep -q .; then
  fail "headers outside include/fun were installed: $(find "$prefix/include" -type f | grep -v /include/fun/)"
fi

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# Every installed header, with nothing before it that it does not include itself (one unit, the
# headers that others include last).
(cd "$prefix/include" && find fun -name '*.h' | sort -r | sed 's/.*/#include <&>/') |
  c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror $(pkg-config --cflags fun) -x c++ - ||
  fail "the installed headers do not compile"

expected="Entry_1: 2.0
Button_3: Save
limit: 10
picture: 64x48
label width: 64"
run() {
  local out
  out=$("$xvfb_exec" 640x480 "$@" --once) || fail "$* failed"
  [ "$out" = "$expected" ] || fail "$* printed:
$out
instead of:
$expected"
}

# With the CMake package.
cmake -S "$source_dir/examples/settings" -B "$scratch/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/with-cmake" >/dev/null
run "$scratch/with-cmake/settings"
# The version file: the same major is taken, the next one refused.
version=$(pkg-config --modversion fun)
mkdir "$scratch/versions"
for wanted in "${version%%.*}.0:found" "$(( ${version%%.*} + 1 )).0:refused"; do
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(v CXX)\nfind_package(Fun %s CONFIG REQUIRED)\n' \
    "${wanted%%:*}" >"$scratch/versions/CMakeLists.txt"
  if cmake -S "$scratch/versions" -B "$scratch/versions/build-${wanted%%:*}" -DCMAKE_PREFIX_PATH="$prefix" \
       >/dev/null 2>&1; then got=found; else got=refused; fi
  [ "$got" = "${wanted#*:}" ] || fail "find_package(Fun ${wanted%%:*}) with version $version: $got"
done

# With pkg-config.
mkdir "$scratch/with-pkg-config"
c++ -std=c++20 "$source_dir/examples/settings/main.cpp" -o "$scratch/with-pkg-config/settings" \
  $(pkg-config --cflags --libs fun) -Wl,-rpath,"$prefix/$libdir"
cp "$source_dir/examples/settings/picture.png" "$scratch/with-pkg-config/"
run "$scratch/with-pkg-config/settings"
# The image modules are looked for beside the library only: without them the picture is refused,
# even though the build that made the library still holds its own.
modules=$prefix/$libdir/fun-${soname##*.so.}
rm -r "$modules"
if "$xvfb_exec" 640x480 "$scratch/with-pkg-config/settings" --once >/dev/null 2>"$scratch/no-modules.err"; then
  fail "the picture was shown without the installed image modules"
fi
grep -q "fun_image_codecs.so was not found in $modules\$" "$scratch/no-modules.err" ||
  fail "without its modules: $(cat "$scratch/no-modules.err")"
echo "installed runtime: $(pkg-config --modversion fun), $soname; the form runs with both"
