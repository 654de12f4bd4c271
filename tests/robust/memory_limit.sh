#!/usr/bin/env bash
# PROGRAM under address-space limits (ulimit -v, as clusters enforce with
# h_vmem), from just above what it needs to start to beyond what the run
# needs, on a text matrix and on a PLINK fileset. At every limit the run must
# end with its usual outcome, or with status 1, "ERROR: Loading the data to
# the Memory." and a line on standard error: never an abort or a crash,
# wherever the allocation that fails happens to be.
#
#   memory_limit.sh PROGRAM WORK_DIR
set -u
program=$1
work=$2/memory_limit
mkdir -p "$work"
# One thread: the scan's threads are not what is under test here.
export OMP_NUM_THREADS=1

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The smallest limit, in KiB, at which the program starts (and prints its
# usage line).
low=1024
high=$((1 << 20))
if ! (ulimit -v "$high"; "$program" >/dev/null 2>&1; test $? -eq 2); then
  echo "FAIL: $program does not start under ulimit -v $high"
  exit 1
fi
while ((high - low > 64)); do
  middle=$(((low + high) / 2))
  if (ulimit -v "$middle"; "$program" >/dev/null 2>&1; test $? -eq 2); then
    high=$middle
  else
    low=$middle
  fi
done
start=$high

# sweep NAME FIRST STEP COUNT EXPECTED_STATUS EXPECTED_ERR ARGS...: runs at
# COUNT limits from FIRST up in steps of STEP; the outcome with enough memory
# is EXPECTED_STATUS with EXPECTED_ERR on standard error (nothing there if
# EXPECTED_ERR is empty).
sweep() {
  local name=$1 first=$2 step=$3 count=$4 expected_status=$5 expected_err=$6
  shift 6
  local limit status ran_out=0 completed=0
  for ((i = 0; i < count; ++i)); do
    limit=$((first + i * step))
    (ulimit -v "$limit"; exec "$program" "$@" >"$work/out" 2>"$work/err")
    status=$?
    if ((status == 1)) && grep -q '^ERROR: Loading the data to the Memory\.$' "$work/out"; then
      if ! grep -q '^pairscan: not enough memory' "$work/err"; then
        fail "$name, ulimit -v $limit: no explanation on standard error: $(cat "$work/err")"
      fi
      ran_out=$((ran_out + 1))
    elif ((status == 1)) && grep -q '^libgomp: Out of memory' "$work/err" &&
      grep -q '^#####' "$work/out"; then
      # The thread library's own allocations when the scan starts its
      # threads: it ends the run itself, with status 1 and its message.
      ran_out=$((ran_out + 1))
    elif ((status == expected_status)) &&
      { [[ -z $expected_err && ! -s $work/err ]] || grep -q -- "$expected_err" "$work/err"; }; then
      completed=$((completed + 1))
    else
      fail "$name, ulimit -v $limit: status $status; standard error: $(head -c 300 "$work/err")"
    fi
  done
  # The sweep must cover both outcomes, or it tested nothing.
  if ((ran_out == 0 || completed == 0)); then
    fail "$name: $ran_out runs out of memory and $completed complete: widen the sweep"
  fi
  echo "$name: $ran_out runs out of memory, $completed complete, from ulimit -v $first"
}

# Text: 1 individual x 500,000 SNPs, whose last value is bad, so that a run
# with enough memory ends at the load (status 1, the value named). It needs
# some 40 MB: the engine's planes and counts, the SNPs' p-values, the
# loader's row and read block.
snps=500000
{
  for ((i = 0; i < 500; ++i)); do printf '0 %.0s' {1..1000}; done
} | head -c $((2 * snps - 2)) >"$work/matrix.txt"
printf 'x' >>"$work/matrix.txt"
sweep text "$start" 1024 56 1 "is not a whole number: 'x'" \
  "$work/matrix.txt" 1 "$snps" 1 0 0.05 0

# PLINK: 1,000 individuals (cases and controls alternating) x 1,000 SNPs,
# which a run with enough memory scans to the end. It needs a few MB: the
# companions' text, the decoding layout, the read block, the planes.
individuals=1000
bed_snps=1000
seq 1 "$individuals" | awk '{ print "f" $1, "i" $1, 0, 0, 1, 1 + $1 % 2 }' >"$work/set.fam"
seq 1 "$bed_snps" | awk '{ print 1, "rs" $1, 0, $1, "A", "C" }' >"$work/set.bim"
{
  printf '\x6c\x1b\x01'
  head -c $((bed_snps * individuals / 4)) /dev/urandom
} >"$work/set.bed"
sweep plink "$start" 32 48 0 "" \
  "$work/set.bed" "$individuals" "$bed_snps" $((individuals / 2)) $((individuals / 2)) 0.05 0

# Declared sizes that the files cannot hold are refused before they cost
# memory: under a limit far below what the declared SNPs would take (4 bytes
# each for their p-values alone), the run ends with the file's own message.
refused() {
  local name=$1 expected_status=$2 expected_err=$3
  shift 3
  (ulimit -v $((start + 16384)); exec "$program" "$@" >"$work/out" 2>"$work/err")
  local status=$?
  if ((status != expected_status)) || ! grep -q -- "$expected_err" "$work/err"; then
    fail "$name: status $status; standard error: $(head -c 300 "$work/err")"
  fi
}
printf '0 1 2 0 1 2\n' >"$work/tiny.txt"
refused "text of 12 bytes declared with 100000000 SNPs" 1 "holds 12 bytes, too few for" \
  "$work/tiny.txt" 1 100000000 1 0 0.05 0
refused "fileset declared with 4294967295 SNPs" 2 "give INDIVIDUALS SNPS CASES CONTROLS as" \
  "$work/set.bed" "$individuals" 4294967295 $((individuals / 2)) $((individuals / 2)) 0.05 0

((failures == 0))
