#!/usr/bin/env bash
# A case/control scan with 10 covariates (the screen, then the logistic
# refit of every screened pair) beside the same scan without covariates,
# side by side in one run, 2 threads, on 2,000 individuals x 4,000 SNPs with
# 1 % missing genotypes (7,603,050 pairs): at the default screen (1000
# times the Bonferroni cutoff) and at --screen-p 1e-4. Each run is timed
# three times, alternating, and the median kept; the refits per second are
# the refitted pairs (from the log) over the time the run takes beyond the
# plain scan's. Every run writes the tables of --out (its log has the
# count of the refits). Prints a Markdown table.
# Needs the Release build in build/.
#
#   flock /tmp/pairscan-cpu.lock bench/run_logistic_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(pwd)/build
for program in src/pairscan tools/pairscan-simulate; do
  [ -x "$build/$program" ] || { echo "run_logistic_bench: $build/$program is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$build/tools/pairscan-simulate" --individuals 2000 --snps 4000 --cases 1000 \
  --missing-rate 0.01 --seed 5 --plant 10:3000 --effect 0.6 --out cc --bed >/dev/null 2>&1
covariates=10
awk -v k=$covariates 'BEGIN { printf "FID IID"; for (j = 1; j <= k; j++) printf " PC%d", j; print "" }
     { printf "%s %s", $1, $2; for (j = 1; j <= k; j++) printf " %.5f", sin(NR * j * 0.37 + j); print "" }' \
  cc.fam >cov.txt

seconds() {  # command... -> wall seconds
  /usr/bin/time -f "%e" -o time.txt "$@" >/dev/null 2>&1
  cat time.txt
}
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
refits() {  # log -> pairs refitted
  sed -n 's/.*refits with the covariates: \([0-9]*\) pairs.*/\1/p' "$1"
}

echo "| test | run (2 threads) | seconds | / plain | pairs refitted | refits / s |"
echo "|---|---|---|---|---|---|"
for test in joint interaction; do
  plain=() default=() wide=()
  for run in 1 2 3; do
    plain+=("$(seconds "$build/src/pairscan" --bfile cc --threads 2 --test $test --out plain)")
    default+=("$(seconds "$build/src/pairscan" --bfile cc --threads 2 --test $test \
      --covar cov.txt --out default)")
    wide+=("$(seconds "$build/src/pairscan" --bfile cc --threads 2 --test $test \
      --covar cov.txt --screen-p 1e-4 --out wide)")
  done
  p=$(median "${plain[@]}")
  echo "| $test | no covariates | $p | 1 | | |"
  for row in "10 covariates, default screen:$(median "${default[@]}"):default.log" \
             "10 covariates, --screen-p 1e-4:$(median "${wide[@]}"):wide.log"; do
    IFS=: read -r name s log <<<"$row"
    n=$(refits "$log")
    awk -v name="$name" -v test=$test -v p="$p" -v s="$s" -v n="$n" 'BEGIN {
      extra = s - p
      rate = extra > 0.05 ? sprintf("%.0f", n / extra) : "NA"
      printf "| %s | %s | %s | %.2f | %d | %s |\n", test, name, s, s / p, n, rate }'
  done
done
