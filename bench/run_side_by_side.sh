#!/usr/bin/env bash
# This build against one or more other builds of pairscan (earlier commits,
# say), side by side in one run: whole runs of simulated PLINK filesets on one
# core with the machine's best kernel, the --out run against the plain run on
# two threads, the interaction scan on two threads, and the counting kernels'
# rows of every pairscan_bench program. Each whole run and each kernel row is
# measured RUNS times (3 unless set), the builds alternating, and the median
# kept. Prints Markdown tables, a column for each build and the speed-up of
# this build against each other one.
#
#   [RUNS=N] bench/run_side_by_side.sh OTHER_BUILD_DIR [OTHER_BUILD_DIR...]
#
# Each OTHER_BUILD_DIR holds src/pairscan and bench/pairscan_bench, as build/ does:
# for instance git worktree add /tmp/old 7a674ab && cmake -S /tmp/old -B
# /tmp/old/build -DCMAKE_BUILD_TYPE=Release && cmake --build /tmp/old/build
# --target pairscan pairscan_bench.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/run_side_by_side.sh OTHER_BUILD_DIR..." >&2; exit 2; }
others=()
for dir in "$@"; do others+=("$(cd "$dir" && pwd)"); done
cd "$(dirname "$0")/.."
new=$(pwd)/build
for build in "$new" "${others[@]}"; do
  for program in src/pairscan bench/pairscan_bench; do
    [ -x "$build/$program" ] || { echo "run_side_by_side: $build/$program is missing" >&2; exit 1; }
  done
done
[ -x "$new/tools/pairscan-simulate" ] || { echo "run_side_by_side: $new/tools/pairscan-simulate is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # command... -> wall seconds, or "failed" (a build without the option, say)
  if /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1; then
    cat "$work/time.txt"
  else
    echo failed
  fi
}
runs=${RUNS:-3}
median() {  # values... -> their median, or "n/a" if any run failed
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } /failed/ { failed = 1 }
    END { print failed ? "n/a" : v[int((NR + 1) / 2)] }'
}
simulate() {  # name individuals snps missing-rate
  "$new/tools/pairscan-simulate" --individuals "$2" --snps "$3" --cases $(($2 / 2)) \
    --plant 10:400 --effect 0.4 --missing-rate "$4" --seed 1 --out "$work/$1" --bed >/dev/null 2>&1
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "n/a" || b == "n/a") print "n/a"; else printf "%.2f", a / b }'; }
compare() {  # label pairscan-arguments...
  local label=$1 build run line
  shift
  declare -A times=()
  for run in $(seq "$runs"); do
    for build in "${others[@]}" "$new"; do
      times[$build]+=" $(seconds "$build/src/pairscan" "$@")"
    done
  done
  local n o
  n=$(median ${times[$new]})
  line="| $label"
  for build in "${others[@]}"; do line+=" | $(median ${times[$build]})"; done
  line+=" | $n"
  for build in "${others[@]}"; do
    o=$(median ${times[$build]})
    line+=" | $(ratio "$o" "$n")"
  done
  echo "$line |"
}
header() {  # first-column-title unit
  local line="| $1" rule="|---" build
  for build in "${others[@]}"; do line+=" | $build ($2)"; rule+="|---"; done
  line+=" | this build ($2)"
  rule+="|---"
  for build in "${others[@]}"; do line+=" | speed-up against $build"; rule+="|---"; done
  echo "$line |"
  echo "$rule|"
}

header "whole run" s
simulate m2000 2000 6000 0.01
simulate m500 500 12000 0.01
simulate m10000 10000 2500 0.01
simulate f2000 2000 6000 0
simulate o2000 2000 10000 0.01
compare "2,000 × 6,000, 1 % missing, 1 thread" --bfile "$work/m2000" --threads 1
compare "500 × 12,000, 1 % missing, 1 thread" --bfile "$work/m500" --threads 1
compare "10,000 × 2,500, 1 % missing, 1 thread" --bfile "$work/m10000" --threads 1
compare "2,000 × 6,000, no missing, 1 thread" --bfile "$work/f2000" --threads 1
compare "2,000 × 10,000, 1 % missing, 2 threads" --bfile "$work/o2000" --threads 2
compare "2,000 × 10,000, 1 % missing, 2 threads, --out" --bfile "$work/o2000" --threads 2 \
  --out "$work/out"
compare "2,000 × 10,000, 1 % missing, 2 threads, --test interaction" --bfile "$work/o2000" \
  --threads 2 --test interaction

echo
header "kernel row" "pairs/s"
# Each row warms up for 0.2 s before it is timed, so that the first row of a
# run is timed as the others are (with identical code it read a quarter off).
rows() {  # build [filter] -> "name pairs_per_second pair_individuals_per_second" lines
  "$1/bench/pairscan_bench" --benchmark_filter="${2:-^kernel/}" --benchmark_format=json \
    --benchmark_min_warmup_time=0.2 2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(b["name"], b.get("pairs", 0), b["pair_individuals"])'
}
# RUNS runs of every row, the builds alternating; the median of each.
for run in $(seq "$runs"); do
  for index in "${!others[@]}"; do rows "${others[$index]}" >> "$work/other${index}_runs"; done
  rows "$new" >> "$work/new_runs"
done
medians() { sort -k1,1 -k2,2g "$1" | awk '{ n[$1]++; v[$1, n[$1]] = $2 } END {
  for (k in n) print k, v[k, int((n[k] + 1) / 2)] }' | sort; }
medians "$work/new_runs" > "$work/joined"
for index in "${!others[@]}"; do
  medians "$work/other${index}_runs" > "$work/other_rows"
  join "$work/other_rows" "$work/joined" > "$work/next"
  mv "$work/next" "$work/joined"
done
# A joined line: name, then the medians of the other builds from the last to
# the first, then this build's.
awk -v others="${#others[@]}" '{
  line = "| " $1
  for (i = others + 1; i >= 2; --i) line = line sprintf(" | %.3g", $i)
  this = $(others + 2)
  line = line sprintf(" | %.3g", this)
  for (i = others + 1; i >= 2; --i) line = line sprintf(" | %.2f", this / $i)
  print line " |" }' "$work/joined"

echo
echo "| kernel | counting limit (pair × individuals/s) | kernel row /2000/10/0 (pair × individuals/s) | share of its limit |"
echo "|---|---|---|---|"
rows "$new" '^(limit/|kernel/[a-z0-9]+/2000/10/0$)' > "$work/limits"
awk '$1 ~ /^limit\// { split($1, n, "/"); limit[n[2]] = $3 }
     $1 ~ /^kernel\// { split($1, n, "/"); row[n[2]] = $3 }
     END { for (k in limit) if (k in row)
       printf "| %s | %.3g | %.3g | %.0f %% |\n", k, limit[k], row[k], 100 * row[k] / limit[k] }' \
  "$work/limits" | sort
