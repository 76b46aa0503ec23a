#!/usr/bin/env bash
# Builds scanreport and runs its main job, as root, on the example scan log:
# the one-day reports and quarantine tables of 2 to 4 December 2024 in one
# pass, as the daily job writes them, then the span over those days. The
# reports go into the fixed web tree.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "scanreport runs as root; run this script as root" >&2
  exit 1
fi
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
scripts/install-missing.sh ${need[@]+"${need[@]}"}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build-release "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DSCANREPORT_TESTS=OFF >/dev/null
# The build's own lines go to a file, so that the result lines stand alone.
echo "building build-release/scanreport"
if ! cmake --build build-release --target scanreport >build-release/build.log 2>&1; then
  cat build-release/build.log >&2
  exit 1
fi

traffic=/opt/Vantorelle/var/www/htdocs/norvi/traffic
range=/opt/Vantorelle/var/www/htdocs/norvi/range
log=examples/scan.log
# The traffic root and the range directory must exist; many days in one
# pass make the directory of each day that has lines.
mkdir -p "$traffic" "$range"
build-release/scanreport --each-day "$log" 20241202 20241204
build-release/scanreport "$log" 20241202 20241204

echo "one-day reports:  $traffic/2024120{2,3,4}/{report.php,report.txt,summary.txt,summary.htm}"
echo "span report:      $range/{report.php,report.txt,summary.txt,summary.htm}"
echo "quarantine table: $traffic/2024120{2,3,4}/quarantine.htm"
