#!/usr/bin/env bash
# The interaction scan (--test interaction) beside the joint scan and PLINK
# 1.9's --fast-epistasis boost, side by side in one run, 2 threads: on 2,000
# individuals x 10,000 SNPs with 1 % missing, and on the same data with three
# SNPs given single-SNP effects far below p = 1e-8. Each run is timed three
# times, alternating, and the median kept. Prints a Markdown table.
# Needs the Release build in build/ (cmake --build build) and, for the PLINK
# column, plink1.9.
#
#   bench/run_interaction_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
for program in src/pairscan tools/pairscan-simulate; do
  [ -x "$build/$program" ] || { echo "run_interaction_bench: $build/$program is missing" >&2; exit 1; }
done
plink=$(command -v plink1.9 || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/tools/pairscan-simulate" --individuals 2000 --snps 10000 --cases 1000 \
  --plant 10:5000 --plant 2000:9997 --effect 0.4 --missing-rate 0.01 --seed 1 --out plain \
  --bed >/dev/null 2>&1
# The same fileset with a main effect at SNPs 1500, 4200 and 7777: a third of
# the cases made homozygous for A1 there.
python3 - <<'PY'
import random, shutil
random.seed(11)
fam = [line.split() for line in open("plain.fam")]
per_snp = (len(fam) + 3) // 4
bed = bytearray(open("plain.bed", "rb").read())
cases = [i for i, f in enumerate(fam) if f[5] == "2"]
for snp in (1500, 4200, 7777):
    for i in cases:
        if random.random() < 0.35:
            at = 3 + snp * per_snp + i // 4
            bed[at] &= ~(3 << ((i % 4) * 2))
open("effects.bed", "wb").write(bytes(bed))
shutil.copy("plain.bim", "effects.bim")
shutil.copy("plain.fam", "effects.fam")
PY

seconds() {  # command... -> wall seconds
  /usr/bin/time -f "%e" -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

echo "| data | pairscan --test joint (s) | pairscan --test interaction (s) | ratio | with --out: joint (s) | interaction (s) | ratio | PLINK 1.9 boost (s) | PLINK / interaction |"
echo "|---|---|---|---|---|---|---|---|---|"
for data in plain effects; do
  joint=() interaction=() joint_out=() interaction_out=() boost=()
  for run in 1 2 3; do
    joint+=("$(seconds "$build/src/pairscan" --bfile $data --threads 2)")
    interaction+=("$(seconds "$build/src/pairscan" --bfile $data --threads 2 --test interaction)")
    joint_out+=("$(seconds "$build/src/pairscan" --bfile $data --threads 2 --out j)")
    interaction_out+=("$(seconds "$build/src/pairscan" --bfile $data --threads 2 --test interaction --out i)")
  done
  if [ -n "$plink" ]; then
    boost=("$(seconds "$plink" --bfile $data --fast-epistasis boost --threads 2 --allow-no-sex \
      --epi1 1e-8 --out boost)")
  fi
  j=$(median "${joint[@]}") i=$(median "${interaction[@]}")
  jo=$(median "${joint_out[@]}") io=$(median "${interaction_out[@]}")
  b=${boost[0]:-NA}
  ratio=$(awk -v a="$i" -v b="$j" 'BEGIN { printf "%.2f", a / b }')
  ratio_out=$(awk -v a="$io" -v b="$jo" 'BEGIN { printf "%.2f", a / b }')
  speedup=NA
  [ "$b" != NA ] && speedup=$(awk -v a="$b" -v b="$i" 'BEGIN { printf "%.1f", a / b }')
  echo "| $data | $j | $i | $ratio | $jo | $io | $ratio_out | $b | $speedup |"
done
