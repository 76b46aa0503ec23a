#!/usr/bin/env bash
# Builds scanreport and runs it, as root, on the example scan log: the
# one-day reports of 2 to 4 December 2024, the span over those days, and the
# quarantine report of 3 December. The reports go into the fixed web tree.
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
cmake --build build-release --target scanreport

traffic=/opt/Vantorelle/var/www/htdocs/norvi/traffic
range=/opt/Vantorelle/var/www/htdocs/norvi/range
log=examples/scan.log
# The program creates no directory: each day's, and the range's, must exist.
mkdir -p "$traffic/20241202" "$traffic/20241203" "$traffic/20241204" "$range"

for day in 20241202 20241203 20241204; do
  build-release/scanreport "$log" "$day"
done
build-release/scanreport "$log" 20241202 20241204
build-release/scanreport Q "$log" 20241203

echo "one-day reports:  $traffic/2024120{2,3,4}/{report.php,report.txt,summary.txt,summary.htm}"
echo "span report:      $range/{report.php,report.txt,summary.txt,summary.htm}"
echo "quarantine table: $traffic/20241203/quarantine.htm"
