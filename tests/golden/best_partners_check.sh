# check_best_partners EXPECTED PAIRSCAN ARGS...: the BEST_PARTNER column of
# PREFIX.snps.tsv of both tests' scans (--out) is, for every SNP, the one of
# EXPECTED ("IDX JOINT_BEST INT_BEST", the partners' indices or NA), made by
# best_partner_reference.py. Sourced by the golden scripts, in their work
# directory.
check_best_partners() {
  local expected=$1 pairscan=$2
  shift 2
  local test
  for test in joint interaction; do
    "$pairscan" "$@" --test "$test" --out "best_$test" >/dev/null 2>&1
    # The partner's SNP ID to its index, from the table's own rows.
    awk -F '\t' 'NR == FNR { if (FNR > 1) index_of[$3] = $6; next }
                 FNR > 1 { print ($11 == "NA" ? "NA" : index_of[$11]) }' \
      "best_$test.snps.tsv" "best_$test.snps.tsv" >"best_$test.txt"
  done
  paste -d ' ' <(seq 0 $(($(wc -l <best_joint.txt) - 1))) best_joint.txt best_interaction.txt \
    >best_ours.txt
  if ! diff "$expected" best_ours.txt; then
    echo "FAIL: each SNP's best partners, joint and interaction (>), differ from statsmodels' (<)"
    exit 1
  fi
  echo "every SNP's best partners, as statsmodels finds them"
}
