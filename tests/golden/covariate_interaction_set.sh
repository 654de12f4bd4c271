#!/usr/bin/env bash
# The pairs that a quantitative trait's interaction scan with covariates
# reports are those that statsmodels reports: every pair whose genotypic
# interaction F test with the covariates (OLS of y ~ PC1 + AGE + BATCH +
# C(cell) against y ~ PC1 + AGE + BATCH + C(A) + C(B), compare_f_test) has a
# p-value below 1e-3, fitted by statsmodels 0.15 for all 8,385 pairs of this
# data (covariate_reference.py); the planted pair (20, 200) among them.
# With --out, every SNP's best partner of either test is statsmodels'
# (covariate_best_partners.txt, best_partner_reference.py).
# The data: pairscan-simulate's fileset (the same on every machine for its
# seed); a PC that follows SNP 20's genotype (confounding), an age and a
# constant batch; a trait 0.9 (g20 - 1)(g200 - 1) + 1.5 PC + 0.02 age plus a
# deterministic function of the line number. Missing: every 13th trait
# value, every 17th PC (NA), every 23rd age (-9); every 41st individual is
# not in the covariate file.
# usage: covariate_interaction_set.sh PAIRSCAN SIMULATE WORK_DIR
set -euo pipefail
pairscan=$1 simulate=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/best_partners_check.sh"
work=$(mktemp -d "$3/covariate_set.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$simulate" --individuals 250 --snps 230 --cases 125 --out sim --seed 8 --missing-rate 0.03 \
  --bed >/dev/null 2>&1
awk 'NR == FNR { a[FNR] = $21; b[FNR] = $201; next }
     { ga = a[FNR]; gb = b[FNR]; e = (ga <= 2 && gb <= 2) ? 0.9 * (ga - 1) * (gb - 1) : 0
       pc = (ga <= 2 ? 0.6 * (ga - 1) : 0) + cos(FNR * 2.3)
       age = 20 + (FNR * 7) % 50
       $6 = (FNR % 13 == 0) ? -9 : sprintf("%.4f", 10 + e + 1.5 * pc + 0.02 * age + sin(FNR * 1.7) + 0.01 * (FNR % 29))
       print > "sim.fam.new"
       if (FNR % 41 == 0) next
       pcs = (FNR % 17 == 0) ? "NA" : sprintf("%.4f", pc); ages = (FNR % 23 == 0) ? "-9" : age
       print $1, $2, pcs, ages, "1" > "cov.txt" }' sim.txt sim.fam
mv sim.fam.new sim.fam
sed -i '1i FID IID PC1 AGE BATCH' cov.txt
"$pairscan" --bfile sim --test interaction --report-p 1e-3 --covar cov.txt 2>/dev/null |
  awk -F '\t' 'NF == 6 { print $1, $3 }' | sort >ours.txt
sort >expected.txt <<'PAIRS'
19 200
20 200
22 218
28 177
107 225
PAIRS
if ! diff expected.txt ours.txt; then
  echo "FAIL: the reported pairs (>) differ from statsmodels' (<)"
  exit 1
fi
echo "$(wc -l <ours.txt) pairs, as statsmodels reports them"
check_best_partners "$here/covariate_best_partners.txt" "$pairscan" --bfile sim --covar cov.txt
