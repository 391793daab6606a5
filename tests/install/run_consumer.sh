#!/usr/bin/env bash
# Installs the build tree into a fresh prefix, then builds and runs the consumer project against it,
# once through find_package(Vantle) and once through pkg-config; then builds the Debian package and
# checks what it holds. Fails on the first step that fails.
#   run_consumer.sh BUILD_DIR CXX_COMPILER "EXTRA_FLAGS" CONSUMER_SOURCE_DIR
set -euo pipefail
build=$1 cxx=$2 flags=$3 src=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/vantle-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/vantle/vantle.hpp include/vantle/vantle.h lib/libvantle.so lib/libvnplatform.so bin/vantle \
         lib/cmake/Vantle/VantleConfig.cmake lib/cmake/Vantle/VantleConfigVersion.cmake lib/pkgconfig/vantle.pc; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

echo "== find_package(Vantle)"
cmake -S "$src" -B "$work/cmake-build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

echo "== pkg-config vantle"
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 $flags "$src/main.cpp" -o "$work/consumer-pc" $(pkg-config --cflags --libs vantle) \
       -Wl,-rpath,"$(pkg-config --variable=libdir vantle)"
"$work/consumer-pc"

echo "== installed tool"
"$prefix/bin/vantle" --help >/dev/null

echo "== cpack -G DEB"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null
deb=$(ls "$work"/deb/vantle_*_*.deb)
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/vantle ./usr/lib/libvantle.so ./usr/lib/libvnplatform.so ./usr/include/vantle/vantle.hpp \
         ./usr/lib/cmake/Vantle/VantleConfig.cmake ./usr/lib/pkgconfig/vantle.pc; do
  grep -q " $f\$" <<<"$contents" || { echo "not in $deb: $f"; exit 1; }
done
dpkg-deb -f "$deb" Package Version Depends
