#!/usr/bin/env bash
# --cis-kb: the pairs every engine, job-array part and MPI job tests, against
# the pairs worked out from the .bim alone by awk (on two chromosomes, or at
# least KB kilobases apart on one), pair by pair; their reports alike; the
# Bonferroni count of those pairs; and the filesets it refuses.
# usage: cis.sh PAIRSCAN REFERENCE SIMULATE WORK_DIR [PAIRSCAN_MPI STAND_IN_GPU_MPI]
set -euo pipefail
pairscan=$1 reference=$2 simulate=$3 pairscan_mpi=${5:-} stand_in_gpu_mpi=${6:-}
work=$(mktemp -d "$4/cis.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simulate" --individuals 200 --snps 330 --cases 90 --out sim --seed 11 --missing-rate 0.03 \
  --plant 3:300 --effect 0.9 --bed >/dev/null
# Three chromosomes (chr2 spelled "chr2", as PLINK also reads it); steps of 0
# to 4 kb, a run of SNPs at one position.
awk 'BEGIN { OFS = "\t"; srand(3) }
     { c = NR <= 120 ? 1 : NR <= 250 ? 2 : 5
       if (c != last) { bp = 0; last = c }
       if (NR < 40 || NR > 45) bp += int(rand() * 4000)
       $1 = c == 2 ? "chr2" : c; $4 = bp; print }' sim.bim >x && mv x sim.bim
kb=2.5
# Every pair the rule tests, by index, from the .bim alone.
awk -v d=2500 '{ c[NR - 1] = $1; p[NR - 1] = $4; n = NR }
  END { for (i = 0; i < n; ++i) for (j = i + 1; j < n; ++j)
          if (c[i] != c[j] || p[j] - p[i] >= d) print i, j }' sim.bim | sort >expected.pairs
expected=$(wc -l <expected.pairs)
[ "$expected" -gt 1000 ] || fail "the fixture has only $expected pairs"

# The pairs of a results table (IDX1, IDX2; a later part has no header), sorted.
pairs_of() { awk '$1 != "CHR1" { print $11, $12 }' "$1" | sort; }
check_pairs() {
  cmp -s expected.pairs "$2" ||
    { fail "$1: not the pairs of the rule"; diff expected.pairs "$2" | head -4 >&2 || true; }
}

# One process: every pair reported (--report-p 1), and the plain report.
"$pairscan" --bfile sim --cis-kb "$kb" --report-p 1 --out all >/dev/null 2>&1 ||
  fail "pairscan: exit status $?"
pairs_of all.pairs.tsv >got.pairs
check_pairs pairscan got.pairs
grep -qx "pairs tested: $expected" all.log || fail "the log does not count $expected pairs"
grep -q "^pairs: SNPs on different chromosomes, and SNPs on one chromosome at least 2500 bp apart (--cis-kb 2.5)" all.log ||
  fail "the log does not state the rule"
"$pairscan" --bfile sim --cis-kb "$kb" >whole.report 2>/dev/null
grep -qx "Totaljobs is $expected" whole.report || fail "Totaljobs is not the $expected pairs"
grep -q '^[0-9]' whole.report || fail "no hits to compare"

# The literal engine.
"$reference" --bfile sim --cis-kb "$kb" --report-p 1 --out literal >/dev/null 2>&1 ||
  fail "the literal engine: exit status $?"
pairs_of literal.pairs.tsv >got.pairs
check_pairs "the literal engine" got.pairs
"$reference" --bfile sim --cis-kb "$kb" >literal.report 2>/dev/null
cmp -s whole.report literal.report || fail "the literal engine's report differs"

# Job-array parts, among them more parts than anchors with partners.
for parts in 3 7; do
  : >joined.pairs
  : >joined.report
  for part in $(seq 1 "$parts"); do
    "$pairscan" --bfile sim --cis-kb "$kb" --report-p 1 --parallel "$part" "$parts" \
      --out "part$part" >/dev/null 2>&1 || fail "part $part of $parts: exit status $?"
    pairs_of "part$part.pairs.tsv" >>joined.pairs
    "$pairscan" --bfile sim --cis-kb "$kb" --parallel "$part" "$parts" >>joined.report 2>/dev/null
  done
  sort joined.pairs -o joined.pairs
  check_pairs "$parts parts" joined.pairs
  cmp -s whole.report joined.report || fail "$parts parts: the joined parts are not the report"
done

# MPI jobs of the CPU engine and of the stand-in GPU engine.
if [ -n "$pairscan_mpi" ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export OMPI_MCA_rmaps_base_oversubscribe=1
  for program in "$pairscan_mpi" "$stand_in_gpu_mpi"; do
    for ranks in 1 3; do
      timeout 120 mpirun --oversubscribe --bind-to none -np "$ranks" "$program" --bfile sim \
        --cis-kb "$kb" --report-p 1 --out ranks >/dev/null 2>&1 || fail "$program: exit status $?"
      pairs_of ranks.pairs.tsv >got.pairs
      check_pairs "$program, $ranks ranks" got.pairs
      timeout 120 mpirun --oversubscribe --bind-to none -np "$ranks" "$program" --bfile sim \
        --cis-kb "$kb" >ranks.report 2>/dev/null || fail "$program: exit status $?"
      cmp -s whole.report ranks.report || fail "$program, $ranks ranks: the report differs"
    done
  done
fi

# The interaction test by the same rule: one process, the literal engine,
# three parts and an MPI job of three ranks make one report.
interaction=(--bfile sim --cis-kb "$kb" --test interaction --report-p 0.01)
"$pairscan" "${interaction[@]}" >interaction.report 2>/dev/null
grep -q '^[0-9]' interaction.report || fail "no interaction hits to compare"
"$reference" "${interaction[@]}" >other.report 2>/dev/null
cmp -s interaction.report other.report || fail "interaction: the literal engine's report differs"
: >other.report
for part in 1 2 3; do
  "$pairscan" "${interaction[@]}" --parallel "$part" 3 >>other.report 2>/dev/null
done
cmp -s interaction.report other.report || fail "interaction: the joined parts differ"
if [ -n "$pairscan_mpi" ]; then
  timeout 120 mpirun --oversubscribe --bind-to none -np 3 "$pairscan_mpi" "${interaction[@]}" \
    >other.report 2>/dev/null || fail "interaction, MPI: exit status $?"
  cmp -s interaction.report other.report || fail "interaction: the MPI job's report differs"
fi

# A quantitative trait by the same rule, in the CPU engine and the literal
# one.
cp sim.bed trait.bed && cp sim.bim trait.bim
awk 'BEGIN { srand(5) } { $6 = sprintf("%.3f", rand() * 10); print }' sim.fam >trait.fam
for program in "$pairscan" "$reference"; do
  "$program" --bfile trait --cis-kb "$kb" --report-p 1 --out trait >/dev/null 2>&1 ||
    fail "$program, a trait: exit status $?"
  pairs_of trait.pairs.tsv >got.pairs
  check_pairs "$program, a trait" got.pairs
done

# What --cis-kb refuses: a .bim out of order, a chromosome in two places, a
# text matrix, a negative distance.
refused() {
  local status=0 expected_status=$1 message=$2
  shift 2
  "$pairscan" "$@" >/dev/null 2>refused.err || status=$?
  [ "$status" -eq "$expected_status" ] || fail "$*: exit status $status, not $expected_status"
  grep -qF -- "$message" refused.err || { fail "$*: no message '$message'"; cat refused.err >&2 || true; }
}
cp sim.bed unsorted.bed && cp sim.fam unsorted.fam
awk 'BEGIN { OFS = "\t" } NR == 10 { $4 = 1 } { print }' sim.bim >unsorted.bim
refused 1 "needs the .bim sorted by position within each chromosome, but SNP 10 of the analysed SNPs ('rs10', 1:1) comes after SNP 9" \
  --bfile unsorted --cis-kb 1
cp sim.bed apart.bed && cp sim.fam apart.fam
awk 'BEGIN { OFS = "\t" } NR == 300 { $1 = 1 } { print }' sim.bim >apart.bim
refused 1 "needs each chromosome's SNPs together in the .bim, but SNP 300 of the analysed SNPs" \
  --bfile apart --cis-kb 1
"$simulate" --individuals 20 --snps 150 --cases 10 --out text --seed 1 >/dev/null
refused 2 "--cis-kb needs the base-pair positions of a PLINK fileset's .bim" \
  text.txt 20 150 10 10 0.05 0 --cis-kb 1
refused 2 "--cis-kb must be a distance in kilobases of at least 0, such as 1000, not '-1'" \
  --bfile sim --cis-kb -1

echo "$failures failed"
[ "$failures" -eq 0 ]
