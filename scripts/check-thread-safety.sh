#!/usr/bin/env bash
# Builds the program with clang's thread-safety analysis, every finding an
# error (in build-clang/): shared state is touched only under the mutex that
# GUARDED_BY names. Installs clang when missing (Debian packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v clang++ >/dev/null || need+=(clang)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
scripts/install-missing.sh ${need[@]+"${need[@]}"}
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCANREPORT_THREAD_SAFETY=ON -DSCANREPORT_TESTS=OFF
cmake --build build-clang
echo "thread-safety analysis: clean"
