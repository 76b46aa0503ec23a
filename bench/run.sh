#!/usr/bin/env bash
# Builds the optimized program, generates scan logs into bench/data/ (kept
# between runs) and times the workloads of bench/README.md against their
# reference commands, inside a private mount namespace whose /opt is a
# tmpfs, so the real web tree is never touched.
#
#   bench/run.sh [--tiny] [--memory-long] [--runs N] [--strict]
#
#   --tiny         3 days x 2,000 lines and few runs: a smoke test for CI
#   --memory-long  in tiny mode too, compare the peak memory of the full-size
#                  log (30 days x 100,000 lines) with that of a log ten times
#                  as long (full mode always does)
#   --runs N       timed runs per command (default 20, tiny 3)
#   --strict       exit with status 1 when a target is missed
#
# Needs root (the program refuses anyone else), unshare, hyperfine, cmake,
# ninja and a C++20 compiler.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=$root/bench/data
results=$build/bench-results

days=30
lines=100000
runs=20
warmup=3
memory_long=1
strict=0
while [ $# -gt 0 ]; do
  case $1 in
    --tiny) days=3; lines=2000; runs=3; warmup=1; memory_long=0 ;;
    --memory-long) memory_long=2 ;;
    --runs) runs=$2; shift ;;
    --strict) strict=1 ;;
    *) echo "usage: $0 [--tiny] [--memory-long] [--runs N] [--strict]" >&2; exit 2 ;;
  esac
  shift
done
[ "$memory_long" = 2 ] && memory_long=1

