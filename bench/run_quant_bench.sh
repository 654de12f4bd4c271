#!/usr/bin/env bash
# A quantitative trait's scan beside PLINK 1.9's --epistasis (least squares
# of y ~ x1 + x2 + x1 x2 for every pair) and beside the case/control scan of
# the same genotypes, side by side in one run, 2 threads, on 2,000
# individuals x 4,000 SNPs with 1 % missing genotypes and 5 % missing trait
# values. Each run is timed three times, alternating, and the median kept;
# the rates are pair x individuals per second (7,603,050 pairs, of about
# 1,900 individuals each); the trait's scans also with --out (the tables,
# and the exact tests of the fixed sample of pairs behind lambda), and with
# --top 10 (the cutoff falling from 1 with the 10th best p-value). With a
# second build directory, that build's trait scans run beside this one's,
# alternating. Prints a Markdown table.
# Needs the Release build in build/ and, for the PLINK column, plink1.9.
#
#   flock /tmp/pairscan-cpu.lock bench/run_quant_bench.sh [PREVIOUS_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
previous=${1:+$(cd "$1" && pwd)}
for program in src/pairscan tools/pairscan-simulate; do
  [ -x "$build/$program" ] || { echo "run_quant_bench: $build/$program is missing" >&2; exit 1; }
done
plink=$(command -v plink1.9 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/tools/pairscan-simulate" --individuals 2000 --snps 4000 --cases 1000 \
  --missing-rate 0.01 --seed 5 --out cc --bed >/dev/null 2>&1
cp cc.bed qt.bed
cp cc.bim qt.bim
# A trait: a deterministic function of the line number, every 20th missing.
awk '{ $6 = (NR % 20 == 0) ? -9 : sprintf("%.6f", 10 + sin(NR * 1.7) + 0.001 * (NR % 997)); print }' \
  cc.fam >qt.fam

seconds() {  # command... -> wall seconds
  /usr/bin/time -f "%e" -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
rate() { awk -v s="$1" 'BEGIN { printf "%.2e", 7603050 * 1900 / s }'; }

# Rows: name, then the command.
rows=("pairscan, trait, --test joint" "pairscan, trait, --test interaction"
      "pairscan, trait, --test joint --out" "pairscan, trait, --test interaction --out"
      "pairscan, case/control, --test joint"
      "pairscan, trait, --test joint --top 10" "pairscan, trait, --test interaction --top 10")
commands=("$build/src/pairscan --bfile qt --threads 2"
          "$build/src/pairscan --bfile qt --threads 2 --test interaction"
          "$build/src/pairscan --bfile qt --threads 2 --out tables"
          "$build/src/pairscan --bfile qt --threads 2 --test interaction --out tables"
          "$build/src/pairscan --bfile cc --threads 2"
          "$build/src/pairscan --bfile qt --threads 2 --top 10"
          "$build/src/pairscan --bfile qt --threads 2 --test interaction --top 10")
if [ -n "$previous" ]; then
  [ -x "$previous/src/pairscan" ] || { echo "run_quant_bench: $previous/src/pairscan is missing" >&2; exit 1; }
  for r in 0 1 2 3 4; do
    rows+=("previous build: ${rows[$r]#pairscan, }")
    commands+=("${commands[$r]/$build/$previous}")
  done
fi
if [ -n "$plink" ]; then
  rows+=("PLINK 1.9 --epistasis (trait)")
  commands+=("$plink --bfile qt --epistasis --allow-no-sex --threads 2 --out plink")
fi
declare -A runs
for run in 1 2 3; do
  for r in "${!rows[@]}"; do
    # shellcheck disable=SC2086  # each command is words
    runs[$r]+=" $(seconds ${commands[$r]})"
  done
done
p=
if [ -n "$plink" ]; then
  # shellcheck disable=SC2086
  p=$(median ${runs[$((${#rows[@]} - 1))]})
fi
echo "| run (2 threads) | seconds | pair x individuals / s | PLINK 1.9 --epistasis / this |"
echo "|---|---|---|---|"
for r in "${!rows[@]}"; do
  # shellcheck disable=SC2086
  s=$(median ${runs[$r]})
  ratio=NA
  [ -n "$p" ] && ratio=$(awk -v p="$p" -v s="$s" 'BEGIN { printf "%.1f", p / s }')
  echo "| ${rows[$r]} | $s | $(rate "$s") | $ratio |"
done
