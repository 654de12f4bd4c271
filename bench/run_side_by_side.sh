#!/usr/bin/env bash
# This build against another build of pairscan (an earlier commit, say),
# side by side in one run: whole runs of simulated PLINK filesets on one core
# with the machine's best kernel, the --out run against the plain run on two
# threads, and the counting kernels' rows of both pairscan_bench programs.
# Each whole run and each kernel row is measured RUNS times (3 unless set),
# the two builds alternating, and the median kept. Prints a Markdown table.
#
#   [RUNS=N] bench/run_side_by_side.sh OTHER_BUILD_DIR
#
# OTHER_BUILD_DIR holds src/pairscan and bench/pairscan_bench, as build/ does:
# for instance git worktree add /tmp/old 7a674ab && cmake -S /tmp/old -B
# /tmp/old/build -DCMAKE_BUILD_TYPE=Release && cmake --build /tmp/old/build
# --target pairscan pairscan_bench.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bench/run_side_by_side.sh OTHER_BUILD_DIR" >&2; exit 2; }
cd "$(dirname "$0")/.."
new=$(pwd)/build
old=$(cd "$1" && pwd)
for build in "$new" "$old"; do
  for program in src/pairscan bench/pairscan_bench; do
    [ -x "$build/$program" ] || { echo "run_side_by_side: $build/$program is missing" >&2; exit 1; }
  done
done
[ -x "$new/tools/pairscan-simulate" ] || { echo "run_side_by_side: $new/tools/pairscan-simulate is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {  # command... -> wall seconds
  /usr/bin/time -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1
  cat "$work/time.txt"
}
runs=${RUNS:-3}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
simulate() {  # name individuals snps missing-rate
  "$new/tools/pairscan-simulate" --individuals "$2" --snps "$3" --cases $(($2 / 2)) \
    --plant 10:400 --effect 0.4 --missing-rate "$4" --seed 1 --out "$work/$1" --bed >/dev/null 2>&1
}
compare() {  # label pairscan-arguments...
  local label=$1 old_times=() new_times=()
  shift
  for run in $(seq "$runs"); do
    old_times+=("$(seconds "$old/src/pairscan" "$@")")
    new_times+=("$(seconds "$new/src/pairscan" "$@")")
  done
  local o n
  o=$(median "${old_times[@]}") n=$(median "${new_times[@]}")
  echo "| $label | $o | $n | $(awk -v a="$o" -v b="$n" 'BEGIN { printf "%.2f", a / b }') |"
}

echo "| whole run | other build (s) | this build (s) | speed-up |"
echo "|---|---|---|---|"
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

echo
echo "| kernel row | other build (pairs/s) | this build (pairs/s) | speed-up |"
echo "|---|---|---|---|"
rows() {  # build [filter] -> "name pairs_per_second pair_individuals_per_second" lines
  "$1/bench/pairscan_bench" --benchmark_filter="${2:-^kernel/}" --benchmark_format=json \
    2>/dev/null | python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    print(b["name"], b.get("pairs", 0), b["pair_individuals"])'
}
# RUNS runs of every row, the two builds alternating; the median of each.
for run in $(seq "$runs"); do
  rows "$old" >> "$work/old_runs"
  rows "$new" >> "$work/new_runs"
done
medians() { sort -k1,1 -k2,2g "$1" | awk '{ n[$1]++; v[$1, n[$1]] = $2 } END {
  for (k in n) print k, v[k, int((n[k] + 1) / 2)] }' | sort; }
medians "$work/old_runs" > "$work/old_rows"
medians "$work/new_runs" > "$work/new_rows"
join "$work/old_rows" "$work/new_rows" |
  awk '{ printf "| %s | %.3g | %.3g | %.2f |\n", $1, $2, $3, $3 / $2 }'

echo
echo "| kernel | counting limit (pair × individuals/s) | kernel row /2000/10/0 (pair × individuals/s) | share of its limit |"
echo "|---|---|---|---|"
rows "$new" '^(limit/|kernel/[a-z0-9]+/2000/10/0$)' > "$work/limits"
awk '$1 ~ /^limit\// { split($1, n, "/"); limit[n[2]] = $3 }
     $1 ~ /^kernel\// { split($1, n, "/"); row[n[2]] = $3 }
     END { for (k in limit) if (k in row)
       printf "| %s | %.3g | %.3g | %.0f %% |\n", k, limit[k], row[k], 100 * row[k] / limit[k] }' \
  "$work/limits" | sort
