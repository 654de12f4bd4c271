#!/usr/bin/env bash
# A quantitative trait's scan with 10 covariates beside the same scan
# without them and PLINK 1.9's --epistasis (which takes no covariates), side
# by side in one run, 2 threads, on 2,000 individuals x 1,200 SNPs with 1 %
# missing genotypes and 5 % missing trait values (604,450 pairs of about
# 1,900 individuals each), and beside another build of pairscan when one is
# given (an earlier commit, say). Each run is timed three times,
# alternating, and the median kept; rates are pair x individuals per
# second. The last column is the share of the machine's multiply-add peak
# that the covariate path's 4 (k + 1) sums per pair and individual would
# take as multiply-adds (2 threads x 8 double multiply-adds per cycle, two
# 256-bit FMA units, at the clock that /proc/cpuinfo reports); the scan
# walks each cell's individuals instead, so this is the rate of multiply-adds
# it stands for. Prints a Markdown table.
# Needs the Release build in build/ and, for the PLINK row, plink1.9.
#
#   flock /tmp/pairscan-cpu.lock bench/run_covariate_bench.sh [OTHER_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
for program in src/pairscan tools/pairscan-simulate; do
  [ -x "$build/$program" ] || { echo "run_covariate_bench: $build/$program is missing" >&2; exit 1; }
done
[ $# -le 1 ] || { echo "usage: bench/run_covariate_bench.sh [OTHER_BUILD_DIR]" >&2; exit 2; }
other=
if [ $# -eq 1 ]; then
  other=$(cd "$1" && pwd)
  [ -x "$other/src/pairscan" ] || { echo "run_covariate_bench: $other/src/pairscan is missing" >&2; exit 1; }
fi
plink=$(command -v plink1.9 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/tools/pairscan-simulate" --individuals 2000 --snps 1200 --cases 1000 \
  --missing-rate 0.01 --seed 5 --out qt --bed >/dev/null 2>&1
awk '{ $6 = (NR % 20 == 0) ? -9 : sprintf("%.6f", 10 + sin(NR * 1.7) + 0.001 * (NR % 997)); print }' \
  qt.fam >x && mv x qt.fam
covariates=10
awk -v k=$covariates 'BEGIN { printf "FID IID"; for (j = 1; j <= k; j++) printf " PC%d", j; print "" }
     { printf "%s %s", $1, $2; for (j = 1; j <= k; j++) printf " %.5f", sin(NR * j * 0.37 + j); print "" }' \
  qt.fam >cov.txt

seconds() {  # command... -> wall seconds
  /usr/bin/time -f "%e" -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
pair_individuals=$((604450 * 1900))
rate() { awk -v s="$1" -v n=$pair_individuals 'BEGIN { printf "%.2e", n / s }'; }
mhz=$(awk -F: '/^cpu MHz/ { print $2 + 0; exit }' /proc/cpuinfo)
share() {  # seconds -> share of the multiply-add peak
  awk -v s="$1" -v n=$pair_individuals -v k=$covariates -v mhz="$mhz" \
    'BEGIN { printf "%.2f %%", 100 * n * 4 * (k + 1) / s / (2 * 8 * mhz * 1e6) }'
}

plain=() joint=() interaction=() other_joint=() other_interaction=() plink_runs=()
for run in 1 2 3; do
  plain+=("$(seconds "$build/src/pairscan" --bfile qt --threads 2)")
  joint+=("$(seconds "$build/src/pairscan" --bfile qt --threads 2 --covar cov.txt)")
  interaction+=("$(seconds "$build/src/pairscan" --bfile qt --threads 2 --covar cov.txt \
    --test interaction)")
  if [ -n "$other" ]; then
    other_joint+=("$(seconds "$other/src/pairscan" --bfile qt --threads 2 --covar cov.txt)")
    other_interaction+=("$(seconds "$other/src/pairscan" --bfile qt --threads 2 --covar cov.txt \
      --test interaction)")
  fi
  if [ -n "$plink" ]; then
    plink_runs+=("$(seconds "$plink" --bfile qt --epistasis --allow-no-sex --threads 2 --out plink)")
  fi
done
echo "| run (2 threads, ${mhz} MHz) | seconds | pair x individuals / s | PLINK 1.9 --epistasis / this | share of the multiply-add peak |"
echo "|---|---|---|---|---|"
p=
if [ -n "$plink" ]; then
  p=$(median "${plink_runs[@]}")
  echo "| PLINK 1.9 --epistasis (no covariates) | $p | $(rate "$p") | 1 | |"
fi
rows=("pairscan, --test joint, no covariates:$(median "${plain[@]}"):"
      "pairscan, --test joint, 10 covariates:$(median "${joint[@]}"):share"
      "pairscan, --test interaction, 10 covariates:$(median "${interaction[@]}"):share")
if [ -n "$other" ]; then
  rows+=("other build, --test joint, 10 covariates:$(median "${other_joint[@]}"):share"
         "other build, --test interaction, 10 covariates:$(median "${other_interaction[@]}"):share")
fi
for row in "${rows[@]}"; do
  IFS=: read -r name s with_share <<<"$row"
  ratio=NA
  [ -n "$p" ] && ratio=$(awk -v p="$p" -v s="$s" 'BEGIN { printf "%.2f", p / s }')
  echo "| $name | $s | $(rate "$s") | $ratio | $([ -n "$with_share" ] && share "$s") |"
done
