#!/usr/bin/env bash
# Whole-run benchmark of pairscan on simulated data, side by side in one run:
# the fast engine with 1 and 2 threads, the literal reference engine (on a
# size it finishes), and PLINK 1.9 --fast-epistasis (default and boost) on
# the same data. Prints a Markdown report; with --write it also replaces
# bench/RESULTS.md. Needs the Release build in build/ (./setup.sh makes it).
#
#   bench/run_bench.sh [--quick] [--write]
#
# --quick uses smaller data sets (a minute or so instead of ten).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
quick=0
write=0
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    --write) write=1 ;;
    *) echo "usage: bench/run_bench.sh [--quick] [--write]" >&2; exit 2 ;;
  esac
done

build=$root/build
for program in src/pairscan src/pairscan-reference tools/pairscan-simulate bench/pairscan_bench; do
  [ -x "$build/$program" ] || { echo "run_bench: $build/$program is missing; run ./setup.sh first" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "run_bench: GNU time is needed (apt-get install time)" >&2; exit 1; }
plink=$(command -v plink1.9 || true)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# individuals snps: the data sets of the whole-run table.
if [ $quick = 1 ]; then
  sizes=("2000 10000" "1000 30000")
  literal_size="2000 800"
else
  sizes=("2000 10000" "5000 20000" "1000 100000")
  literal_size="2000 2000"
fi
missing_rate=0.01

simulate() {  # individuals snps name
  "$build/tools/pairscan-simulate" --individuals "$1" --snps "$2" --cases $(($1 / 2)) \
    --plant 10:$(($2 / 2)) --plant $(($2 / 5)):$(($2 - 3)) --effect 0.4 \
    --missing-rate $missing_rate --seed 1 --out "$work/$3" --plink 2>/dev/null
}

# Runs a command, keeps its wall time (s) and peak resident memory (MB).
measure() {  # label command...
  local label=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/$label.out" 2>"$work/$label.err"
  read -r seconds kilobytes <"$work/time"
  echo "$seconds $((kilobytes / 1024))"
}

rows=()
row() {  # data program threads seconds megabytes pairs individuals
  local rate pair_individual_rate
  rate=$(awk -v p="$6" -v s="$4" 'BEGIN { printf "%.3g", p / s }')
  pair_individual_rate=$(awk -v p="$6" -v n="$7" -v s="$4" 'BEGIN { printf "%.3g", p * n / s }')
  rows+=("| $1 | $2 | $3 | $4 | $5 | $rate | $pair_individual_rate |")
}

pairs_of() {  # snps: pairs that pairscan tests (partners at least 101 apart)
  awk -v m="$1" 'BEGIN { a = m - 101; if (a < 0) a = 0; printf "%.0f", a * (a + 1) / 2 }'
}

ratio_notes=()
for size in "${sizes[@]}"; do
  read -r individuals snps <<<"$size"
  name="d${individuals}x${snps}"
  simulate "$individuals" "$snps" "$name"
  args=("$work/$name.txt" "$individuals" "$snps" $((individuals / 2)) $((individuals - individuals / 2)) 0.05 0)
  pairs=$(pairs_of "$snps")
  read -r t1 m1 < <(OMP_NUM_THREADS=1 measure "$name-fast1" "$build/src/pairscan" "${args[@]}")
  row "$individuals × $snps" "pairscan" 1 "$t1" "$m1" "$pairs" "$individuals"
  read -r t2 m2 < <(OMP_NUM_THREADS=2 measure "$name-fast2" "$build/src/pairscan" "${args[@]}")
  row "$individuals × $snps" "pairscan" 2 "$t2" "$m2" "$pairs" "$individuals"
  [ "$size" = "2000 10000" ] && fast_2000_seconds=$t2
  if [ "$size" = "2000 10000" ]; then
    # The files of --out (results tables, the best pair of every SNP, the
    # log) beside the plain report, same data and threads.
    read -r to mo < <(OMP_NUM_THREADS=2 measure "$name-out" "$build/src/pairscan" "${args[@]}" --out "$work/$name-out")
    row "$individuals × $snps" "pairscan --out" 2 "$to" "$mo" "$pairs" "$individuals"
    ratio_notes+=("- $individuals × $snps, 2 threads: with --out (pairs.tsv, snps.tsv with the best pair of every SNP, log) the run takes $(awk -v a="$to" -v b="$t2" 'BEGIN { printf "%.2f", a / b }')× the time of the plain report (target: at most 1.20×).")
  fi
  cmp -s "$work/$name-fast1.out" "$work/$name-fast2.out" || { echo "run_bench: reports of 1 and 2 threads differ on $name" >&2; exit 1; }
  if [ -n "$plink" ] && [ "$size" = "2000 10000" ]; then
    "$plink" --file "$work/$name" --make-bed --allow-no-sex --out "$work/$name" >/dev/null 2>&1
    plink_pairs=$(awk -v m="$snps" 'BEGIN { printf "%.0f", m * (m - 1) / 2 }')
    for mode in default boost; do
      extra=()
      [ $mode = boost ] && extra=(boost)
      read -r tp mp < <(measure "$name-plink-$mode" "$plink" --bfile "$work/$name" --fast-epistasis "${extra[@]}" \
        --threads 2 --allow-no-sex --out "$work/$name-epi-$mode")
      row "$individuals × $snps" "PLINK 1.9 --fast-epistasis $mode" 2 "$tp" "$mp" "$plink_pairs" "$individuals"
      ratio_notes+=("- $individuals × $snps, 2 threads: pairscan is $(awk -v a="$tp" -v b="$t2" 'BEGIN { printf "%.1f", a / b }')× faster than PLINK 1.9 --fast-epistasis $mode in wall time, with $(awk -v a="$mp" -v b="$m2" 'BEGIN { printf "%.0f", a / b }')× less peak memory.")
    done
  fi
