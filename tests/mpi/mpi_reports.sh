#!/usr/bin/env bash
# pairscan-mpi against pairscan, byte for byte: 1 to 4 ranks, 1 and 2
# threads each, on a text matrix, a fileset and a fileset with SNPs on X
# under --autosome, all with planted pairs and missing genotypes, at two
# cutoffs, and the files of --out; a quantitative trait with and without
# covariates, both tests, 1 to 3 ranks; the GPU ranks' engines over a
# stand-in device, the same; then the failures: a rank whose scan fails, a
# rank that cannot read the fileset, a GPU rank too small for a trait, a rank sent
# commands it cannot read, a rank that dies before it joins the job, and
# the options a shared scan refuses.
# usage: mpi_reports.sh PAIRSCAN PAIRSCAN_MPI FAILING_RANK STAND_IN_GPU_MPI SIMULATE WORK_DIR
#          MALFORMED_COMMANDS
set -euo pipefail
pairscan=$1 pairscan_mpi=$2 failing_rank=$3 stand_in_gpu_mpi=$4 simulate=$5
malformed_commands=$7
work=$(mktemp -d "$6/mpi_reports.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
# CI runs as root; more ranks than cores on a small machine.
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
export OMPI_MCA_rmaps_base_oversubscribe=1
mpirun=(timeout 120 mpirun --oversubscribe --bind-to none)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simulate" --individuals 310 --snps 530 --cases 150 --out sim --seed 21 --missing-rate 0.03 \
  --plant 3:400 --plant 200:520 --effect 0.9 --bed >/dev/null
"$simulate" --individuals 310 --snps 530 --cases 150 --out sim --seed 21 --missing-rate 0.03 \
  --plant 3:400 --plant 200:520 --effect 0.9 >/dev/null
# A copy of the fileset whose last 100 SNPs are on X.
cp sim.bed xsim.bed; cp sim.fam xsim.fam
awk 'BEGIN { OFS = "\t" } NR > 430 { $1 = "X" } { print }' sim.bim > xsim.bim

inputs=("sim.txt 310 530 150 160 0.05 0" "--bfile sim" "--bfile xsim --autosome")
cutoffs=("" "--report-p 1e-3")
for input in "${inputs[@]}"; do
  for cutoff in "${cutoffs[@]}"; do
    # shellcheck disable=SC2086
    "$pairscan" $input $cutoff >expected.out 2>/dev/null
    grep -q '^[0-9]' expected.out || fail "no hits to compare for '$input $cutoff'"
    for ranks in 1 2 3 4; do
      for threads in 1 2; do
        # shellcheck disable=SC2086
        if ! "${mpirun[@]}" -np "$ranks" "$pairscan_mpi" $input $cutoff --threads "$threads" \
             >got.out 2>got.err; then
          fail "$ranks ranks x $threads threads, '$input $cutoff': exit status $?"; cat got.err >&2
        elif ! cmp -s expected.out got.out; then
          fail "$ranks ranks x $threads threads, '$input $cutoff': the report differs"
          diff expected.out got.out | head -5 >&2
        fi
      done
    done
  done
done

# The files of --out: the results tables of 3 ranks are one process's.
for input in "sim.txt 310 530 150 160 0.05 0" "--bfile xsim --autosome"; do
  # shellcheck disable=SC2086
  "$pairscan" $input --report-p 1e-3 --out one >/dev/null 2>&1
  # shellcheck disable=SC2086
  "${mpirun[@]}" -np 3 "$pairscan_mpi" $input --report-p 1e-3 --out three >/dev/null 2>&1 ||
    fail "--out, '$input': exit status $?"
  for table in pairs.tsv snps.tsv qq.tsv; do
    cmp -s "one.$table" "three.$table" || fail "--out, '$input': $table differs"
  done
  grep -q '^done$' three.log || fail "--out, '$input': the log is not finished"
done

# The interaction test: each rank's candidates go with their tables for
# rank 0's fits; the report and the files of --out are one process's.
for input in "sim.txt 310 530 150 160 0.05 0" "--bfile xsim --autosome"; do
  # shellcheck disable=SC2086
  "$pairscan" $input --test interaction --report-p 1e-3 --out one >/dev/null 2>&1
  # shellcheck disable=SC2086
  "$pairscan" $input --test interaction --report-p 1e-3 >expected.out 2>/dev/null
  grep -q '^[0-9]' expected.out || fail "no interaction hits to compare for '$input'"
  for program in "$pairscan_mpi" "$stand_in_gpu_mpi"; do
    # shellcheck disable=SC2086
    "${mpirun[@]}" -np 3 "$program" $input --test interaction --report-p 1e-3 --threads 2 \
      >got.out 2>got.err || { fail "interaction, $program, '$input': exit status $?"; cat got.err >&2; }
    cmp -s expected.out got.out || fail "interaction, $program, '$input': the report differs"
    # shellcheck disable=SC2086
    "${mpirun[@]}" -np 3 "$program" $input --test interaction --report-p 1e-3 --out three \
      >/dev/null 2>&1 || fail "interaction --out, $program, '$input': exit status $?"
    for table in pairs.tsv snps.tsv qq.tsv; do
      cmp -s "one.$table" "three.$table" || fail "interaction --out, $program, '$input': $table differs"
    done
  done
done

# A quantitative trait, with and without covariates: each rank sums the
# trait (and covariates) the load command brings over its SNPs; the report
# of 1, 2 and 3 ranks, and the files of --out, are one process's. The trait
# follows the planted pair 3:400 and a PC that follows SNP 3; missing: every
# 13th trait value, every 17th PC (NA), every 23rd age (-9), every 41st
# individual not in the covariate file.
cp sim.bed trait.bed; cp sim.bim trait.bim
awk 'NR == FNR { a[FNR] = $4; b[FNR] = $401; next }
     { ga = a[FNR]; gb = b[FNR]; e = (ga <= 2 && gb <= 2) ? 0.9 * (ga - 1) * (gb - 1) : 0
       pc = (ga <= 2 ? 0.6 * (ga - 1) : 0) + cos(FNR * 2.3)
       age = 20 + (FNR * 7) % 50
       $6 = (FNR % 13 == 0) ? -9 : sprintf("%.4f", 10 + e + 1.5 * pc + 0.02 * age + sin(FNR * 1.7))
       print > "trait.fam"
       if (FNR % 41 == 0) next
       pcs = (FNR % 17 == 0) ? "NA" : sprintf("%.4f", pc); ages = (FNR % 23 == 0) ? "-9" : age
       print $1, $2, pcs, ages > "cov.txt" }' sim.txt sim.fam
sed -i '1i FID IID PC1 AGE' cov.txt
trait_cases=("--test joint" "--test interaction" "--test joint --covar cov.txt"
             "--test interaction --covar cov.txt" "--test interaction --covar cov.txt --cis-kb 100"
             "--test joint --cis-kb 100")
for case in "${trait_cases[@]}"; do
  # shellcheck disable=SC2086
  "$pairscan" --bfile trait --report-p 1e-3 $case >expected.out 2>/dev/null
  grep -q '^[0-9]' expected.out || fail "no hits to compare for a trait, '$case'"
  # shellcheck disable=SC2086
  "$pairscan" --bfile trait --report-p 1e-3 $case --out one >/dev/null 2>&1
  for ranks in 1 2 3; do
    # shellcheck disable=SC2086
    if ! "${mpirun[@]}" -np "$ranks" "$pairscan_mpi" --bfile trait --report-p 1e-3 $case \
         --threads 2 >got.out 2>got.err; then
      fail "a trait, $ranks ranks, '$case': exit status $?"; cat got.err >&2
    elif ! cmp -s expected.out got.out; then
      fail "a trait, $ranks ranks, '$case': the report differs"
      diff expected.out got.out | head -5 >&2
    fi
    rm -f three.pairs.tsv three.snps.tsv three.qq.tsv three.log
    # shellcheck disable=SC2086
    "${mpirun[@]}" -np "$ranks" "$pairscan_mpi" --bfile trait --report-p 1e-3 $case --out three \
      >/dev/null 2>&1 || fail "a trait --out, $ranks ranks, '$case': exit status $?"
    for table in pairs.tsv snps.tsv qq.tsv; do
      cmp -s "one.$table" "three.$table" ||
        fail "a trait --out, $ranks ranks, '$case': $table differs"
    done
    grep -q '^done$' three.log || fail "a trait --out, $ranks ranks, '$case': the log is not finished"
  done
done

# The GPU engine's shares, through the stand-in device: reports and tables.
for input in "sim.txt 310 530 150 160 0.05 0" "--bfile xsim --autosome"; do
  # shellcheck disable=SC2086
  "$pairscan" $input --report-p 1e-3 >expected.out 2>/dev/null
  for ranks in 1 3; do
    # shellcheck disable=SC2086
    "${mpirun[@]}" -np "$ranks" "$stand_in_gpu_mpi" $input --report-p 1e-3 >got.out 2>got.err ||
      { fail "stand-in GPU, $ranks ranks, '$input': exit status $?"; cat got.err >&2; }
    cmp -s expected.out got.out || fail "stand-in GPU, $ranks ranks, '$input': the report differs"
  done
  # shellcheck disable=SC2086
  "$pairscan" $input --report-p 1e-3 --out one >/dev/null 2>&1
  # shellcheck disable=SC2086
  "${mpirun[@]}" -np 2 "$stand_in_gpu_mpi" $input --report-p 1e-3 --out gpu >/dev/null 2>&1 ||
    fail "stand-in GPU --out, '$input': exit status $?"
  for table in pairs.tsv snps.tsv qq.tsv; do
    cmp -s "one.$table" "gpu.$table" || fail "stand-in GPU --out, '$input': $table differs"
  done
done

# A GPU rank whose device cannot hold even one pair of panels: stopped
# before the report's header, naming the rank.
status=0
"${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile sim : -x STAND_IN_DEVICE_BYTES=1000 \
  -np 1 "$stand_in_gpu_mpi" --bfile sim >small.out 2>small.err || status=$?
[ "$status" -eq 1 ] || fail "a GPU rank too small: exit status $status, not 1"
grep -q "^pairscan-mpi: rank 1: " small.err || { fail "a GPU rank too small: no message naming rank 1"; cat small.err >&2; }
grep -q "^SNP 1" small.out && fail "a GPU rank too small: the report's header was written"

# A rank whose scan fails part-way: the job fails, rank 0 names the rank
# and the cause, and the report is not complete.
status=0
"${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile sim --report-p 1e-3 : \
  -np 1 "$failing_rank" --bfile sim --report-p 1e-3 >failed.out 2>failed.err || status=$?
[ "$status" -eq 1 ] || fail "a failing rank: exit status $status, not 1"
grep -q "^pairscan-mpi: rank 1: a simulated device failure after the first tile" failed.err ||
  { fail "a failing rank: no message naming rank 1 and the cause"; cat failed.err >&2; }
"$pairscan" --bfile sim --report-p 1e-3 >whole.out
cmp -s whole.out failed.out && fail "a failing rank: the report looks complete"

# A rank that cannot read the fileset (not on its file system): stopped
# before the report's header.
mkdir elsewhere
status=0
"${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile sim : -np 1 -wdir elsewhere "$pairscan_mpi" --bfile sim \
  >lost.out 2>lost.err || status=$?
[ "$status" -eq 1 ] || fail "a rank without the fileset: exit status $status, not 1"
grep -q "^pairscan-mpi: rank 1: cannot open 'sim.bed'" lost.err ||
  { fail "a rank without the fileset: no message naming rank 1"; cat lost.err >&2; }
grep -q "^SNP 1" lost.out && fail "a rank without the fileset: the report's header was written"

# A quantitative trait on the GPU ranks (their cells from the stand-in
# device), alone and beside a CPU rank 0: the report and the tables are one
# process's. A GPU rank whose device cannot hold its share stops the job
# before the report's header, naming the rank.
# The job of the GPU ranks alone (mixed=no) or beside a CPU rank 0, each
# rank with the arguments "$@".
gpu_job() {
  if [ "$mixed" = yes ]; then
    "${mpirun[@]}" -np 1 "$pairscan_mpi" "$@" : -np 2 "$stand_in_gpu_mpi" "$@"
  else
    "${mpirun[@]}" -np 2 "$stand_in_gpu_mpi" "$@"
  fi
}
for case in "--test joint" "--test interaction" "--test joint --covar cov.txt"; do
  # shellcheck disable=SC2086
  "$pairscan" --bfile trait --report-p 1e-3 $case >expected.out 2>/dev/null
  # shellcheck disable=SC2086
  "$pairscan" --bfile trait --report-p 1e-3 $case --out one >/dev/null 2>&1
  for mixed in no yes; do
    rm -f three.pairs.tsv three.snps.tsv three.qq.tsv
    # shellcheck disable=SC2086
    if ! gpu_job --bfile trait --report-p 1e-3 $case >got.out 2>got.err ||
       ! gpu_job --bfile trait --report-p 1e-3 $case --out three >/dev/null 2>&1; then
      fail "a trait on GPU ranks, mixed $mixed, '$case': exit status $?"; cat got.err >&2
      continue
    fi
    cmp -s expected.out got.out || fail "a trait on GPU ranks, mixed $mixed, '$case': the report differs"
    for table in pairs.tsv snps.tsv qq.tsv; do
      cmp -s "one.$table" "three.$table" ||
        fail "a trait on GPU ranks, mixed $mixed, '$case': $table differs"
    done
  done
done
status=0
STAND_IN_TRAIT_DEVICE_BYTES=4096 "${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile trait : -np 1 \
  "$stand_in_gpu_mpi" --bfile trait >gpu_trait.out 2>gpu_trait.err || status=$?
[ "$status" -eq 1 ] || fail "a trait on a small GPU: exit status $status, not 1"
grep -q "^pairscan-mpi: rank 1: the GPU scan of a quantitative trait needs .* on the device at least" gpu_trait.err ||
  { fail "a trait on a small GPU: no message naming rank 1"; cat gpu_trait.err >&2; }
grep -q "^SNP 1" gpu_trait.out && fail "a trait on a small GPU: the report's header was written"
status=0
"${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile trait --covar cov.txt : -np 1 -wdir elsewhere \
  "$pairscan_mpi" --bfile trait --covar cov.txt >lost.out 2>lost.err || status=$?
[ "$status" -eq 1 ] || fail "a trait, a rank without the fileset: exit status $status, not 1"
grep -q "^pairscan-mpi: rank 1: cannot open 'trait.bed'" lost.err ||
  { fail "a trait, a rank without the fileset: no message naming rank 1"; cat lost.err >&2; }
grep -q "^SNP 1" lost.out && fail "a trait, a rank without the fileset: the report's header was written"

# A rank sent a load command and a scan command cut short answers each
# with a failure and serves on until told to stop (it does not leave the
# job while rank 0 waits for its answer: 124 would be the timeout's).
status=0
"${mpirun[@]}" -np 1 "$malformed_commands" : -np 1 "$pairscan_mpi" >malformed.out 2>malformed.err ||
  status=$?
[ "$status" -eq 0 ] || { fail "malformed commands: exit status $status"; cat malformed.out malformed.err >&2; }
grep -qx "load: failed: the load command it received is malformed" malformed.out ||
  fail "malformed commands: no failure of the load"
grep -qx "scan: failed: the scan command it received is malformed" malformed.out ||
  fail "malformed commands: no failure of the scan"

# A rank that dies before it joins the job, by an error or by a signal:
# mpirun ends the job with a non-zero status, without waiting forever.
for death in 'exit 3' 'kill -9 $$'; do
  status=0
  "${mpirun[@]}" -np 1 "$pairscan_mpi" --bfile sim : -np 1 sh -c "$death" \
    >/dev/null 2>&1 || status=$?
  { [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; } ||
    fail "a rank that dies with '$death': exit status $status (124: it hung)"
done

# What a shared scan refuses, with exit status 2 and nothing on standard
# output; and bad input, as one process says it.
for refused in "--top 5" "--parallel 1 2"; do
  for fileset in sim trait; do
    status=0
    # shellcheck disable=SC2086
    "${mpirun[@]}" -np 2 "$pairscan_mpi" --bfile $fileset $refused >refused.out 2>refused.err ||
      status=$?
    [ "$status" -eq 2 ] || fail "'$refused', $fileset: exit status $status, not 2"
    [ -s refused.out ] && fail "'$refused', $fileset: something on standard output"
  done
done
grep -q "^pairscan-mpi: --top needs the whole scan in one process: run pairscan for it" \
  <("${mpirun[@]}" -np 2 "$pairscan_mpi" --bfile trait --top 5 2>&1) ||
  fail "a trait's --top: not refused as a shared scan's"
status=0
"${mpirun[@]}" -np 3 "$pairscan_mpi" missing.txt 10 200 5 5 0.05 0 >bad.out 2>bad.err || status=$?
status_one=0
"$pairscan" missing.txt 10 200 5 5 0.05 0 >bad_one.out 2>bad_one.err || status_one=$?
[ "$status" -eq "$status_one" ] || fail "a missing file: exit status $status, pairscan's $status_one"
cmp -s bad.out bad_one.out || fail "a missing file: standard output is not pairscan's"
grep -q "^pairscan-mpi: cannot open genotype file 'missing.txt'" bad.err ||
  { fail "a missing file: no message"; cat bad.err >&2; }

echo "$failures failed"
[ "$failures" -eq 0 ]
