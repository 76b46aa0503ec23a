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
# Needs root (the program refuses anyone else), unshare, taskset, gzip,
# zstd, cmake, ninja and a C++20 compiler.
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
# The slow references (thirty runs of a month) get fewer runs.
few_runs=$(( runs < 5 ? runs : 5 ))

die() { echo "bench: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "run as root: the program refuses other users"
missing=()
command -v unshare >/dev/null || missing+=(util-linux)
command -v cmake >/dev/null || missing+=(cmake)
command -v gzip >/dev/null || missing+=(gzip)
command -v zstd >/dev/null || missing+=(zstd)
[ -x /usr/bin/time ] || missing+=(time)
[ -f /usr/include/zstd.h ] || missing+=(libzstd-dev)
[ -f /usr/include/isa-l/igzip_lib.h ] || missing+=(libisal-dev)
[ -f /usr/include/lzma.h ] || missing+=(liblzma-dev)
[ -f /usr/include/bzlib.h ] || missing+=(libbz2-dev)
"$root/scripts/install-missing.sh" ${missing[@]+"${missing[@]}"} >/dev/null
generator=Ninja
command -v ninja >/dev/null || generator="Unix Makefiles"

echo "== building $build (Release)"
cmake -S "$root" -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DSCANREPORT_TESTS=OFF >/dev/null
cmake --build "$build" --target scanreport gen_scanlog pair_time >/dev/null
program=$build/scanreport

mkdir -p "$data" "$results"
rm -f "$results"/*.txt "$results"/*.rss

# gen SHAPE DAYS LINES [FIRST_DAY]: the path of such a log, generated once.
# A log that starts on another day than the default has it in its name, so
# that it is never taken for one generated before from the default day.
gen() {
  local start=${4:-20240101}
  local path=$data/$1-$2x$3.log
  [ "$start" = 20240101 ] || path=$data/$1-$2x$3-from$start.log
  if [ ! -s "$path" ]; then
    echo "== generating $path" >&2
    "$build/gen_scanlog" --shape "$1" "$2" "$3" 1 "$start" "$path.tmp"
    mv "$path.tmp" "$path"
  fi
  echo "$path"
}
# compressed PATH TOOL SUFFIX: the log compressed once, as logrotate would.
compressed() {
  if [ ! -s "$1$3" ]; then
    echo "== compressing $1$3" >&2
    "$2" -c "$1" >"$1$3.tmp"
    mv "$1$3.tmp" "$1$3"
  fi
  echo "$1$3"
}

real=$(gen real "$days" "$lines")
busy=$(gen busy "$days" "$lines")
real_gz=$(compressed "$real" gzip .gz)
real_zst=$(compressed "$real" zstd .zst)
# Two days of names made to collide under an unkeyed hash, and two days of
# random names as long: a day's report of the first of each, and the span of
# each one's days. The random days follow the colliding ones, so that each
# span adds up its own daily summaries, not the other log's.
flood_lines=$(( lines < 100000 ? lines : 100000 ))
collide=$(gen collide 2 "$flood_lines")
random=$(gen random 2 "$flood_lines" 20240103)
# The memory comparison always uses full-size days.
mem_days=30
long_days=$((mem_days * 10))
mem_log=
long_log=
if [ "$memory_long" = 1 ]; then
  mem_log=$(gen real "$mem_days" 100000)
  long_path=$data/real-${long_days}x100000.log
  if [ ! -s "$long_path" ]; then
    need=$(( $(stat -c %s "$mem_log") * 10 + (1 << 30) ))
    avail=$(df --output=avail -B1 "$data" | tail -1)
    [ "$avail" -gt "$need" ] || die "not enough disk for $long_path: $avail bytes free, $need needed"
  fi
  long_log=$(gen real "$long_days" 100000)
fi

day_of() { date -u -d "2024-01-01 +$(($1 - 1)) days" +%Y%m%d; }
export -f day_of
first=$(day_of 1)
last=$(day_of "$days")
mem_last=$(day_of "$mem_days")
long_last=$(day_of "$long_days")

# Processor time the host of a virtual machine gave elsewhere ("steal", the
# eighth figure of /proc/stat's cpu line), and all time not idle, in jiffies.
processor_times() { awk '/^cpu / { busy = 0; for (i = 2; i <= 9; i++) if (i != 5 && i != 6) busy += $i; print $9, busy }' /proc/stat; }
read -r steal_before total_before < <(processor_times)
echo "== timing ($runs runs, $warmup warm-up, each by turns with its reference) in a private mount namespace"
pair_time=$build/pair_time
export pair_time program real busy real_gz real_zst collide random mem_log long_log first last mem_last long_last \
  days runs few_runs warmup results
unshare -m bash -euo pipefail -c '
  mount -t tmpfs tmpfs /opt
  web=/opt/Vantorelle/var/www/htdocs/norvi
  mkdir -p "$web/range" "$web/traffic"
  summaries=()
  for d in $(seq 1 "$days"); do summaries+=("$web/traffic/$(day_of "$d")/summary.txt"); done
  reset_tree() {
    rm -rf "$web/traffic"/* "$web/range"/*
    for d in $(seq 1 "$days"); do mkdir -p "$web/traffic/$(day_of "$d")"; done
    mkdir -p "$web/traffic/$mem_last" "$web/traffic/$long_last"
  }

  time_pair() {  # name, runs, the command and its reference
    "$pair_time" "$2" "$warmup" "$3" "$4" >"$results/$1.txt"
  }
  # The workloads of one log shape; names start with `shape`.
  time_shape() {
    local shape=$1 log=$2
    reset_tree
    time_pair "$shape-last" "$runs" "$program $log $last" "wc -l $log"
    time_pair "$shape-first" "$runs" "$program $log $first" "wc -l $log"
    time_pair "$shape-quarantine" "$runs" "$program Q $log $last" "wc -l $log"
    time_pair "$shape-last-1cpu" "$runs" "taskset -c 0 $program $log $last" "taskset -c 0 wc -l $log"
    time_pair "$shape-first-1cpu" "$runs" "taskset -c 0 $program $log $first" "taskset -c 0 wc -l $log"
    # The span adds up the daily summary files, so every day gets its report first.
    "$program" --each-day "$log" "$first" "$last"
    time_pair "$shape-span" "$runs" "$program $log $first $last" "cat ${summaries[*]} | wc -l"
    # What the kernel alone takes of a one-day report: the last day files written
    # anew and renamed over the ones they replace, which are freed.
    local day_dir=$web/traffic/$last fresh=$web/fresh-day
    time_pair "$shape-files" "$runs" "mkdir -p $fresh && cp $day_dir/* $fresh/ && mv -f $fresh/* $day_dir/" "wc -l $log"
  }
  time_shape real "$real"
  time_shape busy "$busy"

  # A month: every day in one pass, then the span; and as thirty runs of a day.
  reset_tree
  time_pair month "$runs" "$program --each-day $real $first $last && $program $real $first $last" "wc -l $real"
  month_by_days="for d in \$(seq 1 $days); do $program $real \$(date -u -d \"2024-01-01 +\$((d - 1)) days\" +%Y%m%d); done; $program $real $first $last"
  time_pair month-by-days "$few_runs" "$month_by_days" "wc -l $real"
  # The same for the month: the files of every day written anew, the old freed.
  time_pair month-files "$few_runs" \
    "rm -rf $web/fresh-month && cp -r $web/traffic $web/fresh-month && rm -rf $web/traffic && mv $web/fresh-month $web/traffic" \
    "wc -l $real"

  time_pair gzip "$runs" "$program $real_gz $last" "zcat $real_gz | wc -l"
  time_pair zstd "$runs" "$program $real_zst $last" "zstdcat $real_zst | wc -l"

  # Names made to collide count as fast as random ones: the first day, then
  # the span of both days over their summary files, each log over its own
  # days. Rerunning a day writes what --each-day wrote for it, so every
  # summary stays that of its own log throughout.
  rm -rf "$web/traffic"/* "$web/range"/*
  mkdir -p "$web/traffic/20240101" "$web/traffic/20240102" "$web/traffic/20240103" "$web/traffic/20240104"
  "$program" --each-day "$collide" 20240101 20240102
  "$program" --each-day "$random" 20240103 20240104
  time_pair flood-day "$runs" "$program $collide 20240101" "$program $random 20240103"
  time_pair flood-span "$runs" "$program $collide 20240101 20240102" "$program $random 20240103 20240104"

  # Peak resident memory, the median of five runs each.
  peak_rss() {
    local out=$1; shift
    for i in 1 2 3 4 5; do
      /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 3p > "$results/$out.rss"
  }
  reset_tree
  peak_rss short "$program" "$real" "$last"
  peak_rss month "$program" --each-day "$real" "$first" "$last"
  if [ -n "$long_log" ]; then
    peak_rss mem "$program" "$mem_log" "$mem_last"
    peak_rss long "$program" "$long_log" "$long_last"
  fi
'

read -r steal_after total_after < <(processor_times)

# field N of a timing: 1 our median, 2 the reference's, 3 the median ratio
timing() { awk -v field="$2" '{ print $field }' "$results/$1.txt"; }

failed=0
verdict() {  # value, limit: PASS when value <= limit, "-" without a limit
  if [ "$2" = - ]; then echo -; return; fi
  if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo PASS; else echo FAIL; fi
}
note() { [ "$1" != FAIL ] || failed=1; }

mb() { echo "$(($(stat -c %s "$1") / 1000000)) MB"; }
echo
echo "real-shaped log: $real ($days days x $lines lines, $(mb "$real"))"
echo "busy log:        $busy ($days days x $lines lines, $(mb "$busy"))"
awk -v s=$((steal_after - steal_before)) -v t=$((total_after - total_before)) \
  'BEGIN { printf "while timing, the host took %.0f%% of the processor time the runs wanted (steal)\n", (t > 0 ? 100 * s / t : 0) }'
printf '%-40s %10s %-24s %7s %8s  %s\n' workload median reference ratio target result
row() {  # csv, label, reference label, target
  local ours ref ratio result
  ours=$(timing "$1" 1)
  ref=$(timing "$1" 2)
  ratio=$(timing "$1" 3)
  result=$(verdict "$ratio" "$4")
  note "$result"
  local target="<= $4"
  [ "$4" = - ] && target=-
  printf '%-40s %7s ms %-24s %7s %8s  %s\n' "$2" "$ours" "$3 $ref ms" "$ratio" "$target" "$result"
}
for shape in real busy; do
  row "$shape-last" "$shape: one-day report, last day" "wc -l" 1.0
  row "$shape-first" "$shape: one-day report, first day" "wc -l" 1.0
  row "$shape-quarantine" "$shape: quarantine table, last day" "wc -l" 0.6
  row "$shape-last-1cpu" "$shape: last day, one processor" "wc -l" 2.5
  row "$shape-first-1cpu" "$shape: first day, one processor" "wc -l" 2.5
  row "$shape-span" "$shape: span of $days days" "cat|wc -l" 1.5
  row "$shape-files" "$shape: last day's files written anew" "wc -l" -
done
row month "month: --each-day $days days, then span" "wc -l" 10
row month-by-days "month: $days one-day runs, then span" "wc -l" -
row month-files "month: its files written anew" "wc -l" -
row gzip "gzip log: last day" "zcat|wc -l" 1.0
row zstd "zstd log: last day" "zstdcat|wc -l" 1.0
row flood-day "colliding names: a day" "random names" 1.25
row flood-span "colliding names: span of 2 days" "random names" 1.25

rss_row() {  # rss file, label, limit in MiB
  local mib result
  mib=$(awk -v k="$(cat "$results/$1.rss")" 'BEGIN { printf "%.1f", k / 1024 }')
  result=$(verdict "$mib" "$3")
  note "$result"
  printf '%-40s %6s MiB %-24s %7s %8s  %s\n' "$2" "$mib" "" "" "<= $3" "$result"
}
rss_row short "peak RSS, real: last day" 64
rss_row month "peak RSS, real: --each-day $days days" 64
if [ -n "$long_log" ]; then
  mem_kb=$(cat "$results/mem.rss")
  long_kb=$(cat "$results/long.rss")
  mem_mib=$(awk -v k="$mem_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  long_mib=$(awk -v k="$long_kb" 'BEGIN { printf "%.1f", k / 1024 }')
  ratio=$(awk -v a="$long_kb" -v b="$mem_kb" 'BEGIN { printf "%.2f", a / b }')
  result=$(verdict "$ratio" 1.10)
  note "$result"
  printf '%-40s %6s MiB %-24s %7s %8s  %s\n' "peak RSS, real: ${long_days}-day log" "$long_mib" \
    "vs ${mem_days} days $mem_mib MiB" "$ratio" "<= 1.10" "$result"
fi

if [ "$failed" = 1 ] && [ "$strict" = 1 ]; then exit 1; fi
exit 0