done

read -r individuals snps <<<"$literal_size"
name="literal${individuals}x${snps}"
simulate "$individuals" "$snps" "$name"
args=("$work/$name.txt" "$individuals" "$snps" $((individuals / 2)) $((individuals - individuals / 2)) 0.05 0)
pairs=$(pairs_of "$snps")
read -r tr mr < <(measure "$name-reference" "$build/src/pairscan-reference" "${args[@]}")
row "$individuals × $snps" "pairscan-reference (literal)" 1 "$tr" "$mr" "$pairs" "$individuals"
read -r tf1 mf1 < <(OMP_NUM_THREADS=1 measure "$name-fast1" "$build/src/pairscan" "${args[@]}")
row "$individuals × $snps" "pairscan" 1 "$tf1" "$mf1" "$pairs" "$individuals"
read -r tf2 mf2 < <(OMP_NUM_THREADS=2 measure "$name-fast2" "$build/src/pairscan" "${args[@]}")
row "$individuals × $snps" "pairscan" 2 "$tf2" "$mf2" "$pairs" "$individuals"
cmp -s "$work/$name-reference.out" "$work/$name-fast2.out" || { echo "run_bench: fast and literal reports differ" >&2; exit 1; }
literal_rate=$(awk -v p="$pairs" -v s="$tr" 'BEGIN { print p / s }')
fast_rate=$(awk -v p="$(pairs_of 10000)" -v s="$fast_2000_seconds" 'BEGIN { print p / s }')
ratio_notes+=("- Against the literal engine at 2000 individuals: pairscan with 2 threads on 2000 × 10000 reaches $(awk -v a="$fast_rate" -v b="$literal_rate" 'BEGIN { printf "%.0f", a / b }')× the literal engine's single-thread rate in pairs per second (whole runs, loading included); on the literal data set itself the two reports are identical.")

kernel_json="$work/kernels.json"
"$build/bench/pairscan_bench" --benchmark_repetitions=5 --benchmark_min_time=1 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$kernel_json" --benchmark_out_format=json >/dev/null 2>&1
kernel_rows=$(python3 - "$kernel_json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
rows = []
for b in sorted(data["benchmarks"], key=lambda b: b["run_name"]):
    if b.get("aggregate_name") != "median":
        continue
    name = b["run_name"]
    if name.startswith("loader/"):
        what = ".bed" if name.startswith("loader/bed") else "text"
        rows.append(f"| {name} | | {b['bytes_per_second'] / 1e6:.0f} MB/s of {what} |")
    else:
        rows.append(f"| {name} | {b['pairs']:.3g} | {b['pair_individuals']:.3g} |")
print("\n".join(rows))
PY
)

cpu=$(lscpu | sed -n 's/^Model name: *//p' | head -n 1)
flags=$(grep -o -w -E 'avx512f|avx512_vpopcntdq|avx2|bmi2' /proc/cpuinfo | sort -u | tr '\n' ' ' | sed 's/ $//')
report=$(cat <<EOT
# Benchmark results

Measured by \`bench/run_bench.sh$([ $quick = 1 ] && echo " --quick")\` on $(date -u +%Y-%m-%d): $cpu, $(nproc) cores
($flags), $(free -g | awk '/^Mem:/ { print $2 }') GiB; simulated data with $missing_rate missing genotypes.
All figures come from one run of the script, side by side; read the ratios, since the absolute
figures move with the machine.

## Whole runs

Wall time and peak resident memory of the whole program (load, single-SNP tests, pair scan,
report). Pairs are the pair tables computed; PLINK counts every pair, pairscan the pairs more
than 100 SNPs apart. Rates are per second of wall time.

| data (individuals × SNPs) | program | threads | wall s | peak MB | pairs/s | pairs × individuals/s |
|---|---|---|---|---|---|---|
$(printf '%s\n' "${rows[@]}")

$(printf '%s\n' "${ratio_notes[@]}")

## Kernels (one core, Google Benchmark, median of 5 runs in random order)

Counting kernels on 2,048 SNPs; arguments are individuals / missing genotypes per thousand /
prefilter bound (0: every statistic computed exactly; 40: a typical report threshold, below which
blocks of eight pairs are ruled out before their exact statistic). Loaders, into the bit planes
(allocated for each run): 1,000 × 10,000 text against a plain \`fscanf("%d")\` loop, and a PLINK
.bed of 2,000 individuals (cases and controls interleaved) × 20,000 SNPs from the page cache,
beside plain reads of the same file (\`loader/bed_read_only\`, nothing decoded).

| benchmark | pairs/s | pairs × individuals/s |
|---|---|---|
$kernel_rows
EOT
)
echo "$report"
if [ $write = 1 ]; then
  echo "$report" > bench/RESULTS.md
  echo "run_bench: wrote bench/RESULTS.md" >&2
fi
