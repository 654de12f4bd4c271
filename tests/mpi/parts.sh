#!/usr/bin/env bash
# The parts of a job array, concatenated in order, against the whole run,
# byte for byte: N = 1, 2 and 5 (and once more parts than anchors), on a text
# matrix and a fileset with planted pairs and missing genotypes, at two
# cutoffs; the parts' --out tables the same; and a part out of range.
# usage: parts.sh PAIRSCAN SIMULATE WORK_DIR
set -euo pipefail
pairscan=$1 simulate=$2
work=$(mktemp -d "$3/parts.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

"$simulate" --individuals 300 --snps 520 --cases 140 --out sim --seed 5 --missing-rate 0.03 \
  --plant 3:400 --plant 200:510 --effect 0.9 --bed >/dev/null
"$simulate" --individuals 300 --snps 520 --cases 140 --out sim --seed 5 --missing-rate 0.03 \
  --plant 3:400 --plant 200:510 --effect 0.9 >/dev/null
for input in "sim.txt 300 520 140 160 0.05 0" "--bfile sim"; do
  for cutoff in "" "--report-p 1e-3" "--test interaction --report-p 1e-3"; do
    # shellcheck disable=SC2086
    "$pairscan" $input $cutoff >whole.out 2>/dev/null
    grep -q '^[0-9]' whole.out || fail "no hits to compare for '$input $cutoff'"
    counts="1 2 5"
    # More parts than anchors: many parts are empty.
    [ "$input" = "--bfile sim" ] && [ -z "$cutoff" ] && counts="$counts 450"
    for parts in $counts; do
      : >joined.out
      for part in $(seq 1 "$parts"); do
        # shellcheck disable=SC2086
        "$pairscan" $input $cutoff --parallel "$part" "$parts" >>joined.out 2>/dev/null ||
          fail "part $part of $parts, '$input $cutoff': exit status $?"
      done
      cmp -s whole.out joined.out ||
        { fail "$parts parts, '$input $cutoff': the joined parts are not the report"; diff whole.out joined.out | head -5 >&2; }
    done
  done
done

# The results tables of the parts, concatenated, are the whole run's.
"$pairscan" --bfile sim --report-p 1e-3 --out whole >/dev/null 2>&1
: >joined.pairs.tsv
for part in 1 2 3; do
  "$pairscan" --bfile sim --report-p 1e-3 --parallel "$part" 3 --out "part$part" >/dev/null 2>&1 ||
    fail "--out part $part: exit status $?"
  cat "part$part.pairs.tsv" >>joined.pairs.tsv
  [ -e "part$part.snps.tsv" ] && fail "part $part wrote a SNP table of its own"
  grep -q "^part $part of 3 (--parallel)" "part$part.log" || fail "part $part: the log does not say so"
done
cmp -s whole.pairs.tsv joined.pairs.tsv || fail "the parts' pairs tables are not the whole run's"

status=0
"$pairscan" --bfile sim --parallel 4 3 >/dev/null 2>out_of_range.err || status=$?
[ "$status" -eq 2 ] || fail "--parallel 4 3: exit status $status, not 2"
grep -q "K must be from 1 to N" out_of_range.err || fail "--parallel 4 3: no message"

echo "$failures failed"
[ "$failures" -eq 0 ]
