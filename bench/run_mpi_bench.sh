#!/usr/bin/env bash
# The cost of MPI, side by side in one run on the same data: pairscan with
# 2 threads, pairscan-mpi as 1 rank x 2 threads and as 2 ranks x 1 thread,
# on 2,000 x 10,000 and 2,000 x 20,000 filesets with 1 % missing genotypes,
# and on 2,000 x 4,000 with a quantitative trait, without and with 10
# covariates
# (whole runs, the median of alternating runs), and mpirun's launch alone on
# a tiny input;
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
"$build/tools/pairscan-simulate" --individuals 100 --snps 120 --cases 50 --seed 1 \
  --out "$work/tiny" --bed >/dev/null 2>&1
median() { sort -n "$work/$1.times" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }

# A quantitative trait in data.fam (a deterministic function of the line
# number) and `covariates` covariates of the same kind in data.cov.
make_trait() {
  local covariates=$1
  awk '{ $6 = sprintf("%.4f", 10 + sin(NR * 1.7) + 0.01 * (NR % 29)); print }' "$work/data.fam" \
    >"$work/trait.fam"
  mv "$work/trait.fam" "$work/data.fam"
  awk -v k="$covariates" 'BEGIN { printf "FID IID"; for (j = 1; j <= k; ++j) printf " C%d", j; print "" }
       { printf "%s %s", $1, $2; for (j = 1; j <= k; ++j) printf " %.4f", cos(NR * (1.3 + j)); print "" }' \
    "$work/data.fam" >"$work/data.cov"
}

# The table of one data set: individuals x snps; with a third argument, a
# quantitative trait with that many covariates (0: none).
measure_size() {
  local individuals=$1 snps=$2 covariates=${3:-}
  "$build/tools/pairscan-simulate" --individuals "$individuals" --snps "$snps" \
    --cases $((individuals / 2)) --missing-rate 0.01 --plant 10:$((snps / 2)) --effect 0.4 \
    --seed 1 --out "$work/data" --bed >/dev/null 2>&1
  local input="--bfile $work/data" title="$individuals individuals x $snps SNPs"
  if [ -n "$covariates" ]; then
    make_trait "$covariates"
    title="$title, a quantitative trait"
    if [ "$covariates" -gt 0 ]; then
      input="$input --covar $work/data.cov"
      title="$title with $covariates covariates"
    fi
  fi
  # label: command. mpirun binds each rank to a core by default; one rank of
  # two threads must not be bound to one.
  local labels=(threads2 mpi1x2 mpi2x1 launch2)
  declare -A commands=(
    [threads2]="$build/src/pairscan $input --threads 2"
    [mpi1x2]="mpirun --bind-to none -np 1 $build/src/pairscan-mpi $input --threads 2"
    [mpi2x1]="mpirun -np 2 $build/src/pairscan-mpi $input --threads 1"
    [launch2]="mpirun -np 2 $build/src/pairscan-mpi --bfile $work/tiny --threads 1"
  )
  # shellcheck disable=SC2086
  $build/src/pairscan $input --threads 2 >"$work/expected.out" 2>/dev/null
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
    cmp -s "$work/expected.out" "$work/$label.out" ||
      { echo "run_mpi_bench: $label's report differs" >&2; exit 1; }
  done
  local t2 m12 m21 l2
  t2=$(median threads2); m12=$(median mpi1x2); m21=$(median mpi2x1); l2=$(median launch2)
  cat <<MD
### $title

| run | seconds | over pairscan, 2 threads |
|---|---:|---:|
| pairscan --threads 2 | $t2 | 1 |
| mpirun -np 1 pairscan-mpi --threads 2 (--bind-to none) | $m12 | $(ratio "$m12" "$t2") |
| mpirun -np 2 pairscan-mpi --threads 1 | $m21 | $(ratio "$m21" "$t2") |
| mpirun -np 2 on 100 x 120 SNPs: the launch alone | $l2 | |
| 2 ranks, less the launch | $(minus "$m21" "$l2") | $(ratio "$(minus "$m21" "$l2")" "$t2") |

MD
}

report=$(cat <<MD
# MPI benchmark

\`bench/run_mpi_bench.sh\`, $(date -u +%Y-%m-%d), $(nproc) cores ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')).
PLINK filesets with 1 % missing genotypes; whole runs, the median of $runs alternating runs;
every report identical to pairscan's. mpirun's launch of a job is a fixed cost
of its own, measured on a tiny input.

$(measure_size 2000 10000)

$(measure_size 2000 20000)

$(measure_size 2000 4000 0)

$(measure_size 2000 4000 10)

$("$build/bench/pairscan_partition_tables")
MD
)
echo "$report"
[ $write = 1 ] && echo "$report" >"$root/bench/MPI_RESULTS.md"
exit 0
