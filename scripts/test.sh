#!/usr/bin/env bash
# Builds scanreport and runs the whole test suite.
#   scripts/test.sh              optimised build with debug info, in build/
#   scripts/test.sh --sanitize   AddressSanitizer and UBSan, in build-sanitize/
#   scripts/test.sh --tsan       ThreadSanitizer, in build-tsan/
# Installs what the build and the tests need when it is missing (Debian
# packages, as root).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# Compressed logs: libzstd, ISA-L's inflate, liblzma and libbz2; the tests
# compress with the tools, rotate with logrotate and walk spans in real time
# zones.
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
command -v zstd >/dev/null || need+=(zstd)
command -v gzip >/dev/null || need+=(gzip)
command -v xz >/dev/null || need+=(xz-utils)
command -v bzip2 >/dev/null || need+=(bzip2)
command -v logrotate >/dev/null || need+=(logrotate)
[ -f /usr/share/zoneinfo/Europe/Dublin ] || need+=(tzdata)
command -v php >/dev/null || need+=(php-cli)
command -v setpriv >/dev/null || need+=(util-linux)
# The fault-injection tests fail and kill runs at chosen calls.
command -v strace >/dev/null || need+=(strace)
command -v taskset >/dev/null || need+=(util-linux)
command -v man >/dev/null || need+=(man-db)
command -v groff >/dev/null || need+=(groff-base)
# CPack computes the package's Depends with dpkg-shlibdeps, which reads file's output.
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
# The package's checks: lintian, and systemd's verifier of its units.
command -v lintian >/dev/null || need+=(lintian)
command -v systemd-analyze >/dev/null || need+=(systemd)
# The browser tests: a headless browser, a font for their screenshots, and
# an HTML parser that reads the DOM as browsers build it.
[ -n "${SCANREPORT_CHROMIUM:-}" ] || command -v chromium >/dev/null || need+=(chromium)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
[ -f /usr/include/gumbo.h ] || need+=(libgumbo-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
# summary.json is checked against its schema by a real validator.
python3 -c 'import jsonschema' 2>/dev/null || need+=(python3-jsonschema)
# The metrics file is checked by promtool and served by a real node exporter.
command -v promtool >/dev/null || need+=(prometheus)
command -v prometheus-node-exporter >/dev/null || need+=(prometheus-node-exporter)
scripts/install-missing.sh ${need[@]+"${need[@]}"}

build=build
options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DSCANREPORT_ASAN=ON -DSCANREPORT_UBSAN=ON)
elif [ "${1:-}" = "--tsan" ]; then
  build=build-tsan
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSCANREPORT_TSAN=ON)
  export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
fi

cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
