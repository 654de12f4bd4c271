#!/usr/bin/env bash
# The cost of MPI, side by side in one run on the same data: pairscan with
# 2 threads, pairscan-mpi as 1 rank x 2 threads and as 2 ranks x 1 thread,
# on a 2,000 x 10,000 fileset with 1 % missing genotypes (whole runs, the
# median of alternating runs), and mpirun's launch alone on a tiny input;
# then the balance and memory tables of the partition. Prints Markdown; with
# --write it also replaces bench/MPI_RESULTS.md. Needs the Release build in
# build/ with MPI (./setup.sh makes it).
#
#   bench/run_mpi_bench.sh [--runs N] [--write]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
runs=5
write=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --write) write=1 ;;
    *) echo "usage: bench/run_mpi_bench.sh [--runs N] [--write]" >&2; exit 2 ;;
  esac
  shift
done
build=$root/build
for program in src/pairscan src/pairscan-mpi tools/pairscan-simulate bench/pairscan_partition_tables; do
  [ -x "$build/$program" ] || { echo "run_mpi_bench: $build/$program is missing; build with MPI first" >&2; exit 1; }
done
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/tools/pairscan-simulate" --individuals 2000 --snps 10000 --cases 1000 --missing-rate 0.01 \
  --plant 10:5000 --effect 0.4 --seed 1 --out "$work/data" --bed >/dev/null 2>&1
"$build/tools/pairscan-simulate" --individuals 100 --snps 120 --cases 50 --seed 1 \
  --out "$work/tiny" --bed >/dev/null 2>&1

# label: command. mpirun binds each rank to a core by default; one rank of
# two threads must not be bound to one.
labels=(threads2 mpi1x2 mpi2x1 launch1 launch2)
declare -A commands=(
  [threads2]="$build/src/pairscan --bfile $work/data --threads 2"
  [mpi1x2]="mpirun --bind-to none -np 1 $build/src/pairscan-mpi --bfile $work/data --threads 2"
  [mpi2x1]="mpirun -np 2 $build/src/pairscan-mpi --bfile $work/data --threads 1"
  [launch1]="mpirun -np 1 $build/src/pairscan-mpi --bfile $work/tiny --threads 1"
  [launch2]="mpirun -np 2 $build/src/pairscan-mpi --bfile $work/tiny --threads 1"
)
"$build/src/pairscan" --bfile "$work/data" --threads 2 >"$work/expected.out" 2>/dev/null
for label in "${labels[@]}"; do : >"$work/$label.times"; done
# Alternating runs, so that a slow stretch of the machine hits all alike.
for run in $(seq 1 "$runs"); do
  for label in "${labels[@]}"; do
    start=$(date +%s.%N)
    ${commands[$label]} >"$work/$label.out" 2>/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >>"$work/$label.times"
  done
done
for label in threads2 mpi1x2 mpi2x1; do
  cmp -s "$work/expected.out" "$work/$label.out" || { echo "run_mpi_bench: $label's report differs" >&2; exit 1; }
done
median() { sort -n "$work/$1.times" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
t2=$(median threads2); m12=$(median mpi1x2); m21=$(median mpi2x1); l1=$(median launch1); l2=$(median launch2)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
report=$(cat <<MD
# MPI benchmark

\`bench/run_mpi_bench.sh\`, $(date -u +%Y-%m-%d), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')).
2,000 individuals x 10,000 SNPs, 1 % missing, a PLINK fileset; whole runs, median of $runs
alternating runs; every report identical to pairscan's.

| run | seconds | over pairscan, 2 threads |
|---|---:|---:|
| pairscan --threads 2 | $t2 | 1 |
| mpirun -np 1 pairscan-mpi --threads 2 (--bind-to none) | $m12 | $(ratio "$m12" "$t2") |
| mpirun -np 2 pairscan-mpi --threads 1 | $m21 | $(ratio "$m21" "$t2") |
| mpirun -np 1 on 100 x 120 SNPs (the launch) | $l1 | |
| mpirun -np 2 on 100 x 120 SNPs (the launch) | $l2 | |

Less mpirun's launch of 2 ranks: 2 ranks take $(ratio "$(awk -v a="$m21" -v b="$l2" 'BEGIN { print a - b }')" "$t2") of 2 threads.

$("$build/bench/pairscan_partition_tables")
MD
)
echo "$report"
[ $write = 1 ] && echo "$report" >"$root/bench/MPI_RESULTS.md"
exit 0
