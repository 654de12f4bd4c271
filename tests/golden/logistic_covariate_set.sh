#!/usr/bin/env bash
# A case/control scan with covariates reports the pairs that statsmodels
# reports: every pair whose likelihood-ratio test with the covariates (GLM
# Binomial of y ~ PC1 + AGE + BATCH + C(cell) against y ~ PC1 + AGE + BATCH
# + C(A) + C(B) for the interaction test, against y ~ PC1 + AGE + BATCH for
# the joint test) has a p-value below 1e-3, fitted by statsmodels 0.15 for
# all 8,385 pairs of this data (logistic_reference.py); the planted pair
# (20, 200) among the interaction test's. With --report-p 1e-3 the default
# screen (1000 times the cutoff) is 1: every pair is refitted.
# The data: pairscan-simulate's fileset (the same on every machine for its
# seed); a PC that follows SNP 20's genotype (confounding), an age and a
# constant batch (a covariate every pair's fits drop); case or control drawn
# from the odds exp(1.5 (g20 - 1)(g200 - 1) + 1.2 PC + 0.03 (age - 45)) by a
# deterministic function of the line number. Rare genotypes leave cells
# empty or of one group alone (separation). Missing: every 13th phenotype,
# every 17th PC (NA), every 23rd age (-9); every 41st individual is not in
# the covariate file; 3 % of the genotypes.
# Then: the screen keeps exactly the pairs whose unadjusted test passes it;
# the literal engine, 1 and 3 threads, 3 parts of a job array (and MPI jobs
# of 3 ranks, CPU and stand-in GPU, when given) make the same bytes; --top
# ranks the screened pairs by their adjusted p-values; and the options that
# cannot go with the refit are refused.
# usage: logistic_covariate_set.sh PAIRSCAN PAIRSCAN_REFERENCE SIMULATE WORK_DIR
#          [PAIRSCAN_MPI STAND_IN_GPU_MPI]
set -euo pipefail
pairscan=$1 reference=$2 simulate=$3
mpi_programs=("${@:5}")
work=$(mktemp -d "$4/logistic_set.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simulate" --individuals 300 --snps 230 --cases 150 --out sim --seed 8 --missing-rate 0.03 \
  --bed >/dev/null 2>&1
awk 'function u(k) { x = (sin(k * 12.9898) + 1) * 43758.5453; return x - int(x) }
     NR == FNR { a[FNR] = $21; b[FNR] = $201; next }
     { ga = a[FNR]; gb = b[FNR]; e = (ga <= 2 && gb <= 2) ? 1.5 * (ga - 1) * (gb - 1) : 0
       pc = (ga <= 2 ? 0.6 * (ga - 1) : 0) + cos(FNR * 2.3)
       age = 20 + (FNR * 7) % 50
       eta = e + 1.2 * pc + 0.03 * (age - 45)
       $6 = (FNR % 13 == 0) ? -9 : (u(FNR) < 1 / (1 + exp(-eta)) ? 2 : 1)
       print > "sim.fam.new"
       if (FNR % 41 == 0) next
       pcs = (FNR % 17 == 0) ? "NA" : sprintf("%.4f", pc); ages = (FNR % 23 == 0) ? "-9" : age
       print $1, $2, pcs, ages, "1" > "cov.txt" }' sim.txt sim.fam
mv sim.fam.new sim.fam
sed -i '1i FID IID PC1 AGE BATCH' cov.txt

pairs_of() { awk -F '\t' 'NF == 6 { print $1, $3 }' | sort; }
"$pairscan" --bfile sim --test interaction --report-p 1e-3 --covar cov.txt 2>/dev/null |
  pairs_of >interaction.txt
sort >expected_interaction.txt <<'PAIRS'
0 221
15 218
2 108
20 200
35 218
51 196
57 176
63 185
7 213
PAIRS
diff expected_interaction.txt interaction.txt ||
  fail "the interaction test's pairs (>) differ from statsmodels' (<)"
"$pairscan" --bfile sim --test joint --report-p 1e-3 --covar cov.txt 2>/dev/null |
  pairs_of >joint.txt
sort >expected_joint.txt <<'PAIRS'
0 221
105 221
110 215
14 150
14 190
14 197
14 226
20 124
20 131
20 134
20 149
20 150
20 161
20 168
20 169
20 174
20 175
20 177
20 180
20 190
20 192
20 194
20 200
20 206
20 207
20 210
20 221
20 226
20 227
20 229
27 200
60 161
66 171
7 213
85 189
85 200
85 207
85 213
85 215
85 221
85 223
PAIRS
diff expected_joint.txt joint.txt || fail "the joint test's pairs (>) differ from statsmodels' (<)"

# Every pair refitted, then a screen at 1e-2: its pairs are those of the
# whole refit whose unadjusted test (SCREEN_P) is below 1e-2.
"$pairscan" --bfile sim --test interaction --report-p 1e-3 --covar cov.txt --out all >/dev/null 2>&1
"$pairscan" --bfile sim --test interaction --report-p 1e-3 --covar cov.txt --screen-p 1e-2 \
  --out screened >/dev/null 2>&1
[ "$(head -1 all.pairs.tsv | cut -f 15,18,22,25,28)" = "SCREEN_CHISQ	N	INT_CHISQ	BETA_INT	LOG10P" ] ||
  fail "the pairs table's header: $(head -1 all.pairs.tsv)"
awk -F '\t' 'NR > 1 && $17 < 1e-2 { print $11, $12 }' all.pairs.tsv >kept.txt
awk -F '\t' 'NR > 1 { print $11, $12 }' screened.pairs.tsv >screened.txt
[ -s screened.txt ] && [ "$(wc -l <screened.txt)" -lt "$(wc -l <interaction.txt)" ] ||
  fail "a screen at 1e-2 should keep some of the pairs, not all"
diff kept.txt screened.txt || fail "the screen at 1e-2 kept other pairs (>) than SCREEN_P says (<)"
grep -q "refits with the covariates: 8385 pairs passed the screen; 8385 lost rank" all.log ||
  fail "the log does not count every pair refitted, each losing BATCH: $(grep refits all.log)"
grep -Eq "the ranks\), [1-9][0-9]* separated" all.log ||
  fail "the log counts no separated fit: $(grep refits all.log)"

# The same bytes from every engine, thread count and part.
run() { "$@" --bfile sim --test interaction --report-p 1e-3 --covar cov.txt --screen-p 0.1; }
run "$pairscan" --threads 2 >whole.out 2>/dev/null
run "$pairscan" --threads 2 --out whole >/dev/null 2>&1
for variant in "$pairscan --threads 1" "$pairscan --threads 3" "$reference --threads 2"; do
  # shellcheck disable=SC2086
  run $variant >variant.out 2>/dev/null
  cmp -s whole.out variant.out || fail "$variant: the report differs"
  # shellcheck disable=SC2086
  run $variant --out variant >/dev/null 2>&1
  cmp -s whole.pairs.tsv variant.pairs.tsv || fail "$variant: the pairs table differs"
done
: >joined.out
for part in 1 2 3; do
  run "$pairscan" --parallel "$part" 3 >>joined.out 2>/dev/null || fail "part $part: status $?"
done
cmp -s whole.out joined.out || fail "the 3 parts joined are not the report"
if [ "${#mpi_programs[@]}" -gt 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export OMPI_MCA_rmaps_base_oversubscribe=1
  for program in "${mpi_programs[@]}"; do
    run timeout 120 mpirun --oversubscribe --bind-to none -np 3 "$program" --threads 1 \
      >mpi.out 2>/dev/null || fail "$program: status $?"
    cmp -s whole.out mpi.out || fail "$program, 3 ranks: the report differs"
  done
fi

# --top K: the K pairs of the smallest adjusted p-values among those that
# pass the screen, in report order, from every engine and thread count: those
# of a run that reports every screened pair.
top_of() {  # TEST PROGRAM ARGS...: the hit lines
  local test=$1
  shift
  "$@" --bfile sim --test "$test" --covar cov.txt --screen-p 0.05 2>/dev/null |
    awk -F '\t' 'NF == 6'
}
for test in interaction joint; do
  top_of "$test" "$pairscan" --report-p 0.9999999 | sort -t $'\t' -k6,6g | sed -n 1,7p |
    sort >top_expected.txt
  [ "$(wc -l <top_expected.txt)" -eq 7 ] || fail "$test: fewer than 7 screened pairs to rank"
  for variant in "$pairscan --threads 1" "$pairscan --threads 3" "$reference --threads 2"; do
    # shellcheck disable=SC2086
    top_of "$test" $variant --top 7 >top.out || fail "$variant, $test, --top 7: status $?"
    sort top.out | diff top_expected.txt - || fail "$variant, $test: --top 7 (>) is not the 7 smallest p-values (<)"
    sort -s -n -k1,1 top.out | cmp -s - top.out || fail "$variant, $test: --top 7 not in report order"
  done
done

# What cannot go with the refit: status 2 and a message that says why.
refused() {
  local expected=$1
  shift
  local status=0
  "$@" >refused.out 2>refused.err || status=$?
  [ "$status" -eq 2 ] || fail "$*: exit status $status, not 2"
  grep -q -- "$expected" refused.err || fail "$*: the message is $(cat refused.err)"
}
refused "--int-p keeps a scan's pairs" "$pairscan" --bfile sim --covar cov.txt --int-p 1e-3 \
  --out refused
refused "give --covar FILE too" "$pairscan" --bfile sim --screen-p 1e-3
refused "--screen-p must be a number above 0" "$pairscan" --bfile sim --covar cov.txt --screen-p 0
awk '{ $6 = (NR % 13 == 0) ? -9 : sprintf("%.3f", sin(NR)) } 1' sim.fam >trait.txt
cp sim.bed trait.bed; cp sim.bim trait.bim; mv trait.txt trait.fam
refused "a quantitative trait's every pair is tested" "$pairscan" --bfile trait --covar cov.txt \
  --screen-p 1e-3

echo "$(wc -l <interaction.txt) interaction and $(wc -l <joint.txt) joint pairs, as statsmodels reports them; $failures failed"
[ "$failures" -eq 0 ]