die() { echo "bench: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "run as root: the program refuses other users"
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v unshare >/dev/null || missing+=(util-linux)
command -v cmake >/dev/null || missing+=(cmake)
[ -x /usr/bin/time ] || missing+=(time)
"$root/scripts/install-missing.sh" ${missing[@]+"${missing[@]}"} >/dev/null
generator=Ninja
command -v ninja >/dev/null || generator="Unix Makefiles"

echo "== building $build (Release)"
cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DSCANREPORT_TESTS=OFF >/dev/null
cmake --build "$build" --target scanreport gen_scanlog >/dev/null
program=$build/scanreport

mkdir -p "$data" "$results"
rm -f "$results"/*.csv "$results"/*.rss

# gen DAYS LINES: the path of a log of that size, generated once.
gen() {
  local path=$data/scan-$1x$2.log
  if [ ! -s "$path" ]; then
    echo "== generating $path" >&2
    "$build/gen_scanlog" "$1" "$2" 1 20240101 "$path.tmp"
    mv "$path.tmp" "$path"
  fi
  echo "$path"
}

log=$(gen "$days" "$lines")
# The memory comparison always uses full-size days, so that both logs are
# larger than the reader's mapping window.
mem_days=30
long_days=$((mem_days * 10))
mem_log=
long_log=
if [ "$memory_long" = 1 ]; then
  mem_log=$(gen "$mem_days" 100000)
  long_path=$data/scan-${long_days}x100000.log
  if [ ! -s "$long_path" ]; then
    need=$(( $(stat -c %s "$mem_log") * 10 + (1 << 30) ))
    avail=$(df --output=avail -B1 "$data" | tail -1)
    [ "$avail" -gt "$need" ] || die "not enough disk for $long_path: $avail bytes free, $need needed"
  fi
  long_log=$(gen "$long_days" 100000)
fi

day_of() { date -u -d "2024-01-01 +$(($1 - 1)) days" +%Y%m%d; }
first=$(day_of 1)
last=$(day_of "$days")
mem_last=$(day_of "$mem_days")
long_last=$(day_of "$long_days")

echo "== timing ($runs runs, $warmup warm-up) in a private mount namespace"
export program log mem_log long_log first last mem_last long_last days runs warmup results
unshare -m bash -euo pipefail -c '
  mount -t tmpfs tmpfs /opt
  web=/opt/Vantorelle/var/www/htdocs/norvi
  mkdir -p "$web/range"
  day_of() { date -u -d "2024-01-01 +$(($1 - 1)) days" +%Y%m%d; }
  summaries=()
  for d in $(seq 1 "$days"); do
    day=$(day_of "$d")
    mkdir -p "$web/traffic/$day"
    summaries+=("$web/traffic/$day/summary.txt")
  done
  mkdir -p "$web/traffic/$mem_last" "$web/traffic/$long_last"

  time_pair() {  # name, then hyperfine options and the two commands
    local name=$1; shift
    hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-csv "$results/$name.csv" "$@" \
      >"$results/$name.log" 2>&1 || { cat "$results/$name.log" >&2; exit 1; }
  }
  time_pair last -N "$program $log $last" "wc -l $log"
  time_pair first -N "$program $log $first" "wc -l $log"
  time_pair quarantine -N "$program Q $log $last" "wc -l $log"

  # The span adds up the daily summary files, so every day gets its report first.
  for d in $(seq 1 "$days"); do "$program" "$log" "$(day_of "$d")"; done
  time_pair span "$program $log $first $last" "cat ${summaries[*]} | wc -l"

  # Peak resident memory, the median of five runs each.
  peak_rss() {
    local out=$1; shift
    for i in 1 2 3 4 5; do
      if [ -x /usr/bin/time ]; then
        /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
      else
        python3 -c "import resource, subprocess, sys; subprocess.run(sys.argv[1:], check=True); print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)" "$@"
      fi
    done | sort -n | sed -n 3p > "$results/$out.rss"
  }
  peak_rss short "$program" "$log" "$last"
  if [ -n "$long_log" ]; then
    peak_rss mem "$program" "$mem_log" "$mem_last"
    peak_rss long "$program" "$long_log" "$long_last"
  fi
'

# median of command N (1 = ours, 2 = reference) in a hyperfine CSV, in ms
median_ms() { awk -F, -v row=$(($2 + 1)) 'NR == row { printf "%.1f", $4 * 1000 }' "$results/$1.csv"; }

failed=0
verdict() {  # value, limit: PASS when value <= limit
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo PASS; else echo FAIL; fi
}
note() { [ "$1" = PASS ] || failed=1; echo "$1"; }

echo
echo "log: $log ($days days x $lines lines, $(($(stat -c %s "$log") / 1000000)) MB)"
printf '%-34s %10s %-22s %7s %8s  %s\n' workload median reference ratio target result
row() {  # csv, label, reference label, target
  local ours ref ratio
  ours=$(median_ms "$1" 1)
  ref=$(median_ms "$1" 2)
  ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN { printf "%.2f", a / b }')
  result=$(verdict "$ratio" "$4")
  printf '%-34s %7s ms %-22s %7s %8s  %s\n' "$2" "$ours" "$3 $ref ms" "$ratio" "<= $4" "$result"
  note "$result" >/dev/null
}
row last "one-day report, last day" "wc -l" 1.5
row first "one-day report, first day" "wc -l" 0.5
row quarantine "quarantine report, last day" "wc -l" 1.2
row span "span of $days days" "cat|wc -l" 4

short_kb=$(cat "$results/short.rss")
short_mib=$(awk -v k="$short_kb" 'BEGIN { printf "%.1f", k / 1024 }')
result=$(verdict "$short_mib" 64)
note "$result" >/dev/null
printf '%-34s %6s MiB %-22s %7s %8s  %s\n' "peak RSS, one-day report, last day" "$short_mib" "" "" "<= 64" "$result"
if [ -n "$long_log" ]; then
  mem_kb=$(cat "$results/mem.rss")
  long_kb=$(cat "$results/long.rss")
  mem_mib=$(awk -v k="$mem_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  long_mib=$(awk -v k="$long_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  ratio=$(awk -v a="$long_kb" -v b="$mem_kb" 'BEGIN { printf "%.2f", a / b }')
  result=$(verdict "$ratio" 1.10)
  note "$result" >/dev/null
  printf '%-34s %6s MiB %-22s %7s %8s  %s\n' "peak RSS, ${long_days}-day log" "$long_mib" \
    "vs ${mem_days} days $mem_mib MiB" "$ratio" "<= 1.10" "$result"
fi

if [ "$failed" = 1 ] && [ "$strict" = 1 ]; then exit 1; fi
exit 0
