#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and UBSan (in
# build-fuzz/) and runs each one for a bounded time over a copy of its seed
# corpus, so the corpus in fuzz/corpus/ is never changed.
#   scripts/fuzz.sh [seconds]    seconds per target, 60 unless given
# Installs clang and its fuzzer runtime when missing (Debian packages, as
# root). A finding stops the script with status 1; the input that caused
# it is kept in build-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

probe='extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }'
fuzzer_links() {
  command -v clang++ >/dev/null &&
    echo "$probe" | clang++ -x c++ -fsanitize=fuzzer,address,undefined - -o /dev/null 2>/dev/null
}

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
fuzzer_links || need+=(clang libclang-rt-14-dev)
[ -f /usr/include/zstd.h ] || need+=(libzstd-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || need+=(libisal-dev)
[ -f /usr/include/lzma.h ] || need+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || need+=(libbz2-dev)
scripts/install-missing.sh ${need[@]+"${need[@]}"}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSCANREPORT_FUZZ=ON -DSCANREPORT_ASAN=ON -DSCANREPORT_UBSAN=ON -DSCANREPORT_TESTS=OFF
cmake --build build-fuzz

# Whole reports need room for a few dozen lines; single lines and dates
# need no more than the longest line.
max_len() {
  case "$1" in
    report_fuzzer|quarantine_fuzzer|log_scan_fuzzer) echo 20000 ;;
    *) echo 4096 ;;
  esac
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=()
for source in fuzz/*_fuzzer.cc; do
  target="$(basename "$source" .cc)"
  corpus="$work/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  cp fuzz/corpus/"$target"/* "$corpus"/
  echo "== $target: ${seconds}s"
  if ! build-fuzz/"$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
      -dict=fuzz/scanlog.dict -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" \
      >"$work/$target.log" 2>&1; then
    tail -n 40 "$work/$target.log"
    failed+=("$target")
    continue
  fi
  grep -E '^Done|stat::number_of_executed_units' "$work/$target.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz findings in: ${failed[*]} (inputs in build-fuzz/findings/)" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
