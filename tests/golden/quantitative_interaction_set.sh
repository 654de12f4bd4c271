#!/usr/bin/env bash
# The pairs that a quantitative trait's interaction scan reports are those
# that statsmodels reports: every pair whose genotypic interaction F test
# (OLS of y ~ C(cell) against y ~ C(A) + C(B), compare_f_test) has a p-value
# below 1e-3, fitted by statsmodels 0.15 for all 8,385 pairs of this data
# (see README.md for the script); the planted pair (20, 200) among them.
# With --out, every SNP's best partner of either test is statsmodels'
# (quantitative_best_partners.txt, best_partner_reference.py).
# The data: pairscan-simulate's fileset (the same on every machine for its
# seed), and a trait from its text matrix: 0.9 (g20 - 1)(g200 - 1), plus a
# deterministic function of the line number, every 13th value missing.
# usage: quantitative_interaction_set.sh PAIRSCAN SIMULATE WORK_DIR
set -euo pipefail
pairscan=$1 simulate=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/best_partners_check.sh"
work=$(mktemp -d "$3/quantitative_set.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$simulate" --individuals 250 --snps 230 --cases 125 --out sim --seed 8 --missing-rate 0.03 \
  --bed >/dev/null 2>&1
awk 'NR == FNR { a[FNR] = $21; b[FNR] = $201; next }
     { ga = a[FNR]; gb = b[FNR]; e = (ga <= 2 && gb <= 2) ? 0.9 * (ga - 1) * (gb - 1) : 0
       $6 = (FNR % 13 == 0) ? -9 : sprintf("%.4f", 10 + e + sin(FNR * 1.7) + 0.01 * (FNR % 29))
       print }' sim.txt sim.fam >x && mv x sim.fam
"$pairscan" --bfile sim --test interaction --report-p 1e-3 2>/dev/null |
  awk -F '\t' 'NF == 6 { print $1, $3 }' | sort >ours.txt
sort >expected.txt <<'PAIRS'
4 152
6 183
9 155
20 200
23 209
28 152
28 177
29 152
44 180
PAIRS
if ! diff expected.txt ours.txt; then
  echo "FAIL: the reported pairs (>) differ from statsmodels' (<)"
  exit 1
fi
echo "$(wc -l <ours.txt) pairs, as statsmodels reports them"
check_best_partners "$here/quantitative_best_partners.txt" "$pairscan" --bfile sim
