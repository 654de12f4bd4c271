#!/usr/bin/env bash
# PLINK 1.9's sample and SNP filters, each alone and together: pairscan with
# the filters against pairscan on the fileset that
#   plink1.9 --bfile sim FLAGS --make-bed --keep-allele-order
# writes, byte for byte (report, .pairs.tsv, .snps.tsv). --keep-allele-order
# because --make-bed otherwise swaps a SNP's alleles where A1 is not the
# minor one, which pairscan does not (its tables name the .bim's alleles).
# The fileset: four chromosomes, 5% missing calls, some individuals without a
# phenotype and two nonfounders. Then the filters in job-array parts and MPI
# ranks against one process. Without plink1.9 the comparisons with it are
# skipped (status 77) after the rest has run.
# usage: filters.sh PAIRSCAN SIMULATE WORK_DIR [PAIRSCAN_MPI STAND_IN_GPU_MPI]
set -euo pipefail
pairscan=$1 simulate=$2 pairscan_mpi=${4:-} stand_in_gpu_mpi=${5:-}
work=$(mktemp -d "$3/plink_filters.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simulate" --individuals 300 --snps 420 --cases 140 --out sim --seed 7 --missing-rate 0.05 \
  --maf-min 0.01 --maf-max 0.5 --plant 3:300 --plant 160:400 --effect 0.9 --bed >/dev/null
# Chromosomes 1, 2, 3 and 22 by position; every 17th phenotype missing;
# nonfounders (a parent ID that is not 0, whether or not it names someone of
# the .fam), left out of --maf and --hwe: two cases and every 9th control.
awk 'BEGIN { OFS = "\t" } { $1 = NR <= 150 ? 1 : NR <= 300 ? 2 : NR <= 380 ? 3 : 22; $4 = NR * 1000; print }' \
  sim.bim >x && mv x sim.bim
awk 'NR % 17 == 0 { $6 = -9 } NR == 50 { $3 = "I10" } NR == 60 { $4 = "I20" }
     NR > 140 && NR % 9 == 0 { $3 = "P" NR } { print }' sim.fam >x && mv x sim.fam
awk 'NR % 3 != 0 { print $1, $2 }' sim.fam >keep.txt
printf 'F1 I1\nF2\tI2\nF5 I5 extra\n' >remove.txt
awk 'NR % 5 != 0 { print $2 }' sim.bim >extract.txt
awk 'NR % 4 == 0 { printf "%s ", $2 } END { print "" }' sim.bim >exclude.txt  # one line, as PLINK allows
# Phenotypes of their own: p1 the .fam's coded 0/1 (for --1), p2 another
# case/control split with missing codes; every 7th individual unlisted.
awk 'BEGIN { print "FID IID p1 p2" }
     NR % 7 != 0 { print $1, $2, ($6 == 2 ? 1 : 0), (NR % 3 == 0 ? -9 : NR % 5 % 2 + 1) }' sim.fam >pheno.txt

filter_sets=(
  "--keep keep.txt" "--remove remove.txt" "--extract extract.txt" "--exclude exclude.txt"
  "--chr 1-2,22" "--chr 2-3" "--mind 0.06" "--geno 0.06" "--maf 0.05" "--hwe 0.01"
  # Ties: 21 of 420 calls and 15 of 300 are exactly 0.05, which stay in.
  "--mind 0.05" "--geno 0.05"
  "--mind 0.06 --geno 0.06 --maf 0.05 --hwe 0.01 --chr 1,2,22 --remove remove.txt --exclude exclude.txt"
  "--keep keep.txt --extract extract.txt --maf 0.1 --hwe 0.05 --geno 0.055"
  "--pheno pheno.txt --pheno-name p2" "--pheno pheno.txt --mpheno 1 --1"
  "--pheno pheno.txt --pheno-name p2 --hwe 0.01 --maf 0.05 --mind 0.06"
)
cutoff=(--report-p 1e-2)

# shellcheck disable=SC2086
run() { "$pairscan" "$@" "${cutoff[@]}"; }

if command -v plink1.9 >/dev/null; then
  for flags in "${filter_sets[@]}"; do
    rm -f filtered.*
    # shellcheck disable=SC2086
    plink1.9 --bfile sim $flags --make-bed --keep-allele-order --allow-no-sex --out filtered \
      >/dev/null 2>&1 || { fail "plink1.9 $flags: exit status $?"; continue; }
    run --bfile filtered >expected.report 2>/dev/null || fail "$flags: the filtered fileset's run failed"
    run --bfile filtered --out expected >/dev/null 2>&1
    # shellcheck disable=SC2086
    run --bfile sim $flags >got.report 2>/dev/null || fail "$flags: exit status $?"
    # shellcheck disable=SC2086
    run --bfile sim $flags --out got >/dev/null 2>&1
    grep -q '^[0-9]' expected.report || fail "$flags: no hits to compare"
    cmp -s expected.report got.report || fail "$flags: the report is not the filtered fileset's"
    for table in pairs snps; do
      cmp -s "expected.$table.tsv" "got.$table.tsv" ||
        { fail "$flags: .$table.tsv is not the filtered fileset's"; diff "expected.$table.tsv" "got.$table.tsv" | head -4 >&2; }
    done
    # The log lists each filter, and what it removed.
    for option in $flags; do
      case $option in --pheno* | --mpheno | --1) ;; --*) grep -q "^note: $option [^:]*: [0-9]* [A-Za-z]* removed, [0-9]* remaining$" got.log ||
                             fail "$flags: the log has no line of $option" ;; esac
    done
  done
else
  echo "SKIP: plink1.9 is not installed, so the filters are not compared with its --make-bed" \
       "(scripts/install-deps.sh installs it where the distribution has it)"
fi

# Parts of a job array and ranks of an MPI job see only what the filters keep.
flags=(--mind 0.06 --geno 0.06 --maf 0.05 --remove remove.txt --chr 1-2,22)
run --bfile sim "${flags[@]}" >whole.report 2>/dev/null
run --bfile sim "${flags[@]}" --out whole >/dev/null 2>&1
: >joined.report
for part in 1 2 3; do
  run --bfile sim "${flags[@]}" --parallel "$part" 3 >>joined.report 2>/dev/null ||
    fail "part $part of 3: exit status $?"
done
cmp -s whole.report joined.report || fail "the parts of a filtered run are not its report"
if [ -n "$pairscan_mpi" ]; then
  # CI runs as root; more ranks than cores on a small machine.
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
  export OMPI_MCA_rmaps_base_oversubscribe=1
  for program in "$pairscan_mpi" "$stand_in_gpu_mpi"; do
    timeout 120 mpirun --oversubscribe --bind-to none -np 3 "$program" --bfile sim "${flags[@]}" \
      "${cutoff[@]}" --out ranks >ranks.stdout 2>&1 || fail "$program: exit status $?"
    timeout 120 mpirun --oversubscribe --bind-to none -np 3 "$program" --bfile sim "${flags[@]}" \
      "${cutoff[@]}" >ranks.report 2>/dev/null || fail "$program: exit status $?"
    cmp -s whole.report ranks.report || fail "$program, 3 ranks: the report is not one process's"
    for table in pairs snps; do
      cmp -s "whole.$table.tsv" "ranks.$table.tsv" || fail "$program, 3 ranks: .$table.tsv differs"
    done
  done
fi

echo "$failures failed"
[ "$failures" -eq 0 ] || exit 1
command -v plink1.9 >/dev/null || exit 77
